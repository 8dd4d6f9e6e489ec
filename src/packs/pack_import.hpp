#pragma once

// Turning a pack file into a new library folder: checked, unpacked into a
// hidden staging folder beside it, and moved into place without replacing
// anything.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view kImportStagingPrefix = ".kavix-import-";
// ".kavix-import-" + a UUID: the staging folder of an import.
bool is_import_staging_name(std::string_view name);

struct PlannedEntry {
  uint64_t index = 0;
  std::string rel;  // its destination below the staging folder, without a trailing "/"
  ZipEntryInfo entry;
};
struct PackPlan {
  std::vector<PlannedEntry> entries;
  uint64_t total_bytes = 0;  // declared sizes of the file entries
};

// The entries below "library/", each checked in archive order as the import
// checks it (path, what an earlier entry made there, size limits, budget);
// nothing is written. `staging` names destinations in messages.
Result<PackPlan> plan_pack_entries(const ZipReader& archive, const std::filesystem::path& staging);
// Refuses a plan whose declared total is out of all proportion to the pack
// file's length, or larger than the free space at `target`.
Result<void> check_unpack_room(const PackPlan& plan, uint64_t pack_bytes,
                               const std::filesystem::path& target);
// Unpacks the planned entries into `staging`.
Result<void> extract_pack_entries(const ZipReader& archive, const PackPlan& plan,
                                  const std::filesystem::path& staging);

// `refusal`, the failure of the entry after `planned`, unless the data of a
// planned file before it fails first, as it would while written in archive
// order: a read error as it stands, or a length other than the declared one
// (`size_mismatch` + the file's destination below `staging`). Reads, writes
// nothing.
Error refusal_after_planned(const ZipReader& archive, std::span<const PlannedEntry> planned,
                            const std::filesystem::path& staging, std::string_view size_mismatch,
                            Error refusal);

// Moves `from` to `to` unless something exists at `to` (then answers false).
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

std::string write_pack_import_result(const PackImportResult& result);

}  // namespace kavix::packs
