#pragma once

// One table of hostile files and folders: FIFOs, links to endless devices,
// decoder bombs, names that collide with the library's own files, numbers no
// double holds, leftovers of interrupted writes. Each case runs in a forked
// child with a wall-time and memory limit, so that a hang or a crash fails
// that case alone. A case answers "" when the program held: an error for that
// request or that item, everything else still working.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/forked_case.hpp"

namespace kavix::app::hostile {

struct HostileCase {
  std::string name;  // a test name: letters, digits and '_'
  // Gets a fresh temporary folder that the case may fill.
  std::function<std::string(const std::filesystem::path& tmp)> run;
  fixtures::ChildLimits limits{};
};

// The rows, by the part of the program they aim at.
std::vector<HostileCase> library_cases();
std::vector<HostileCase> edit_cases();
std::vector<HostileCase> media_cases();

}  // namespace kavix::app::hostile
