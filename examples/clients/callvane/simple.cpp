// The run shared by both modes, the simple mode and the approval callback.
#include <cstdlib>
#include <string>

#include "examples/clients/callvane/callvane.h"
#include "examples/clients/common/console.h"
#include "ruvo/client.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "vane/dotenv/dotenv.h"
#include "vane/json/value.h"
#include "vane/mcp_client/client.h"
#include "vane/settings.h"

namespace clients::callvane {
namespace {

// The variable's value; unset and empty read alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Flag(bool value) { return value ? "true" : "false"; }

// Prints the first text item of a result as its response, if there is one.
void PrintResponse(const ruvo::MCPToolCallResult& result) {
  if (!result.Content.empty()) console::Print("Response: " + console::Lines(result.Content.front().Text) + "\n");
}

}  // namespace

void PrintSeparator() {
  std::string rule;
  for (int i = 0; i < 52; ++i) rule += "━";
  console::PrintLine(rule);
}

vane::Result<bool> approvePayment(const ruvo::PaymentRequiredContext& ctx) {
  console::Print("\n💰 Payment required for tool: " + console::Field(ctx.ToolName) + "\n");
  if (!ctx.PaymentRequired.Accepts.empty()) {
    const auto& first = ctx.PaymentRequired.Accepts.front();
    console::Print("   Amount: " + console::Field(first.Amount) + " (" + console::Field(first.Asset) + ")\n");
    console::Print("   Network: " + console::Field(first.Network) + "\n");
  }
  console::PrintLine("   Approving payment...\n");
  return true;
}

vane::Status runScripted(const Mode& mode) {
  console::PrintLine(mode.banner);
  if (!vane::dotenv::Load()) console::PrintLine("No .env file found, using environment variables");

  const std::string privateKey = Env("EVM_PRIVATE_KEY");
  if (privateKey.empty()) return vane::Fail("EVM_PRIVATE_KEY environment variable is required");
  console::AddSecret(privateKey);
  std::string serverUrl = Env("MCP_SERVER_URL");
  if (serverUrl.empty()) serverUrl = vane::settings::kDefaultServerUrl;
  console::Print("🔌 Connecting to MCP server at: " + console::Url(serverUrl) + "\n");

  auto signer = ruvo::evm::NewClientSignerFromPrivateKey(privateKey);
  if (!signer) return vane::Wrap("failed to create EVM signer", std::move(signer.error()));
  console::Print("💳 Using wallet: " + (*signer)->Address() + "\n");

  const vane::Context ctx;
  vane::mcp::Client mcpClient(vane::mcp::Implementation{.Name = std::string(mode.implementation), .Version = "1.0.0"});
  auto connected = mcpClient.Connect(ctx, vane::mcp::SseTransportOptions{.Endpoint = serverUrl + "/sse"});
  if (!connected) return vane::Wrap("failed to connect to MCP server", std::move(connected.error()));
  const std::shared_ptr<vane::mcp::ClientSession> session = std::move(*connected);
  struct CloseOnExit {
    vane::mcp::ClientSession& session;
    ~CloseOnExit() { session.Close(); }
  } closeOnExit{*session};

  auto payments = ruvo::NewruvoClient();
  payments->Register(vane::settings::kProgramNetwork, ruvo::evm::NewExactEvmScheme(*signer));
  auto client = ruvo::NewRuvoMCPClient(session, payments,
                                       ruvo::Options{.AutoPayment = true, .OnPaymentRequested = approvePayment});
  mode.ready(*client);

  console::PrintLine("📋 Discovering available tools...");
  auto tools = session->ListTools(ctx);
  if (!tools) return vane::Wrap("failed to list tools", std::move(tools.error()));
  console::PrintLine("Available tools:");
  for (const auto& tool : tools->Tools) {
    console::Print("   - " + console::Field(tool.Name) + ": " + console::Field(tool.Description) + "\n");
  }
  console::PrintLine();

  PrintSeparator();
  console::PrintLine("🆓 Test 1: Calling free tool (ping)");
  PrintSeparator();
  auto ping = client->CallTool(ctx, "ping", vane::json::Value::object());
  if (!ping) return vane::Wrap("failed to call ping", std::move(ping.error()));
  PrintResponse(*ping);
  console::Print("Payment made: " + Flag(ping->PaymentMade) + "\n\n");

  PrintSeparator();
  console::PrintLine("💰 Test 2: Calling paid tool (get_weather)");
  PrintSeparator();
  auto weather = client->CallTool(ctx, "get_weather", vane::json::Value{{"city", "San Francisco"}});
  if (!weather) return vane::Wrap("failed to call get_weather", std::move(weather.error()));
  PrintResponse(*weather);
  console::Print("Payment made: " + Flag(weather->PaymentMade) + "\n");
  if (const auto& receipt = weather->PaymentResponse) {
    console::PrintLine("\n📦 Payment Receipt:");
    console::Print("   Success: " + Flag(receipt->Success) + "\n");
    if (!receipt->Transaction.empty()) console::Print("   Transaction: " + console::Field(receipt->Transaction) + "\n");
  }

  if (mode.finish) mode.finish(*client);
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
