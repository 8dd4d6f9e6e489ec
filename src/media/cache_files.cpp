/*
 * Reads and writes cache files that start with an 8-byte stamp of their original. source_stamp
 * derives the stamp from the original's path, modification time and size. read_stamped_cache_file
 * accepts a file only when its first eight bytes equal stamp_bytes of the expected stamp, and
 * returns the rest. store_cache_file writes to a temporary named by cache_temp_name and renames it
 * over the target, so a reader sees either the old file or the complete new one.
 */
#include "media/cache_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "library/path_hash.hpp"

namespace kavix::media {

Result<std::uint64_t> source_stamp(const std::filesystem::path& original) {
  struct stat st {};
  if (::stat(original.c_str(), &st) != 0) return std::unexpected(cannot_read(errno_error(errno), original));
  const std::uint64_t modified = library::windows_file_time(static_cast<int64_t>(st.st_mtim.tv_sec),
                                                            static_cast<uint32_t>(st.st_mtim.tv_nsec));
  return library::scaled_preview_stamp(original.native(), modified, static_cast<std::uint64_t>(st.st_size));
}

std::string stamp_bytes(std::uint64_t stamp) {
  std::string out(8, '\0');
  // Byte i holds bits 8i to 8i + 7, lowest first: 0x0102 is written as 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((stamp >> (8 * i)) & 0xFF);
  return out;
}

std::optional<std::string> read_stamped_cache_file(const std::filesystem::path& file, std::uint64_t stamp,
                                                   std::uint64_t body_limit) {
  auto fd = open_regular_file(file);
  if (!fd) return std::nullopt;
  std::string bytes;
  // The cap is the body limit plus the eight stamp bytes; anything shorter than a stamp is no
  // cache file.
  auto len = read_opened_file(fd->get(), bytes, body_limit + 8);
  if (!len || *len < 8) return std::nullopt;
  bytes.resize(*len);
  if (bytes.compare(0, 8, stamp_bytes(stamp)) != 0) return std::nullopt;
  bytes.erase(0, 8);
  return bytes;
}

std::string cache_temp_name(std::string_view file_id, uint64_t n) {
  std::string out(file_id);
  out += '.';
  // The process id keeps processes apart, and `n` keeps the writers of one process apart.
  out += std::to_string(static_cast<long long>(::getpid()));
  out += '.';
  out += std::to_string(n);
  out += ".tmp";
  return out;
}

bool store_cache_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                      std::initializer_list<std::string_view> parts,
                      const std::optional<CacheAttribute>& attribute) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    ::unlink(temp.c_str());
    return false;
  }
  bool ok = true;
  for (std::string_view part : parts) {
    if (!write_all(fd.get(), part)) {
      ok = false;
      break;
    }
  }
  // A file system without extended attributes still gets the file; without
  // the attribute its reader falls back to comparing modification times.
  if (ok && attribute)
    (void)::fsetxattr(fd.get(), attribute->name, attribute->value.data(), attribute->value.size(), 0);
  // A failed close counts as a failed store, so the temporary is not renamed into place.
  if (!fd.close()) ok = false;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace kavix::media
