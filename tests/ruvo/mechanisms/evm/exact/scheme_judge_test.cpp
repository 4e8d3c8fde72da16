// Payments of the exact scheme, recovered by viem (tests/peer/judge-payment.mjs).
#include <gtest/gtest.h>

#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/mechanisms/evm/exact/client/permit2.h"
#include "tests/ruvo/mechanisms/evm/exact/scheme_fixture.h"
#include "tests/support/node_judge.h"

namespace ruvo::evm {
namespace {

// Every payload is handed to a Node script that returns the address it recovers, in input order.
// The cases cover network aliases, a token given by symbol or in upper case, amounts with leading
// zeros or a plus sign, the largest uint256, a chain with no table entry and Permit2.
TEST_F(ExactEvmSchemeTest, SignaturesRecoverToThePayerInViem) {
  struct Case {
    const char* what;
    PaymentRequirements requirement;
    std::string chainId;
    Value token;  // the EIP-3009 domain the server would use; null for Permit2
  };
  const std::string tovoAsset = vane::settings::kAssetAddressTovo;
  const std::string sepoliaAsset = vane::settings::kAssetAddressTovoSepolia;
  // An unknown token becomes the verifying contract in lower case, as NormalizeAddress writes it.
  const std::string lowerUnknown = NormalizeAddress(kUnknownToken);
  // Builds the EIP-3009 domain the script hashes with: name, version and verifying contract.
  auto token = [](std::string name, std::string version, std::string contract) {
    return Value{{"name", name}, {"version", version}, {"verifyingContract", contract}};
  };
  // Amounts such as "0010000" and "+7" are normalized on the EIP-3009 path and passed through as
  // received on the Permit2 path; both are checked after judging.
  std::vector<Case> cases = {
      {"default token, test network", requirement("tovo-sepolia", sepoliaAsset, "10000"),
       vane::settings::kChainIdTovoSepolia, token("USDC", "2", sepoliaAsset)},
      {"default token by symbol, main network", requirement(kTovo, "USDC", "1"), vane::settings::kChainIdTovo,
       token("USD Coin", "2", tovoAsset)},
      {"default token in upper case", requirement("tovo", "0x" + NormalizeAddress(tovoAsset).substr(2), "5"),
       vane::settings::kChainIdTovo, token("USD Coin", "2", tovoAsset)},
      {"megaeth", requirement("megaeth", "", "1000000000000000000"), "4326",
       token("MegaUSD", "1", "0xFAfDdbb3FC7688494971a79cc65DCa3EF82079E7")},
      {"unknown token, chain outside the table",
       requirement("eip155:10", kUnknownToken, "0010000", {{"name", "Bridged USDC"}, {"version", "2"}}), "10",
       token("Bridged USDC", "2", lowerUnknown)},
      {"unknown token without extra", requirement(kTovoSepolia, kUnknownToken, "+7"),
       vane::settings::kChainIdTovoSepolia, token("Unknown Token", "1", lowerUnknown)},
      {"widest amount", requirement("tovo-sepolia", "", std::string(mpz_class((mpz_class(1) << 256) - 1).get_str())),
       vane::settings::kChainIdTovoSepolia, token("USDC", "2", sepoliaAsset)},
      {"permit2, test network", requirement("tovo-sepolia", sepoliaAsset, "007", kPermit2),
       vane::settings::kChainIdTovoSepolia, nullptr},
      {"permit2, main network", requirement(kTovo, tovoAsset, "+5", kPermit2), vane::settings::kChainIdTovo, nullptr},
      {"permit2, chain outside the table", requirement("eip155:10", kUnknownToken, "123456789", kPermit2), "10",
       nullptr},
  };
  // This payee must come back unchanged in authorization.to.
  cases[2].requirement.PayTo = "0xaBcDeF0123456789AbCdEf0123456789aBcDeF01";  // mixed case, not EIP-55
  // On the Permit2 path this payee is expected in the witness with 0x added and in lower case.
  cases[9].requirement.PayTo = "209693BC6AFC0C5328BA36FAF03C514EF312287C";    // no 0x

  Value input = Value::array();
  std::vector<Value> payloads;
  for (const Case& c : cases) {
    Value payload = pay(c.requirement);
    ASSERT_FALSE(payload.is_null()) << c.what;
    payloads.push_back(payload);
    // Permit2 entries carry no "token" member; only EIP-3009 entries get a domain.
    Value entry = {{"payload", payload}, {"chainId", c.chainId}};
    if (!c.token.is_null()) entry["token"] = c.token;
    input.push_back(entry);
  }
  // A tampered copy of the first payload must not recover to its payer.
  Value tampered = input[0];
  // Changing the value from "10000" to "10001" leaves the signature over the old message, so
  // recovery gives some other address.
  tampered["payload"]["authorization"]["value"] = "10001";
  input.push_back(tampered);
  Value judged = testsupport::RunNodeJudge("judge-payment.mjs", input);
  // One result per input entry: every case plus the tampered copy at the end.
  ASSERT_EQ(judged.size(), cases.size() + 1);
  EXPECT_NE(judged.back().value("recovered", ""), payloads[0]["authorization"]["from"].get<std::string>());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(judged[i].contains("recovered")) << judged[i].dump();
    const Value& p = payloads[i];
    // EIP-3009 payloads hold "authorization"; Permit2 ones hold "permit2Authorization", where the
    // payer is compared with the signer's address.
    if (p.contains("authorization")) {
      EXPECT_EQ(judged[i]["recovered"], p["authorization"]["from"]);
      EXPECT_EQ(p["authorization"]["to"], cases[i].requirement.PayTo);  // verbatim
    } else {
      EXPECT_EQ(judged[i]["recovered"], signer->Address());
      EXPECT_EQ(p["permit2Authorization"]["permitted"]["amount"], cases[i].requirement.Amount);  // as received
    }
  }
  // "0010000" is written as "10000" and "+7" as "7" in the EIP-3009 value.
  EXPECT_EQ(payloads[4]["authorization"]["value"], "10000");
  EXPECT_EQ(payloads[5]["authorization"]["value"], "7");
  // The payee given without 0x comes out prefixed and in lower case.
  EXPECT_EQ(payloads[9]["permit2Authorization"]["witness"]["to"], "0x209693bc6afc0c5328ba36faf03c514ef312287c");
  EXPECT_EQ(payloads[9]["permit2Authorization"]["permitted"]["token"], NormalizeAddress(kUnknownToken));
}

}  // namespace
}  // namespace ruvo::evm
