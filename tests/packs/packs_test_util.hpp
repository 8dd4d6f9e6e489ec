#pragma once

// Helpers shared by the pack and plug-in tests: folder trees as maps of
// relative path to bytes, and packs made from a map.

#include <filesystem>
#include <map>
#include <string>

#include "fixtures/library_builder.hpp"
#include "fixtures/raw_zip.hpp"

namespace kavix::packs_test {

namespace fs = std::filesystem;

// Every regular file below `dir`, by relative path with "/".
inline std::map<std::string, std::string> tree_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).generic_string()] = fixtures::read_file(e.path());
  }
  return out;
}

// Names directly in `dir`.
inline std::vector<std::string> dir_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline constexpr std::string_view kGoodManifest =
    R"({"format":"kavix.pack","formatVersion":1,"app":"Kavix","appVersion":"0.1.1","createdAt":0,)"
    R"("sourceLibrary":"/x/Lib.library","itemCount":0,"filters":null,"items":[]})";

inline std::string good_root_metadata() { return fixtures::LibraryBuilder::root_metadata_json(); }

}  // namespace kavix::packs_test
