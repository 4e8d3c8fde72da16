// callvane: a scripted client for paid MCP tools. It lists a server's tools,
// calls the free tool "ping" and the paid tool "get_weather", and prints the
// answers and the payment receipt; the "advanced" mode also shows the payment
// hooks at work.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ruvo/mcp/client.h"
#include "vane/base/error.h"

namespace clients::callvane {

// The simple mode: no hooks. Returns the error that ended the run.
vane::Status runSimple();
// The advanced mode: the three payment hooks and a look at the objects beneath.
vane::Status runAdvanced();

// The approval callback of both modes: prints the demand's first way to pay
// and approves it.
vane::Result<bool> approvePayment(const ruvo::PaymentRequiredContext& ctx);

// What the two modes do differently in the shared run.
struct Mode {
  std::string_view banner;          // printed first, as a line
  std::string_view implementation;  // the MCP implementation name announced
  // Runs once the paid-call client stands (the simple mode announces the
  // connection here; the advanced mode sets its hooks first).
  std::function<void(ruvo::RuvoMCPClient&)> ready;
  // Runs after the paid call's receipt is printed (the advanced mode's Test 3).
  std::function<void(const ruvo::RuvoMCPClient&)> finish;
};

// Connects, lists the tools and runs the scripted calls; the session is closed
// on every way out once it stands.
vane::Status runScripted(const Mode& mode);

// The horizontal rule between the tests.
void PrintSeparator();

}  // namespace clients::callvane
