// The advanced mode: every stage of a paid call shows through the payment
// hooks, and Test 3 names the objects beneath the paid-call client.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "callvane.h"

namespace callvane {
namespace {

vane::Result<std::optional<ruvo::PaymentRequiredHookResult>> paymentRequiredLogger(
    const ruvo::PaymentRequiredContext& ctx) {
  Print("🔔 [Hook] Payment required received for: " + ctx.ToolName + "\n");
  Print("   Options: " + std::to_string(ctx.PaymentRequired.Accepts.size()) + " payment option(s)\n");
  return std::nullopt;
}

vane::Status beforePaymentLogger(const ruvo::PaymentRequiredContext& ctx) {
  Print("📝 [Hook] Creating payment for: " + ctx.ToolName + "\n");
  return {};
}

vane::Status afterPaymentLogger(const ruvo::AfterPaymentContext& ctx) {
  Print("✅ [Hook] Payment submitted for: " + ctx.ToolName + "\n");
  if (ctx.SettleResponse) Print("   Transaction: " + ctx.SettleResponse->Transaction + "\n");
  return {};
}

// The name of the dynamic type of `object`, as the compiler spells it.
template <class T>
std::string TypeName(const T& object) {
  const char* mangled = typeid(object).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

vane::Status runAdvanced() {
  return runScripted(Mode{
      .banner = "\n📦 Using ADVANCED API (RuvoMCPClient with manual setup)\n",
      .implementation = "ruvo-mcp-client-advanced",
      .ready =
          [](ruvo::RuvoMCPClient& client) {
            client.OnPaymentRequired(paymentRequiredLogger)
                .OnBeforePayment(beforePaymentLogger)
                .OnAfterPayment(afterPaymentLogger);
            PrintLine("✅ Connected to MCP server");
            PrintLine("📊 Hooks enabled: OnPaymentRequired, OnBeforePayment, OnAfterPayment\n");
          },
      .finish =
          [](const ruvo::RuvoMCPClient& client) {
            PrintLine();
            PrintSeparator();
            PrintLine("🔧 Test 3: Accessing underlying clients");
            PrintSeparator();
            Print("MCP Session: " + TypeName(*client.Client()) + "\n");
            Print("Payment Client: " + TypeName(*client.PaymentClient()) + "\n");
          },
  });
}

}  // namespace callvane
