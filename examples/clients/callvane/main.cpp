/*
 * Picks a mode from the first command-line argument and runs it, or prints the usage for "-h" or
 * "--help", turning the mode's status into the exit code.
 */
#include <string_view>

#include "examples/clients/callvane/callvane.h"
#include "examples/clients/common/console.h"

int main(int argc, char** argv) {
  if (clients::console::AsksForHelp(argc, argv)) {
    clients::console::PrintUsage(
        "Usage: callvane [advanced]\n"
        "\n"
        "Runs a scripted demonstration of paid MCP tool calls: lists the server's tools,\n"
        "calls the free tool \"ping\" and the paid tool \"get_weather\", and prints the\n"
        "answers and the payment receipt. The argument \"advanced\" also shows the payment\n"
        "hooks at work; any other argument runs the simple mode. Every payment the\n"
        "server demands is approved.\n");
    return 0;
  }
  // With no argument the simple mode runs; any argument other than "advanced" (for example
  // "Advanced") also runs the simple mode.
  const std::string_view mode = argc > 1 ? argv[1] : "simple";
  const auto status = mode == "advanced" ? clients::callvane::runAdvanced() : clients::callvane::runSimple();
  if (!status) {
    // The error text may carry what a server sent, so it goes through Field; a failed run exits
    // with 1, a finished one with 0.
    clients::console::Print("Fatal error: " + clients::console::Field(status.error().Text()) + "\n");
    return 1;
  }
  return 0;
}
