/*
 * Closes and writes through raw descriptors, reporting failures as errno_error values.
 */
#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/file_error.hpp"

namespace kavix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> UniqueFd::close() {
  // The owner is emptied first, so a failed close is never retried by the destructor.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno_error(errno));
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    // After a short write the loop sends the remaining bytes.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kavix
