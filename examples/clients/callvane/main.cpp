#include <cstdio>
#include <string_view>

#include "callvane.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "simple";
  const auto status = mode == "advanced" ? callvane::runAdvanced() : callvane::runSimple();
  if (!status) {
    callvane::Print("Fatal error: " + status.error().Text() + "\n");
    return 1;
  }
  return 0;
}
