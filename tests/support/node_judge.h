// Runs one of the Node judges of tests/peer (viem or ethers) and returns the
// JSON it prints. Test-only: failures throw, and GoogleTest reports them.
#pragma once

#include <stdexcept>
#include <string>

#include "tests/support/process.h"
#include "vane/json/value.h"

namespace testsupport {

// Runs `node tests/peer/<script>` with `input` (when not null) as JSON on its
// standard input and parses what it prints.
inline vane::json::Value RunNodeJudge(const std::string& script, const vane::json::Value& input = nullptr) {
  ExpectNode();
  testsupport::RunOptions options;
  options.args = {"node", std::string(VANE_PEER_DIR) + "/" + script};
  if (!input.is_null()) options.input = input.dump();
  testsupport::RunResult result = testsupport::Run("/usr/bin/env", options);
  if (result.exitCode != 0) {
    throw std::runtime_error(script + " failed (exit " + std::to_string(result.exitCode) + "): " + result.err);
  }
  return vane::json::Value::parse(result.out);
}

}  // namespace testsupport
