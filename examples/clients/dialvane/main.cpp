/*
 * Entry point: a help request prints the usage text and the two environment variables it
 * documents, then exits 0; otherwise it runs the chat and maps a start-up error to a printed fatal
 * message and exit code 1.
 */
#include <string>

#include "examples/clients/common/console.h"
#include "examples/clients/dialvane/dialvane.h"
#include "vane/openai/chat.h"

int main(int argc, char** argv) {
  if (clients::console::AsksForHelp(argc, argv)) {
    clients::console::PrintUsage(
        "Usage: dialvane\n"
        "\n"
        "A chat assistant whose chat model calls the tools of an MCP server, paying for\n"
        "those that demand it: every payment the server demands is approved. Type at\n"
        "the \"You:\" prompt; \"quit\", \"exit\" or the end of input ends the chat.\n",
        {{"OPENAI_API_KEY", "the chat API key (required)"},
         {"OPENAI_BASE_URL", "the chat API's http:// or https:// base address\n(default " +
                                 std::string(vane::openai::kDefaultBaseURL) + ")"}});
    return 0;
  }
  if (auto status = clients::dialvane::run(); !status) {
    // Field shows the error text without control characters or registered secrets.
    clients::console::Print("\nFatal error: " + clients::console::Field(status.error().Text()) + "\n");
    return 1;
  }
  return 0;
}
