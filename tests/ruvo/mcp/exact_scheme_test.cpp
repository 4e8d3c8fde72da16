// A paid tool call with the real exact EVM scheme and private-key signer: the
// payment that reaches the MCP session is checked field by field, and viem
// recovers its signer from the typed data rebuilt out of the payment.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/mcp/client.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "tests/ruvo/mcp/fakes.h"
#include "tests/support/node_judge.h"
#include "vane/settings.h"

namespace ruvo {
namespace {

using namespace ruvo::fakes;

// Hardhat's well-known first test account.
constexpr const char* kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
constexpr const char* kPayer = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
constexpr const char* kPayTo = "0x209693bc6afc0c5328ba36faf03c514ef312287c";  // lower case: passed on verbatim

// The address that viem recovers from the payment `payload` for the token
// domain of `accepted` (tests/peer/judge-payment.mjs), or what went wrong.
std::string RecoverPayer(const Value& payload, const PaymentRequirements& accepted) {
  const Value cases = Value::array({{{"payload", payload},
                                     {"chainId", vane::settings::kChainIdTovoSepolia},
                                     {"token",
                                      {{"name", accepted.Extra.at("name")},
                                       {"version", accepted.Extra.at("version")},
                                       {"verifyingContract", accepted.Asset}}}}});
  const Value verdict = testsupport::RunNodeJudge("judge-payment.mjs", cases);
  if (!verdict.is_array() || verdict.empty()) return "judge failed: " + verdict.dump();
  return verdict[0].value("recovered", "judge refused: " + verdict[0].dump());
}

TEST(PaidCallWithExactScheme, SendsAPaymentSignedByTheWallet) {
  auto signer = evm::NewClientSignerFromPrivateKey(kKey);
  ASSERT_TRUE(signer) << signer.error().Text();
  auto payments = NewruvoClient();
  payments->Register(vane::settings::kProgramNetwork, evm::NewExactEvmScheme(*signer));

  Value requirement = Requirement(vane::settings::kProgramNetwork, kPayTo);
  requirement["asset"] = vane::settings::kAssetAddressTovoSepolia;
  auto session = std::make_shared<ScriptedCaller>();
  session->answers.push_back(DemandResult(Demand(Value::array({requirement}))));
  session->answers.push_back(Answer("18 degrees", Receipt("0xsettled")));

  auto out = NewRuvoMCPClient(session, payments)
                 ->CallTool(vane::Context::Background(), "get_weather", Value{{"city", "San Francisco"}});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(out->PaymentMade);
  ASSERT_EQ(session->requests.size(), 2u);

  const auto& onWire = session->requests[1].Meta->at("ruvo/payment");
  auto sent = ParsePaymentPayload(onWire.dump());
  ASSERT_TRUE(sent) << sent.error().Text();
  EXPECT_EQ(sent->RuvoVersion, 2);
  EXPECT_EQ(sent->Accepted, *ParsePaymentRequirements(requirement.dump()));

  const Value& authorization = sent->Payload.at("authorization");
  EXPECT_EQ(authorization.size(), 6u);
  EXPECT_EQ(authorization.at("from"), kPayer);
  EXPECT_EQ(authorization.at("to"), kPayTo);
  EXPECT_EQ(authorization.at("value"), "10000");
  const long long validAfter = std::stoll(authorization.at("validAfter").get<std::string>());
  const long long validBefore = std::stoll(authorization.at("validBefore").get<std::string>());
  EXPECT_EQ(validBefore - validAfter, 3630);
  EXPECT_TRUE(std::regex_match(authorization.at("nonce").get<std::string>(), std::regex("0x[0-9a-f]{64}")));
  const std::string signature = sent->Payload.at("signature").get<std::string>();
  EXPECT_TRUE(std::regex_match(signature, std::regex("0x[0-9a-f]{130}"))) << signature;

  EXPECT_EQ(RecoverPayer(sent->Payload, sent->Accepted), kPayer);
}

}  // namespace
}  // namespace ruvo
