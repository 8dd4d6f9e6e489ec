/*
 * Writes one prefixed line to stderr, retrying EINTR and short writes; other failures drop the
 * rest of the line silently.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kavix {

void log_line(std::string_view text) {
  std::string line;
  // 9 bytes: the 8-byte prefix and the line feed.
  line.reserve(text.size() + 9);
  line.append("[kavix] ").append(text).push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kavix
