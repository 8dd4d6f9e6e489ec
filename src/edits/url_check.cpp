/*
 * Decides whether a text is an absolute http or https address whose host parses. The scheme, the
 * slashes before the authority, the user info and the port are skipped or checked by hand. The
 * host then goes either to the bracketed IPv6 check or, for a domain, through percent-decoding,
 * UTS 46 mapping to ASCII with ICU and a forbidden-character scan. A domain whose last label is
 * numeric must also meet the IPv4 number rules.
 */
#include "edits/url_check.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "edits/file_names.hpp"

namespace kavix::edits {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Called only on hex digits. A letter maps through its lower case, so 'B' and 'b' both give 11.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// An IPv4 part: decimal, octal with a leading 0, or hexadecimal after 0x.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // 0x or 0X marks hex, and a leading 0 with more digits marks octal; a lone 0 is decimal zero.
  // Examples: "010" is 8, "08" is refused, and "0x" alone gives 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Saturates: anything this large is out of range for every part anyway.
  constexpr uint64_t kHuge = uint64_t{1} << 40;
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex_digit(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Once above 2^40 the value stays at 2^40 + 1, so it cannot overflow and still exceeds every
    // part limit, none of which is above 2^32.
    value = value > kHuge ? kHuge + 1 : value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
  }
  return value;
}

// There is always at least one part, and a trailing dot gives an empty last part, e.g. "a.b."
// splits into a, b and "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A single trailing empty label is ignored, so "1.2.3.4." ends in a number. The last label counts
// when it is all decimal digits or a 0x hex number: "0x" and "0x7f" count, "0xg" and "1a" do not.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

bool is_valid_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // At most four parts after a trailing dot is dropped. An empty part, as in "1..2", fails
  // ipv4_number and refuses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto n = ipv4_number(parts[i]);
    if (!n) return false;
    const bool last = i + 1 == parts.size();
    if (!last && *n > 255) return false;
    // The last part fills the bytes the earlier parts left. Example: "1.2.3" allows up to 65535 at
    // the end, and "1" alone allows up to 4294967295.
    if (last && *n >= (uint64_t{1} << (8 * (5 - parts.size())))) return false;
  }
  return true;
}

// Counts 16-bit pieces of up to four hex digits each, allowing one "::" and an ending dotted quad
// worth two pieces. Without "::", exactly eight pieces are needed: "::1" and "1::" pass, "1:2" and
// ":1" do not.
bool is_valid_ipv6(std::string_view s) {
  size_t p = 0;
  auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  int piece = 0;
  bool compressed = false;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compressed = true;
  }
  while (p < s.size()) {
    if (piece == 8) return false;
    if (s[p] == ':') {
      if (compressed) return false;
      ++p;
      ++piece;
      compressed = true;
      continue;
    }
    size_t length = 0;
    while (length < 4 && is_hex_digit(at(p))) {
      ++p;
      ++length;
    }
    // A dot means the group began a dotted quad, so the read rewinds and takes four decimal
    // numbers, each up to 255 and without leading zeros. The quad must end the address, and at
    // most six pieces may come before it.
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return false;
      p -= length;
      int numbers_seen = 0;
      while (p < s.size()) {
        if (numbers_seen > 0) {
          if (s[p] != '.' || numbers_seen >= 4) return false;
          ++p;
        }
        if (!is_ascii_digit(at(p))) return false;
        int value = -1;
        while (is_ascii_digit(at(p))) {
          const int digit = at(p) - '0';
          if (value == 0) return false;
          value = value < 0 ? digit : value * 10 + digit;
          if (value > 255) return false;
          ++p;
        }
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    // A colon must be followed by more text, so a trailing single colon is refused. A group that
    // ends anywhere but at a colon or the end is refused.
    if (at(p) == ':') {
      ++p;
      if (p >= s.size()) return false;
    } else if (p < s.size()) {
      return false;
    }
    ++piece;
  }
  return compressed || piece == 8;
}

bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// Only complete %XX triplets decode. A lone % or one followed by non-hex characters stays as
// written, and the decoded bytes are checked as UTF-8 afterwards.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The host of a special URL: an IPv6 literal in brackets, or a domain that
// maps to ASCII under the international domain name rules and is then either
// a valid IPv4 address or free of forbidden characters.
bool is_valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    return is_valid_ipv6(host.substr(1, host.size() - 2));
  }
  const std::string domain = percent_decode(host);
  if (!is_valid_utf8(domain)) return false;

  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) return false;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> owner(idna, &uidna_close);
  // The buffer is sized well above the input. An output that does not fit fails the status check
  // below and refuses the host.
  std::string ascii(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), ascii.data(),
                                             static_cast<int32_t>(ascii.size()), &info, &status);
  if (U_FAILURE(status) || len < 0) return false;
  ascii.resize(static_cast<size_t>(len));
  // Browsers check neither hyphen placement nor DNS lengths.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Every other reported error, such as a disallowed character or a bidi or joiner failure,
  // refuses.
  if ((info.errors & ~kIgnored) != 0) return false;
  if (ascii.empty()) return false;
  if (std::any_of(ascii.begin(), ascii.end(), is_forbidden_domain_code_point)) return false;
  if (ends_in_a_number(ascii)) return is_valid_ipv4(ascii);
  return true;
}

}  // namespace

bool is_full_http_url(std::string_view text) {
  if (text.empty() || has_control_character(text)) return false;

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  if (!is_ascii_alpha(text[0])) return false;
  size_t colon = 1;
  while (colon < text.size() && text[colon] != ':') {
    const char c = text[colon];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    ++colon;
  }
  // No colon at all means there is no scheme.
  if (colon == text.size()) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return false;

  // Web addresses tolerate any run of slashes or backslashes before the authority.
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // The authority ends at the first slash, backslash, ? or #, or at the end of the text. An empty
  // authority leaves an empty host, which is refused.
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));

  // User info up to the last @ is dropped, so "a@b@host" keeps only "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  // Host, then an optional port; a colon inside brackets belongs to the host.
  size_t host_end = 0;
  // Brackets only guard the colon search, so "[::1]:80" splits at the colon after the closing
  // bracket.
  bool in_brackets = false;
  for (; host_end < authority.size(); ++host_end) {
    const char c = authority[host_end];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) break;
  }
  const std::string_view host = authority.substr(0, host_end);
  // An empty port after the colon passes. A non-digit, or a value above 65535, refuses, checked
  // digit by digit so the sum never overflows.
  if (host_end < authority.size()) {
    const std::string_view port = authority.substr(host_end + 1);
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return false;
    uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return false;
    }
  }
  return is_valid_host(host);
}

}  // namespace kavix::edits
