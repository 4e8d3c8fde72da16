/*
 * Builds the paid-call stack: NewWallet turns a private key into an EVM signer, and
 * PaidSession::Open connects an MCP client over SSE, gives a fresh payment client the exact EVM
 * scheme for that signer on the program's network, and wraps the session and the payments in a
 * RuvoMCPClient that pays on its own after asking `approve`. ApprovePayment is the printing
 * approval the programs pass as `approve`. The session lives as long as the PaidSession and is
 * closed by its destructor.
 */
#include "examples/clients/common/paid_session.h"

#include <utility>

#include "examples/clients/common/console.h"
#include "ruvo/client.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/mechanisms/evm/utils.h"
#include "ruvo/signers/evm/client.h"
#include "vane/settings.h"

namespace clients {

vane::Result<std::shared_ptr<ruvo::evm::ClientEvmSigner>> NewWallet(std::string_view privateKey) {
  auto signer = ruvo::evm::NewClientSignerFromPrivateKey(privateKey);
  // The signer's error keeps its text behind the "failed to create EVM signer" prefix.
  if (!signer) return vane::Wrap("failed to create EVM signer", std::move(signer.error()));
  return signer;
}

namespace {

// The token the payment for `accepted` authorizes, as the approval shows it.
// An asset text that is no address is not shown: the scheme reads it its own
// way (the network's default token on the EIP-3009 path), and that token is.
std::string ShownToken(const ruvo::PaymentRequirements& accepted) {
  // An asset that is a valid address is shown as it is; otherwise the token the scheme would
  // authorize is shown, or the raw asset when no token can be found.
  if (ruvo::evm::IsValidAddress(accepted.Asset)) return console::ShortField(accepted.Asset);
  auto token = ruvo::evm::AuthorizedToken(accepted);
  if (!token) return console::ShortField(accepted.Asset);  // nothing can be signed for it
  return console::ShortField(*token) + "; the demand's asset is no address";
}

}  // namespace

vane::Result<bool> ApprovePayment(std::string_view heading, const ruvo::PaymentRequiredContext& ctx) {
  std::string shown = "\n";
  shown.append(heading).append(console::ShortField(ctx.ToolName)).append("\n");
  // A demand with no ways to pay prints only the heading, the tool name and the approving line.
  if (!ctx.PaymentRequired.Accepts.empty()) {
    const auto& first = ctx.PaymentRequired.Accepts.front();
    shown.append("   Amount: ").append(console::ShortField(first.Amount));
    shown.append(" (").append(ShownToken(first)).append(")\n");
    shown.append("   Network: ").append(console::ShortField(first.Network)).append("\n");
  }
  shown.append("   Approving payment...\n\n");
  console::Print(shown);
  // Always approves once the prompt is printed.
  return true;
}

vane::Result<PaidSession> PaidSession::Open(
    std::string implementation, const std::string& serverUrl, std::shared_ptr<ruvo::evm::ClientEvmSigner> wallet,
    std::function<vane::Result<bool>(const ruvo::PaymentRequiredContext&)> approve) {
  const vane::mcp::Client mcpClient(vane::mcp::Implementation{.Name = std::move(implementation), .Version = "1.0.0"});
  auto connected = mcpClient.Connect(vane::Context{}, vane::mcp::SseTransportOptions{.Endpoint = serverUrl + "/sse"});
  if (!connected) return vane::Wrap("failed to connect to MCP server", std::move(connected.error()));
  // The object is only built after the connection stands, so a failed connect leaves no session to
  // close.
  PaidSession paid;
  paid.session_ = std::move(*connected);
  auto payments = ruvo::NewruvoClient();
  payments->Register(vane::settings::kProgramNetwork, ruvo::evm::NewExactEvmScheme(std::move(wallet)));
  // The paying client holds the same session pointer as `session_`.
  paid.client_ = ruvo::NewRuvoMCPClient(paid.session_, std::move(payments),
                                        ruvo::Options{.AutoPayment = true, .OnPaymentRequested = std::move(approve)});
  return paid;
}

PaidSession::~PaidSession() {
  // A moved-from object holds no session and is skipped; Close's result is discarded.
  if (session_) (void)session_->Close();  // never fails
}

}  // namespace clients
