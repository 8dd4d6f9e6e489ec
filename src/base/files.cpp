/*
 * Opens files with non-blocking flags and checks the opened descriptor with fstat, refusing
 * anything but a regular file; whole reads check the size before and after reading, as the file
 * can grow meanwhile.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_read.hpp"
#include "base/file_error.hpp"
#include "base/try.hpp"

namespace kavix {

namespace {

Result<UniqueFd> checked(int raw, struct stat* st) {
  if (raw < 0) return std::unexpected(errno_error(errno));
  UniqueFd fd(raw);
  struct stat local {};
  // Callers that pass no stat buffer still need one for the type check.
  struct stat& s = st ? *st : local;
  if (::fstat(fd.get(), &s) != 0) return std::unexpected(errno_error(errno));
  if (!S_ISREG(s.st_mode)) return fail(std::string(kNotRegularFile));
  // O_NONBLOCK stays: Linux ignores it for regular files, and clearing it
  // would cost two more calls per item of a scan.
  return fd;
}

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat* st) {
  return checked(::open(path.c_str(), kOpenFlags), st);
}

Result<UniqueFd> open_regular_file_at(int dir_fd, const char* name, struct stat* st) {
  return checked(::openat(dir_fd, name, kOpenFlags), st);
}

Error file_too_large(std::uint64_t max_bytes) {
  return Error("文件超过读取上限 " + std::to_string(max_bytes) + " 字节");
}

Result<std::size_t> read_opened_file(int fd, std::string& buf, std::uint64_t max_bytes) {
  struct stat st {};
  // A failed fstat skips the early check; the cap is still enforced after reading.
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected(file_too_large(max_bytes));
  }
  // A 100-byte file gets a 101-byte buffer: 100 bytes fill it partly and the next read returns 0,
  // with no regrowth.
  if (buf.empty() && st.st_size > 0) buf.resize(static_cast<std::size_t>(st.st_size) + 1);
  const auto len = KAVIX_TRY(read_to_end(fd, buf, max_bytes));
  // A file that grew past the cap while being read.
  if (len > max_bytes) return std::unexpected(file_too_large(max_bytes));
  return len;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  const auto fd = KAVIX_TRY(open_regular_file(path));
  std::string buf;
  // buf is cut to the length read, since read_to_end leaves spare room.
  buf.resize(KAVIX_TRY(read_opened_file(fd.get(), buf, max_bytes)));
  return buf;
}

}  // namespace kavix
