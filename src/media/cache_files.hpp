#pragma once

// File steps shared by the thumbnail and preview caches: the stamp that ties
// a cached picture to the original it was made from, stamped reads, and
// stores through a unique temporary name and a rename.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavix::media {

// The stamp of the original as it is now: a hash of its path as given, the
// Windows file time of its modification and its size. Any change of the
// three (an older copy put in place included) gives another stamp.
Result<std::uint64_t> source_stamp(const std::filesystem::path& original);

// The stamp as the first 8 bytes of a cache file (little-endian).
std::string stamp_bytes(std::uint64_t stamp);

// The body after the stamp when `file` starts with `stamp` and the body is at
// most `body_limit` bytes; nothing on any failure, a missing file included.
std::optional<std::string> read_stamped_cache_file(const std::filesystem::path& file, std::uint64_t stamp,
                                                   std::uint64_t body_limit);

// "<file id>.<process id>.<n>.tmp": unique per writer, so two jobs for one
// target never write into the same file.
std::string cache_temp_name(std::string_view file_id, uint64_t n);

// An extended attribute given to a cache file before it is renamed into place.
struct CacheAttribute {
  const char* name;
  std::string value;
};

// Writes the parts in order to `temp` (created or truncated), sets the
// attribute when one is given and the file system takes it, and renames it
// over `target`. On any other failure the temporary file is removed (that
// removal may fail too) and false is returned; nothing reaches the caller's
// answer.
bool store_cache_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                      std::initializer_list<std::string_view> parts,
                      const std::optional<CacheAttribute>& attribute = std::nullopt);

}  // namespace kavix::media
