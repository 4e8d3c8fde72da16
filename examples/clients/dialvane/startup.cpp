// Start-up: settings, the OpenAI client, the wallet, the MCP session, the
// payment objects and the tools offered to the chat model.
#include <cstdlib>
#include <string>

#include "examples/clients/common/console.h"
#include "examples/clients/dialvane/dialvane.h"
#include "ruvo/client.h"
#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "vane/dotenv/dotenv.h"
#include "vane/settings.h"

namespace clients::dialvane {
namespace {

constexpr std::string_view kSystemPrompt =
    "You are a helpful assistant with access to MCP tools. When users ask about weather, use the get_weather tool. "
    "Be concise and friendly.";

// The variable's value; unset and empty read alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void PrintRule() { console::PrintLine(std::string(70, '=')); }

}  // namespace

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

vane::Result<bool> approvePayment(const ruvo::PaymentRequiredContext& ctx) {
  console::Print("\n  Payment requested for tool: " + console::Field(ctx.ToolName) + "\n");
  if (!ctx.PaymentRequired.Accepts.empty()) {
    const auto& first = ctx.PaymentRequired.Accepts.front();
    console::Print("   Amount: " + console::Field(first.Amount) + " (" + console::Field(first.Asset) + ")\n");
    console::Print("   Network: " + console::Field(first.Network) + "\n");
  }
  console::PrintLine("   Approving payment...\n");
  return true;
}

vane::Status run() {
  console::PrintLine("\nOpenAI + Dialvane with ruvo Payments");
  PrintRule();
  if (!vane::dotenv::Load()) console::PrintLine("No .env file found, using environment variables");

  const std::string apiKey = Env("OPENAI_API_KEY");
  if (apiKey.empty()) return vane::Fail("OPENAI_API_KEY environment variable is required");
  console::AddSecret(apiKey);
  const std::string privateKey = Env("EVM_PRIVATE_KEY");
  if (privateKey.empty()) return vane::Fail("EVM_PRIVATE_KEY environment variable is required");
  console::AddSecret(privateKey);
  std::string serverUrl = Env("MCP_SERVER_URL");
  if (serverUrl.empty()) serverUrl = vane::settings::kDefaultServerUrl;

  // The key goes only to an address that names its scheme.
  if (auto base = vane::openai::BaseURL(); !base) return std::unexpected(std::move(base.error()));
  vane::openai::Client chat(apiKey);
  console::PrintLine("OpenAI client initialized");

  auto signer = ruvo::evm::NewClientSignerFromPrivateKey(privateKey);
  if (!signer) return vane::Wrap("failed to create EVM signer", std::move(signer.error()));
  console::Print("Wallet address: " + (*signer)->Address() + "\n");
  console::Print("Connecting to MCP server: " + console::Url(serverUrl) + "\n");

  const vane::Context ctx;
  vane::mcp::Client mcpClient(vane::mcp::Implementation{.Name = "openai-dialvane", .Version = "1.0.0"});
  auto connected = mcpClient.Connect(ctx, vane::mcp::SseTransportOptions{.Endpoint = serverUrl + "/sse"});
  if (!connected) return vane::Wrap("failed to connect to MCP server", std::move(connected.error()));
  const std::shared_ptr<vane::mcp::ClientSession> session = std::move(*connected);
  struct CloseOnExit {
    vane::mcp::ClientSession& session;
    ~CloseOnExit() { session.Close(); }
  } closeOnExit{*session};
  console::PrintLine("Connected to MCP server");

  auto payments = ruvo::NewruvoClient();
  payments->Register(vane::settings::kProgramNetwork, ruvo::evm::NewExactEvmScheme(*signer));
  auto toolClient = ruvo::NewRuvoMCPClient(session, payments,
                                           ruvo::Options{.AutoPayment = true, .OnPaymentRequested = approvePayment});

  console::PrintLine("\nDiscovering tools from MCP server...");
  auto listed = session->ListTools(ctx);
  if (!listed) return vane::Wrap("failed to list tools", std::move(listed.error()));
  console::Print("Found " + std::to_string(listed->Tools.size()) + " tools:\n");
  Session chatSession{.chat = chat, .tools = *toolClient};
  for (const auto& tool : listed->Tools) {
    console::Print("   " + std::string(ToolLabel(tool.Description)) + " " + console::Field(tool.Name) + ": " +
                   console::Field(tool.Description) + "\n");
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
  return {};
}

}  // namespace clients::dialvane
