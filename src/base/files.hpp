#pragma once

// The one way the program opens a file it reads. A library folder is outside
// input: any name in it can be a FIFO (an open that blocks for ever), a
// device (endless bytes) or a huge file. The open never blocks, anything
// that is not a regular file is refused, and whole reads have a size cap.
//
// Errors are the bare cause ("不是普通文件", "文件超过读取上限 N 字节", or the
// system's text); callers wrap them with the path, e.g. `cannot_read(e, path)`.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace kavix {

inline constexpr std::string_view kNotRegularFile = "不是普通文件";

// Cap on a library JSON file (root metadata, tags, an item's metadata): far
// above any real one, far below what a link to /dev/zero would eat.
inline constexpr std::uint64_t kMaxLibraryJsonBytes = std::uint64_t{256} << 20;

// Opens `path` read-only (following symlinks) and checks it is a regular
// file; `st`, when given, receives its status.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat* st = nullptr);
// The same relative to a directory descriptor.
Result<UniqueFd> open_regular_file_at(int dir_fd, const char* name, struct stat* st = nullptr);

// The error for a file over `max_bytes`.
Error file_too_large(std::uint64_t max_bytes);

// The whole of a regular file of at most `max_bytes`.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// Reads an opened file from its current offset (its start, for a file just
// opened) to its end into `buf` (kept as scratch room); answers the length read.
Result<std::size_t> read_opened_file(int fd, std::string& buf, std::uint64_t max_bytes);

}  // namespace kavix
