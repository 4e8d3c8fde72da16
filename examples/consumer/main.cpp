// Pays one tool's payment demand with the exact scheme and prints the payment
// that goes back to the server. The "server" is a stand-in that answers the
// first call with a demand and the paid repetition with an answer and a receipt.
#include <cstdio>
#include <memory>

#include <ruvo/client.h>
#include <ruvo/mcp/client.h>
#include <ruvo/mechanisms/evm/exact/client/scheme.h>
#include <ruvo/signers/evm/client.h>

namespace {

// A well-known test key (Hardhat's first account): never use it with real funds.
constexpr const char* kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

constexpr const char* kDemand = R"({"ruvoVersion":2,"error":"payment required",
  "resource":{"url":"mcp://tool/get_weather","description":"weather"},
  "accepts":[{"scheme":"exact","network":"eip155:68101","amount":"10000",
    "asset":"0x7B2e4d6f8A1C3E5b7d9f0A2c4e6B8D1F3A5C7E90",
    "payTo":"0x209693Bc6afc0C5328bA36FaF03C514EF312287C","maxTimeoutSeconds":60,
    "extra":{"name":"USDC","version":"2"}}]})";

class StandInServer : public ruvo::MCPCaller {
 public:
  vane::Result<ruvo::CallToolResult> CallTool(const vane::Context&, const ruvo::CallToolParams& params) override {
    ruvo::CallToolResult result;
    if (!params.Meta) {  // unpaid: the demand
      result.IsError = true;
      result.Content.push_back({"text", kDemand, nullptr});
      return result;
    }
    std::printf("payment: %s\n", params.Meta->at("ruvo/payment").dump().c_str());
    result.Content.push_back({"text", "18 degrees", nullptr});
    result.Meta = vane::json::Value{
        {"ruvo/payment-response", {{"success", true}, {"transaction", "0xsettled"}, {"network", "eip155:68101"}}}};
    return result;
  }
};

}  // namespace

int main() {
  auto signer = ruvo::evm::NewClientSignerFromPrivateKey(kKey);
  if (!signer) {
    std::fprintf(stderr, "%s\n", signer.error().Text().c_str());
    return 1;
  }
  auto payments = ruvo::NewruvoClient();
  payments->Register("eip155:68101", ruvo::evm::NewExactEvmScheme(*signer));
  auto client = ruvo::NewRuvoMCPClient(std::make_shared<StandInServer>(), payments);

  auto answer = client->CallTool(vane::Context::Background(), "get_weather", vane::json::Value{{"city", "Oslo"}});
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().Text().c_str());
    return 1;
  }
  std::printf("answer: %s (paid: %s, transaction %s)\n", answer->Content.at(0).Text.c_str(),
              answer->PaymentMade ? "yes" : "no", answer->PaymentResponse->Transaction.c_str());
  return 0;
}
