// The advanced mode: every stage of a paid call shows through the payment
// hooks, and Test 3 names the objects beneath the paid-call client.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "examples/clients/callvane/callvane.h"
#include "examples/clients/common/console.h"

namespace clients::callvane {
namespace {

// Only prints; returning std::nullopt hands back no PaymentRequiredHookResult of its own.
vane::Result<std::optional<ruvo::PaymentRequiredHookResult>> paymentRequiredLogger(
    const ruvo::PaymentRequiredContext& ctx) {
  console::Print("🔔 [Hook] Payment required received for: " + console::ShortField(ctx.ToolName) + "\n");
  console::Print("   Options: " + std::to_string(ctx.PaymentRequired.Accepts.size()) + " payment option(s)\n");
  return std::nullopt;
}

vane::Status beforePaymentLogger(const ruvo::PaymentRequiredContext& ctx) {
  console::Print("📝 [Hook] Creating payment for: " + console::ShortField(ctx.ToolName) + "\n");
  return {};
}

vane::Status afterPaymentLogger(const ruvo::AfterPaymentContext& ctx) {
  console::Print("✅ [Hook] Payment submitted for: " + console::ShortField(ctx.ToolName) + "\n");
  // SettleResponse may be absent, and then the transaction line is left out.
  if (ctx.SettleResponse)
    console::Print("   Transaction: " + console::ShortField(ctx.SettleResponse->Transaction) + "\n");
  return {};
}

// The name of the dynamic type of `object`, as the compiler spells it.
template <class T>
std::string TypeName(const T& object) {
  // typeid's name is the mangled spelling, which __cxa_demangle turns into source form.
  const char* mangled = typeid(object).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence the std::free deleter.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  // A nonzero status or null buffer falls back to the mangled name, so a name is always returned.
  return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

vane::Status runAdvanced() {
  return runScripted(Mode{
      .banner = "\n📦 Using ADVANCED API (RuvoMCPClient with manual setup)\n",
      .implementation = "ruvo-mcp-client-advanced",
      .ready =
          [](ruvo::RuvoMCPClient& client) {
            // Set in `ready`, which runScripted calls before it lists tools or calls any, so the
            // hooks see both test calls.
            client.OnPaymentRequired(paymentRequiredLogger)
                .OnBeforePayment(beforePaymentLogger)
                .OnAfterPayment(afterPaymentLogger);
            console::PrintLine("✅ Connected to MCP server");
            console::PrintLine("📊 Hooks enabled: OnPaymentRequired, OnBeforePayment, OnAfterPayment\n");
          },
      .finish =
          [](const ruvo::RuvoMCPClient& client) {
            console::PrintLine();
            PrintSeparator();
            console::PrintLine("🔧 Test 3: Accessing underlying clients");
            PrintSeparator();
            // Test 3: the demangled dynamic types of the session and the payment client under the
            // paid-call client.
            console::Print("MCP Session: " + TypeName(*client.Client()) + "\n");
            console::Print("Payment Client: " + TypeName(*client.PaymentClient()) + "\n");
          },
  });
}

}  // namespace clients::callvane
