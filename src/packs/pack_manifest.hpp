#pragma once

// manifest.json of a pack: its record, the strict reader and the pretty writer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/value.hpp"

namespace kavix::packs {

inline constexpr std::string_view kPackFormat = "kavix.pack";
inline constexpr uint32_t kPackFormatVersion = 1;

struct PackManifest {
  std::string format;
  uint32_t formatVersion = 0;
  std::string app;
  std::string appVersion;
  int64_t createdAt = 0;
  std::string sourceLibrary;
  uint64_t itemCount = 0;
  json::Value filters;
  std::vector<std::string> items;
};

// One object (keys in any order, others skipped) or an array of the nine
// values in field order, then only white space.
Result<PackManifest> read_pack_manifest(std::string_view bytes);

// Two-space indented JSON, fields in declared order, no final line break.
std::string write_pack_manifest(const PackManifest& manifest);

}  // namespace kavix::packs
