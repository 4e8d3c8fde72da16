// Typed-data signing against the bare secp256k1 signature it is built on.
// The ratio of the rates (bare time / typed time) is the figure to watch.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ruvo/client.h"
#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "vane/json/value.h"
#include "vane/settings.h"

namespace {

using namespace ruvo::evm;

// With --benchmark_repetitions, the fastest repetition is the least disturbed
// by other work on the machine: compare the "_min" rows.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Decoded with HexToBytes for the bare benchmark and passed as text to
// NewClientSignerFromPrivateKey elsewhere, so every benchmark here signs with this one key.
constexpr std::string_view kKey = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

void BM_BareSignRecoverable(benchmark::State& state) {
  // The context is created before the timed loop and destroyed after it, so only the signing calls
  // are measured.
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  Bytes key = HexToBytes(kKey).value();
  std::array<uint8_t, 32> digest{};
  digest[0] = 1;
  secp256k1_ecdsa_recoverable_signature sig;
  for (auto _ : state) {
    benchmark::DoNotOptimize(secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.data(),
                                                              secp256k1_nonce_function_rfc6979, nullptr));
    benchmark::DoNotOptimize(sig);
    // Bumping the last byte gives each iteration a new digest, and with RFC 6979 a new nonce. The
    // uint8_t wraps, so digests repeat every 256 iterations.
    ++digest[31];
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_BareSignRecoverable)->ComputeStatistics("min", fastest);

// Signs the same kind of 32-byte digest as the bare benchmark but starts from a typed message, so
// the gap between the two rates is the typed-data work.
void BM_SignTypedDataTransferWithAuthorization(benchmark::State& state) {
  auto signer = NewClientSignerFromPrivateKey(kKey).value();
  const TypedDataDomain domain{"USD Coin", "2", mpz_class(6810), "0x5E7f1c0a9b3d4e2f6a8C1b0d9E7F3A2c4b6D8e01"};
  TypedDataMessage message = {
      {"from", signer->Address()},
      {"to", "0x209693Bc6afc0C5328bA36FaF03C514EF312287C"},
      {"value", mpz_class(1000000)},
      {"validAfter", mpz_class(1735689570)},
      {"validBefore", mpz_class(1735693200)},
      {"nonce", Bytes(32, 0x5a)},
  };
  // A reference into the message's nonce bytes lets ++nonce[31] change the signed message in place
  // each iteration, without rebuilding the map.
  Bytes& nonce = std::get<Bytes>(message.at("nonce"));
  for (auto _ : state) {
    auto signature =
        signer->SignTypedData(vane::Context::Background(), domain, EIP3009Types, "TransferWithAuthorization", message);
    if (!signature) state.SkipWithError(signature.error().Text().c_str());
    benchmark::DoNotOptimize(signature);
    ++nonce[31];
  }
}
BENCHMARK(BM_SignTypedDataTransferWithAuthorization)->ComputeStatistics("min", fastest);

// A whole payment through the core client: registry lookup, the scheme's
// nonce and clock reading, signing and the payload object.
void benchCreatePaymentPayload(benchmark::State& state, vane::json::Value extra) {
  // The requirements below name the same network as this registration, so the client's lookup
  // finds the exact scheme.
  auto client = ruvo::NewruvoClient();
  client->Register(vane::settings::kProgramNetwork, NewExactEvmScheme(NewClientSignerFromPrivateKey(kKey).value()));
  ruvo::PaymentRequirements requirements;
  requirements.Scheme = "exact";
  requirements.Network = vane::settings::kProgramNetwork;
  requirements.Asset = vane::settings::kAssetAddressTovoSepolia;
  requirements.Amount = "10000";
  requirements.PayTo = "0x209693Bc6afc0C5328bA36FaF03C514EF312287C";
  requirements.MaxTimeoutSeconds = 60;
  // Extra is the only field that differs between the two captured cases: a null value in one and a
  // permit2 transfer method in the other.
  requirements.Extra = std::move(extra);
  const ruvo::ResourceInfo resource{"mcp://tool/get_weather", "weather", "application/json"};
  for (auto _ : state) {
    auto payload =
        client->CreatePaymentPayload(vane::Context::Background(), requirements, resource, vane::json::Value());
    if (!payload) state.SkipWithError(payload.error().Text().c_str());
    benchmark::DoNotOptimize(payload);
  }
}
// With the same requirements otherwise, the eip3009 and permit2 rows compare what each transfer
// method costs through the client.
BENCHMARK_CAPTURE(benchCreatePaymentPayload, eip3009, vane::json::Value())->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(benchCreatePaymentPayload, permit2, vane::json::Value{{"assetTransferMethod", "permit2"}})
    ->ComputeStatistics("min", fastest);

}  // namespace
