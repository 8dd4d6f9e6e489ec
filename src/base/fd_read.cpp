/*
 * Reads a descriptor to its end into a buffer that doubles, retrying on EINTR.
 */
#include "base/fd_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/file_error.hpp"

namespace kavix {

Result<std::size_t> read_to_end(int fd, std::string& buf, std::uint64_t max) {
  if (buf.empty()) buf.resize(4096);
  // max + 1 would wrap to 0 at UINT64_MAX.
  const std::uint64_t cap = max == UINT64_MAX ? max : max + 1;
  std::size_t len = 0;
  for (;;) {
    if (len == buf.size()) {
      if (len > max) break;
      // Example: max 10 and a full 8-byte buffer grows to min(11, 16) = 11; when those 11 bytes
      // fill, the check above ends the read.
      buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(len) * 2)));
    }
    const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  return len;
}

}  // namespace kavix
