#pragma once

// File steps shared by the thumbnail and preview caches.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavix::media {

// "<file id>.<process id>.<n>.tmp": unique per writer, so two jobs for one
// target never write into the same file.
std::string cache_temp_name(std::string_view file_id, uint64_t n);

// Writes the parts in order to `temp` (created or truncated) and renames it
// over `target`. On any failure the temporary file is removed (that removal
// may fail too) and false is returned; nothing reaches the caller's answer.
bool store_cache_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                      std::initializer_list<std::string_view> parts);

}  // namespace kavix::media
