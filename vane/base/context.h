// A call context: a small value passed along a call. The programs pass the
// default one (no deadline); a caller may set a deadline, which the I/O modules
// honour on top of their own limits.
#pragma once

#include <chrono>
#include <optional>

namespace vane {

struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;

  static Context Background() { return {}; }
  static Context WithTimeout(std::chrono::steady_clock::duration timeout) {
    return Context{std::chrono::steady_clock::now() + timeout};
  }
};

}  // namespace vane
