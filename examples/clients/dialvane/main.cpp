#include "dialvane.h"

int main() {
  if (auto status = dialvane::run(); !status) {
    dialvane::Print("\nFatal error: " + status.error().Text() + "\n");
    return 1;
  }
  return 0;
}
