#pragma once

// Leftovers of writers that were killed mid-write: temporary files named by
// their writer's suffix (".kavix-tmp" next to a library JSON file, ".tmp" in
// the index folder). One whose last change is an hour old belongs to no live
// writer, as every write finishes in far less, so it may go.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace kavix::library {

inline constexpr std::string_view kLibraryTempSuffix = ".kavix-tmp";
inline constexpr std::string_view kIndexTempSuffix = ".tmp";
inline constexpr std::int64_t kStaleTempAgeMillis = std::int64_t{60} * 60 * 1000;

// Whether `name` is one of the temporary files the atomic write makes for a
// target of that stem: "<stem>.<uuid>.kavix-tmp", nothing looser, so that no
// other file of the folder (an item's own file among them) is taken for one.
bool is_write_temporary_name(std::string_view name, std::string_view stem);

// Whether an entry of that name, last changed at `modified_ms`, is a stale
// temporary at `now_ms` (both milliseconds since the Unix epoch).
bool is_stale_temporary(std::string_view name, std::string_view suffix, std::int64_t modified_ms,
                        std::int64_t now_ms);

// The entry `name` of the folder `dir_fd` when it is a regular file (links
// are not followed) and a stale temporary: deleted. Failures are ignored;
// answers whether it was deleted. For a listing the caller already reads.
bool remove_stale_temporary_at(int dir_fd, const char* name, std::string_view suffix, std::int64_t now_ms);

// Every stale temporary with `suffix` in a folder; `now_ms` as from
// kavix::now_millis(). Failures (no folder, an entry that cannot be removed)
// are ignored; answers how many files were removed.
std::size_t remove_stale_temporaries(int dir_fd, std::string_view suffix, std::int64_t now_ms);
std::size_t remove_stale_temporaries(const std::filesystem::path& dir, std::string_view suffix,
                                     std::int64_t now_ms);

// Staging folders and files of operations that were killed before they
// moved their result into place. Each operation names its own: `is_staging`
// matches those exact shapes. One whose last change is an hour old and that
// no live operation holds (an exclusive flock, see hold_staging) is removed
// with everything in it; a link is never followed. Failures are ignored;
// answers how many were removed.
std::size_t remove_stale_staging(const std::filesystem::path& dir,
                                 const std::function<bool(std::string_view)>& is_staging,
                                 std::int64_t now_ms);

// Takes an exclusive flock on a staging folder or file for as long as the
// answer is kept open, so remove_stale_staging leaves it alone however long
// the operation runs. Answers -1 when the lock cannot be taken.
int hold_staging(const std::filesystem::path& path);

// `<8>-<4>-<4>-<4>-<12>` lower-case hexadecimal, as UUIDs are written.
bool is_hyphenated_uuid(std::string_view text);

// A capture's item folder while it is built, ".kavix-" + its 13-character
// id, or a collected image's, ".kavix-local-" + a UUID; both in "images".
bool is_item_staging_name(std::string_view name);

// The item staging folders of the library at `root`.
std::size_t remove_stale_item_staging(const std::filesystem::path& root, std::int64_t now_ms);

}  // namespace kavix::library
