// Start-up: settings, the OpenAI client, the wallet, the MCP session, the
// payment objects and the tools offered to the chat model.
#include <cctype>
#include <string>

#include "examples/clients/common/console.h"
#include "examples/clients/common/paid_session.h"
#include "examples/clients/common/settings.h"
#include "examples/clients/dialvane/dialvane.h"

namespace clients::dialvane {
namespace {

// Pushed as the first, system-role message of the history, ahead of every user line.
constexpr std::string_view kSystemPrompt =
    "You are a helpful assistant with access to MCP tools. When users ask about weather, use the get_weather tool. "
    "Be concise and friendly.";

void PrintRule() { console::PrintLine(std::string(70, '=')); }

}  // namespace

// Lower-cases a copy byte by byte, with the unsigned char cast keeping std::tolower defined for
// bytes above 0x7F, then looks for "payment" in the copy and '$' in the original; e.g. "Requires
// Payment" and "costs $1" give [paid], "Weather lookup" gives [free].
std::string_view ToolLabel(std::string_view description) {
  std::string lower(description);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool paid = lower.find("payment") != std::string::npos || description.find('$') != std::string_view::npos;
  return paid ? "[paid]" : "[free]";
}

vane::openai::Tool ToFunctionTool(const vane::mcp::Tool& tool) {
  vane::openai::Tool function;
  function.Function.Name = tool.Name;
  function.Function.Description = tool.Description;
  function.Function.Parameters = tool.InputSchema;  // raw JSON text as the server wrote it; absent sends null
  return function;
}

// Adapts the shared ApprovePayment helper with this client's prompt prefix; it is handed to
// PaidSession::Open as the callback for payment demands.
vane::Result<bool> approvePayment(const ruvo::PaymentRequiredContext& ctx) {
  return ApprovePayment("  Payment requested for tool: ", ctx);
}

vane::Status run() {
  console::PrintLine("\nOpenAI + Dialvane with ruvo Payments");
  PrintRule();
  // Runs before either secret is read; a missing secret ends start-up with its error.
  LoadDotenv();
  VANE_TRY(const std::string apiKey, RequiredSecret("OPENAI_API_KEY"));
  VANE_TRY(const std::string privateKey, RequiredSecret("EVM_PRIVATE_KEY"));
  const std::string serverUrl = ServerUrl();

  // The key goes only to an address that names its scheme.
  VANE_RETURN_IF_ERROR(vane::openai::BaseURL());
  vane::openai::Client chat(apiKey);
  console::PrintLine("OpenAI client initialized");

  VANE_TRY(auto wallet, NewWallet(privateKey));
  console::Print("Wallet address: " + wallet->Address() + "\n");
  console::Print("Connecting to MCP server: " + console::Url(serverUrl) + "\n");

  // The wallet is moved into the session here, which is why its address is printed before this
  // call.
  VANE_TRY(const PaidSession paid, PaidSession::Open("openai-dialvane", serverUrl, std::move(wallet), approvePayment));
  console::PrintLine("Connected to MCP server");

  console::PrintLine("\nDiscovering tools from MCP server...");
  auto listed = paid.Session().ListTools(vane::Context{});
  // A listing failure returns here, before any tool is offered to the model.
  if (!listed) return vane::Wrap("failed to list tools", std::move(listed.error()));
  console::Print("Found " + std::to_string(listed->Tools.size()) + " tools:\n");
  // Both references point at locals of run, which outlive ChatLoop because it is called inside
  // this function.
  Session chatSession{.chat = chat, .tools = paid.Client()};
  for (const auto& tool : listed->Tools) {
    console::Print("   " + std::string(ToolLabel(tool.Description)) + " " + console::Field(tool.Name) + ": " +
                   console::Field(tool.Description) + "\n");
    // Tools keep the server's order, so the model's function list matches the printed one.
    chatSession.functionTools.push_back(ToFunctionTool(tool));
  }
  console::PrintLine("Converted to OpenAI tool format");
  PrintRule();

  console::PrintLine("\nChat started! Try asking:");
  console::PrintLine("   - 'What's the weather in Tokyo?'");
  console::PrintLine("   - 'Can you ping the server?'");
  console::PrintLine("   - 'quit' to exit\n");

  chatSession.history.push_back({.Role = "system", .Content = std::string(kSystemPrompt)});
  LineReader input(stdin);
  ChatLoop(chatSession, input);
  // ChatLoop returns nothing, so failures inside the chat never reach main's fatal-error path.
  return {};
}

}  // namespace clients::dialvane
