#pragma once

// Leftovers of writers that were killed mid-write: temporary files named by
// their writer's suffix (".kavix-tmp" next to a library JSON file, ".tmp" in
// the index folder). One whose last change is an hour old belongs to no live
// writer, as every write finishes in far less, so it may go.

#include <cstdint>
#include <filesystem>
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

}  // namespace kavix::library
