#pragma once

// Child programs run in a process group of their own, with a bounded wait:
// at the time limit, and again once the child has ended, the whole group is
// killed, so nothing a child starts outlives its request. A child also ends
// with the program: when the program crashes or is killed, the kernel kills
// the child (its own children are left to their group).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kavix::platform {

struct ChildSpec {
  std::filesystem::path program;
  // Arguments after argv[0] (argv[0] is the program path).
  std::vector<std::string> args;
  // Added to (or replacing in) this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  // Descriptors for the standard streams; -1 is /dev/null. Nothing else is
  // inherited.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

struct ChildEnd {
  bool timed_out = false;
  // The wait status (WIFEXITED ...) when it did not time out.
  int status = 0;
};

// Starts the child and waits at most `limit`. Failing to start is the
// system's error; everything after that is in ChildEnd.
Result<ChildEnd> run_child(const ChildSpec& spec, std::chrono::milliseconds limit);

}  // namespace kavix::platform
