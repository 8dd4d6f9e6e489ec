#pragma once

// Turning a pack file into a new library folder: checked, unpacked into a
// hidden staging folder beside it, and moved into place without replacing
// anything.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "packs/zip_archive.hpp"

namespace kavix::packs {

struct PackImportResult {
  std::string path;
  uint64_t itemCount = 0;
  std::string name;
};

Result<PackImportResult> import_pack_as_library(const std::filesystem::path& pack,
                                                const std::filesystem::path& parent);

// Unpacks every entry below "library/" into `staging`.
Result<void> extract_pack_entries(const ZipReader& archive, const std::filesystem::path& staging);

// Moves `from` to `to` unless something exists at `to` (then answers false).
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

std::string write_pack_import_result(const PackImportResult& result);

}  // namespace kavix::packs
