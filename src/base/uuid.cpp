/*
 * Builds random version-4 UUIDs from getrandom and formats them as lower-case hex, with or without
 * the 8-4-4-4-12 hyphens.
 */
#include "base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/file_error.hpp"

namespace kavix {
namespace {

std::string hex_digits(const Uuid& u, bool hyphens) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < u.bytes.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(hex[u.bytes[i] >> 4]);
    out.push_back(hex[u.bytes[i] & 15]);
  }
  return out;
}

}  // namespace

std::string Uuid::hyphenated() const { return hex_digits(*this, true); }
std::string Uuid::simple() const { return hex_digits(*this, false); }

Result<Uuid> random_uuid_v4() {
  Uuid u;
  size_t got = 0;
  while (got < u.bytes.size()) {
    // getrandom may return fewer bytes than asked or fail with EINTR, and both cases loop until
    // all bytes are filled. Any other error is returned.
    const ssize_t n = ::getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    got += static_cast<size_t>(n);
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10.
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace kavix
