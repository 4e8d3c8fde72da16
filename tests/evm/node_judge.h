// Runs one of the Node judges of tests/peer (viem or ethers) and returns the
// JSON it prints. Test-only: failures throw, and GoogleTest reports them.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vane::testing {

// Runs `node tests/peer/<script> [input-file]`, the input written as JSON to a
// temporary file when it is not null, and parses the script's stdout.
inline nlohmann::json RunNodeJudge(const std::string& script, const nlohmann::json& input = nullptr) {
  std::string command = "node '" + std::string(VANE_PEER_DIR) + "/" + script + "'";
  std::string inputPath;
  if (!input.is_null()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vane-judge-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file for the judge");
    close(fd);
    inputPath = pattern;
    std::ofstream(inputPath) << input.dump();
    command += " '" + inputPath + "'";
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start: " + command);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  if (!inputPath.empty()) std::filesystem::remove(inputPath);
  if (status != 0) throw std::runtime_error(command + " failed (status " + std::to_string(status) + "): " + output);
  return nlohmann::json::parse(output);
}

}  // namespace vane::testing
