// The run shared by both modes, the simple mode and the approval callback.
#include <string>

#include "examples/clients/callvane/callvane.h"
#include "examples/clients/common/console.h"
#include "examples/clients/common/paid_session.h"
#include "examples/clients/common/settings.h"
#include "vane/json/value.h"

namespace clients::callvane {
namespace {

// The receipt's and the result's booleans are printed as "true" or "false".
std::string Flag(bool value) { return value ? "true" : "false"; }

// Prints the first text item of a result as its response, if there is one.
void PrintResponse(const ruvo::MCPToolCallResult& result) {
  // Only the first content item is printed, as several lines; a result without content prints
  // nothing.
  if (!result.Content.empty()) console::Print("Response: " + console::Lines(result.Content.front().Text) + "\n");
}

}  // namespace

// The rule is 52 copies of the multi-byte "━", so it is built by appending one copy at a time.
void PrintSeparator() {
  std::string rule;
  for (int i = 0; i < 52; ++i) rule += "━";
  console::PrintLine(rule);
}

vane::Result<bool> approvePayment(const ruvo::PaymentRequiredContext& ctx) {
  // Adds this program's heading to the shared prompt, which approves every payment.
  return ApprovePayment("💰 Payment required for tool: ", ctx);
}

vane::Status runScripted(const Mode& mode) {
  console::PrintLine(mode.banner);
  // .env is loaded first so its values are seen; RequiredSecret registers the key with the console
  // before any outside text is shown.
  LoadDotenv();
  VANE_TRY(const std::string privateKey, RequiredSecret("EVM_PRIVATE_KEY"));
  const std::string serverUrl = ServerUrl();
  console::Print("🔌 Connecting to MCP server at: " + console::Url(serverUrl) + "\n");

  VANE_TRY(auto wallet, NewWallet(privateKey));
  console::Print("💳 Using wallet: " + wallet->Address() + "\n");

  // From here on every return, the failing ones included, destroys `paid` and so closes the
  // session.
  VANE_TRY(const PaidSession paid,
           PaidSession::Open(std::string(mode.implementation), serverUrl, std::move(wallet), approvePayment));
  ruvo::RuvoMCPClient& client = paid.Client();
  // `ready` runs before any request, so hooks it sets cover the listing and both calls.
  mode.ready(client);

  const vane::Context ctx;
  console::PrintLine("📋 Discovering available tools...");
  // Tools are listed on the bare session; only the tool calls go through the paying client.
  auto tools = paid.Session().ListTools(ctx);
  if (!tools) return vane::Wrap("failed to list tools", std::move(tools.error()));
  console::PrintLine("Available tools:");
  for (const auto& tool : tools->Tools) {
    console::Print("   - " + console::Field(tool.Name) + ": " + console::Field(tool.Description) + "\n");
  }
  console::PrintLine();

  PrintSeparator();
  console::PrintLine("🆓 Test 1: Calling free tool (ping)");
  PrintSeparator();
  // The free tool takes an empty JSON object as its arguments.
  auto ping = client.CallTool(ctx, "ping", vane::json::Value::object());
  if (!ping) return vane::Wrap("failed to call ping", std::move(ping.error()));
  PrintResponse(*ping);
  console::Print("Payment made: " + Flag(ping->PaymentMade) + "\n\n");

  PrintSeparator();
  console::PrintLine("💰 Test 2: Calling paid tool (get_weather)");
  PrintSeparator();
  auto weather = client.CallTool(ctx, "get_weather", vane::json::Value{{"city", "San Francisco"}});
  if (!weather) return vane::Wrap("failed to call get_weather", std::move(weather.error()));
  PrintResponse(*weather);
  console::Print("Payment made: " + Flag(weather->PaymentMade) + "\n");
  // The receipt is printed only when a payment response came back; an empty transaction is left
  // out.
  if (const auto& receipt = weather->PaymentResponse) {
    console::PrintLine("\n📦 Payment Receipt:");
    console::Print("   Success: " + Flag(receipt->Success) + "\n");
    if (!receipt->Transaction.empty())
      console::Print("   Transaction: " + console::ShortField(receipt->Transaction) + "\n");
  }

  // The simple mode sets no `finish`, so it is checked before the call.
  if (mode.finish) mode.finish(client);
  console::PrintLine("\n✅ Demo complete!");
  return {};
}

vane::Status runSimple() {
  return runScripted(Mode{
      .banner = "\n📦 Using SIMPLE API (CreateRuvoMCPClient factory) with REAL MCP SDK\n",
      .implementation = "ruvo-mcp-client",
      .ready = [](ruvo::RuvoMCPClient&) { console::PrintLine("✅ Connected to MCP server\n"); },
      .finish = nullptr,
  });
}

}  // namespace clients::callvane
