/*
 * Validates, repairs and trims UTF-8 held in byte strings. One well-formedness test,
 * sequence_length, backs both the validator and the display copy, so the two agree on which bytes
 * are ill-formed. append_utf8 goes the other way, from a code point to bytes. The white-space
 * helpers match encoded bytes directly instead of decoding them, and trimming from the back reuses
 * the front test on short suffixes.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kavix {
namespace {

// Length of the well-formed sequence starting at p (0 when ill-formed), per the
// table of well-formed byte sequences in the Unicode standard.
inline size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  // Precondition: p < end. C0, C1, F5..FF and lone continuation bytes fall through to 0. The
  // narrowed second-byte ranges exclude overlongs (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4). Example: ED A0 80 fails because A0 is above 9F.
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  const size_t avail = static_cast<size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return (avail >= 2 && cont(p[1])) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return (p[1] >= lo && p[1] <= hi && cont(p[2])) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return (p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
    // ASCII runs are the common case: test eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // A byte with its top bit set makes the word nonzero, and checking then goes byte by byte
      // from the start of that word. memcpy reads the eight bytes without alignment or aliasing
      // concerns.
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t n = sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string to_display_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
    const size_t n = sequence_length(p, end);
    // Only the first byte of a bad sequence is consumed, so scanning resumes at the next byte.
    // Example: a truncated E2 82 at the end yields two replacements, one per byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // There is no range check, so surrogates or values above U+10FFFF are encoded as given. Example:
  // U+00E9 gives C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t white_space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;  // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

namespace {
size_t white_space_at_back(std::string_view s) {
  // Tries suffixes of one, two and three bytes and takes one only when the front test consumes it
  // whole. Continuation bytes are never ASCII, so a one-byte match cannot be the tail of a longer
  // character.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (white_space_at_front(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}
}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (size_t n = white_space_at_front(text)) text.remove_prefix(n);
  while (size_t n = white_space_at_back(text)) text.remove_suffix(n);
  return text;
}

}  // namespace kavix
