#pragma once

// Reading a library folder into a LibraryState: the root record (with its
// backup), the item folders under "images" read in parallel, and the reuse of
// earlier records whose folders have not changed since they were read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "library/library_state.hpp"
#include "records/root_metadata.hpp"

namespace kavix::library {

// Cap on an item's metadata.json: a real one holds a few kilobytes, one
// with thousands of comments a few megabytes.
inline constexpr uint64_t kMaxItemMetaBytes = uint64_t{64} << 20;

struct RootMetadataFile {
  records::RootMetadata metadata;
  std::string bytes;  // the file as read; pack export copies it unchanged
};

struct RootMetadataRead {
  records::RootMetadata metadata;
  bool restoredFromBackup = false;
  std::string bytes;  // of the file that was used
};

// One root metadata file: read, parsed, and refused when applicationVersion is blank.
Result<RootMetadataFile> read_root_metadata_file(const std::filesystem::path& file);

// "metadata.json" of the root, else "backup/metadata.json" with a log line.
// Nothing on disk is repaired.
Result<RootMetadataRead> read_root_metadata(const std::filesystem::path& root);

struct ScanOutcome {
  LibraryState state;
  uint64_t reused = 0;   // folders whose earlier record was taken over
  uint64_t reread = 0;   // folders read from disk and loaded
  bool changed = false;  // false only when everything was taken over and nothing disappeared
  // False when the state was left bare (read_bare_library_state): it must be
  // finished before it is installed.
  bool finished = true;
};

// What a scan builds when every folder was taken over unchanged: a check
// compares a bare state with the open library and builds only on a change.
enum class UnchangedScan { finish, leave_bare };

// Earlier records keyed by comparable_path() of their infoDir.
using PreviousRecords = std::unordered_map<std::string, ItemPtr>;

// Keys the records by folder; of two records for one folder the later wins.
PreviousRecords previous_records_of(std::vector<ItemPtr> known);

// Scans with the known records as the previous map (stamps are taken, even
// when the list is empty).
Result<ScanOutcome> scan_library(const std::filesystem::path& root, std::vector<ItemPtr> known,
                                 UnchangedScan unchanged = UnchangedScan::finish);

// Without a previous map no stamps are taken, which saves two metadata reads
// per item; the records then carry no stamps.
Result<ScanOutcome> scan_library_items(const std::filesystem::path& root, const PreviousRecords* previous,
                                       UnchangedScan unchanged = UnchangedScan::finish);

struct LoadedItem {
  ItemPtr record;
  bool reused = false;
};

// Called between the two stamp readings of a folder that is read from disk;
// lets a test change the folder exactly while it is being read.
using StampRaceHook = std::function<void(const std::string& folder)>;

// One item folder. Nothing when the folder cannot be loaded (logged); the
// earlier record, shared, when its stamp matches the folder's.
std::optional<LoadedItem> load_item_parallel(const std::string& folder, bool take_stamps,
                                             const PreviousRecords* previous,
                                             const StampRaceHook& between_stamps = {});

// The folder's metadata.json, its main file, and id and size filled in
// memory when the file leaves them empty. No stamp.
Result<ItemRecord> read_item_metadata(const std::string& folder);

// Stamps of the folder and of its metadata.json, following links; nothing
// when either cannot be read or holds a time before 1970.
std::optional<ItemStamp> read_item_stamp(const std::string& folder);

// Item folder names: valid UTF-8 ending in ".info".
bool is_item_folder_name(std::string_view name);
// The id part is 13 or 36 bytes.
bool has_item_id_length(std::string_view name);

}  // namespace kavix::library
