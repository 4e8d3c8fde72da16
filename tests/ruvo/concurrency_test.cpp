// The library used from several threads at once. Each test checks its results
// too; the data races themselves are ThreadSanitizer's to find (./run.sh tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ruvo/client.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "tests/support/node_judge.h"
#include "vane/json/value.h"
#include "vane/settings.h"

namespace ruvo::evm {
namespace {

using Value = vane::json::Value;

constexpr std::string_view kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
constexpr std::string_view kAddress = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
const std::string kNetwork = std::string("eip155:") + vane::settings::kChainIdTovoSepolia;

std::shared_ptr<ClientEvmSigner> Signer() {
  auto signer = NewClientSignerFromPrivateKey(kKey);
  EXPECT_TRUE(signer) << signer.error().Text();
  return signer ? *signer : nullptr;
}

PaymentRequirements Requirement(bool permit2) {
  PaymentRequirements r;
  r.Scheme = "exact";
  r.Network = kNetwork;
  r.Asset = vane::settings::kAssetAddressTovoSepolia;
  r.Amount = "10000";
  r.PayTo = "0x209693Bc6afc0C5328bA36FaF03C514EF312287C";
  r.MaxTimeoutSeconds = 60;
  if (permit2) r.Extra = {{"assetTransferMethod", "permit2"}};
  return r;
}

// Threads that register schemes (new networks, and fresh schemes that replace
// the one in use) run beside threads that pay through the same client. Every
// payment must come out whole: its own nonce, and a signature that viem
// recovers to the payer.
TEST(Concurrency, ExactPaymentsWhileSchemesRegister) {
  auto signer = Signer();
  ASSERT_TRUE(signer);
  auto client = NewruvoClient();
  client->Register(kNetwork, NewExactEvmScheme(signer));

  constexpr int kRegistrars = 2, kPayers = 3, kPaymentsEach = 12;
  std::mutex mu;
  std::vector<Value> payloads;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  std::latch start(kRegistrars + kPayers);
  std::atomic<int> payersLeft = kPayers;
  for (int t = 0; t < kRegistrars; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Until the last payment is made, and at least a few times.
      for (int i = 0; i < 20 || payersLeft > 0; ++i) {
        client->Register("eip155:" + std::to_string(100000 + t * 100000 + i), NewExactEvmScheme(signer));
        client->Register(kNetwork, NewExactEvmScheme(signer));
      }
    });
  }
  for (int t = 0; t < kPayers; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPaymentsEach; ++i) {
        auto payment = client->CreatePaymentPayload(vane::Context::Background(), Requirement((t + i) % 2 == 1),
                                                    std::nullopt, nullptr);
        std::lock_guard lock(mu);
        if (payment) {
          payloads.push_back(payment->Payload);
        } else {
          failures.push_back(payment.error().Text());
        }
      }
      --payersLeft;
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_TRUE(failures.empty()) << failures.front();
  ASSERT_EQ(payloads.size(), size_t{kPayers * kPaymentsEach});
  const Value token = {
      {"name", "USDC"}, {"version", "2"}, {"verifyingContract", vane::settings::kAssetAddressTovoSepolia}};
  Value input = Value::array();
  std::set<std::string> nonces;
  for (const Value& p : payloads) {
    Value entry = {{"payload", p}, {"chainId", vane::settings::kChainIdTovoSepolia}};
    if (p.contains("authorization")) {
      entry["token"] = token;
      nonces.insert(p["authorization"]["nonce"].get<std::string>());
    } else {
      nonces.insert(p["permit2Authorization"]["nonce"].get<std::string>());
    }
    input.push_back(std::move(entry));
  }
  EXPECT_EQ(nonces.size(), payloads.size());
  const Value judged = testsupport::RunNodeJudge("judge-payment.mjs", input);
  ASSERT_EQ(judged.size(), payloads.size());
  for (const auto& verdict : judged) EXPECT_EQ(verdict.value("recovered", verdict.dump()), kAddress);
}

// One signer shared by several threads gives each message the signature that
// it gives when used alone (RFC 6979 nonces make signatures deterministic),
// whatever each thread hashed before; the messages span more domains and
// types than a thread keeps hashes of. Signers made from the key at the same
// time all know the same address.
TEST(Concurrency, SigningFromSeveralThreadsMatchesSigningAlone) {
  auto signer = Signer();
  ASSERT_TRUE(signer);
  const TypedDataTypes types = {{"Note", {{"text", "string"}, {"serial", "uint256"}, {"to", "address"}}},
                                {"Memo", {{"memo", "string"}, {"note", "Note"}}}};
  struct Job {
    TypedDataDomain domain;
    std::string primaryType;
    TypedDataMessage message;
  };
  std::vector<Job> jobs;
  std::vector<Bytes> alone;
  for (int i = 0; i < 12; ++i) {
    TypedDataMessage note = {{"text", "note " + std::to_string(i)},
                             {"serial", mpz_class(i) * 1000003},
                             {"to", std::string("0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB")}};
    Job job{TypedDataDomain{"Concurrency", "1", mpz_class(i % 6 + 1), "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},
            i % 2 == 0 ? "Note" : "Memo", note};
    if (job.primaryType == "Memo") job.message = {{"memo", "memo " + std::to_string(i)}, {"note", note}};
    auto signature =
        signer->SignTypedData(vane::Context::Background(), job.domain, types, job.primaryType, job.message);
    ASSERT_TRUE(signature) << signature.error().Text();
    jobs.push_back(std::move(job));
    alone.push_back(*signature);
  }

  constexpr int kThreads = 4, kRounds = 6;
  constexpr size_t kStrides[kThreads] = {1, 5, 7, 11};  // prime to the 12 jobs: each visits every job
  std::mutex mu;
  std::vector<std::string> mismatches;
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      auto own = NewClientSignerFromPrivateKey(kKey);
      if (!own || (*own)->Address() != kAddress) {
        std::lock_guard lock(mu);
        mismatches.push_back("thread " + std::to_string(t) + ": signer made from the key has another address");
      }
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < jobs.size(); ++k) {
          const size_t i = (k * kStrides[t] + round) % jobs.size();  // each thread in its own order
          const Job& job = jobs[i];
          auto signature =
              signer->SignTypedData(vane::Context::Background(), job.domain, types, job.primaryType, job.message);
          if (!signature || *signature != alone[i]) {
            std::lock_guard lock(mu);
            mismatches.push_back("thread " + std::to_string(t) + ", message " + std::to_string(i));
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, first: " << mismatches.front();
}

}  // namespace
}  // namespace ruvo::evm
