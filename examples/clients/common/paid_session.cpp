#include "examples/clients/common/paid_session.h"

#include <utility>

#include "examples/clients/common/console.h"
#include "ruvo/client.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "vane/settings.h"

namespace clients {

vane::Result<std::shared_ptr<ruvo::evm::ClientEvmSigner>> NewWallet(std::string_view privateKey) {
  auto signer = ruvo::evm::NewClientSignerFromPrivateKey(privateKey);
  if (!signer) return vane::Wrap("failed to create EVM signer", std::move(signer.error()));
  return signer;
}

vane::Result<bool> ApprovePayment(std::string_view heading, const ruvo::PaymentRequiredContext& ctx) {
  console::Print("\n" + std::string(heading) + console::Field(ctx.ToolName) + "\n");
  if (!ctx.PaymentRequired.Accepts.empty()) {
    const auto& first = ctx.PaymentRequired.Accepts.front();
    console::Print("   Amount: " + console::Field(first.Amount) + " (" + console::Field(first.Asset) + ")\n");
    console::Print("   Network: " + console::Field(first.Network) + "\n");
  }
  console::PrintLine("   Approving payment...\n");
  return true;
}

vane::Result<PaidSession> PaidSession::Open(
    std::string implementation, const std::string& serverUrl, std::shared_ptr<ruvo::evm::ClientEvmSigner> wallet,
    std::function<vane::Result<bool>(const ruvo::PaymentRequiredContext&)> approve) {
  const vane::mcp::Client mcpClient(vane::mcp::Implementation{.Name = std::move(implementation), .Version = "1.0.0"});
  auto connected = mcpClient.Connect(vane::Context{}, vane::mcp::SseTransportOptions{.Endpoint = serverUrl + "/sse"});
  if (!connected) return vane::Wrap("failed to connect to MCP server", std::move(connected.error()));
  PaidSession paid;
  paid.session_ = std::move(*connected);
  auto payments = ruvo::NewruvoClient();
  payments->Register(vane::settings::kProgramNetwork, ruvo::evm::NewExactEvmScheme(std::move(wallet)));
  paid.client_ = ruvo::NewRuvoMCPClient(paid.session_, std::move(payments),
                                        ruvo::Options{.AutoPayment = true, .OnPaymentRequested = std::move(approve)});
  return paid;
}

PaidSession::~PaidSession() {
  if (session_) (void)session_->Close();  // never fails
}

}  // namespace clients
