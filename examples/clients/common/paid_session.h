// The paid-call set-up both programs share: the wallet, the approval prompt,
// and an MCP session whose tool calls pay with the exact scheme on the
// programs' network.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ruvo/mcp/client.h"
#include "ruvo/mechanisms/evm/types.h"
#include "vane/base/error.h"
#include "vane/mcp_client/client.h"

namespace clients {

// The wallet of `privateKey`. Fails with "failed to create EVM signer: ...".
vane::Result<std::shared_ptr<ruvo::evm::ClientEvmSigner>> NewWallet(std::string_view privateKey);

// Prints a line break, `heading` and the tool's name, then the demand's first
// way to pay: its amount, the token the signature will authorize and its
// network, each cut at console::kShortLimit characters. Approves the payment.
vane::Result<bool> ApprovePayment(std::string_view heading, const ruvo::PaymentRequiredContext& ctx);

// An MCP session and the client that pays for its tools. The session is
// closed when the object goes (a moved-from one holds none).
class PaidSession {
 public:
  // Connects to `serverUrl` + "/sse" announcing `implementation` (version
  // "1.0.0"), and registers the exact scheme for `wallet`; every payment is
  // asked of `approve` first. Fails with "failed to connect to MCP server: ...".
  static vane::Result<PaidSession> Open(std::string implementation, const std::string& serverUrl,
                                        std::shared_ptr<ruvo::evm::ClientEvmSigner> wallet,
                                        std::function<vane::Result<bool>(const ruvo::PaymentRequiredContext&)> approve);
  PaidSession(PaidSession&&) noexcept = default;
  PaidSession& operator=(PaidSession&&) = delete;
  ~PaidSession();

  vane::mcp::ClientSession& Session() const { return *session_; }
  ruvo::RuvoMCPClient& Client() const { return *client_; }

 private:
  PaidSession() = default;
  std::shared_ptr<vane::mcp::ClientSession> session_;
  std::shared_ptr<ruvo::RuvoMCPClient> client_;
};

}  // namespace clients
