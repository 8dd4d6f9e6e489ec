#include "platform/ascii_json.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kavix::platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// One character at `p`: its code point (U+FFFD for bytes that are not UTF-8)
// and how many bytes it takes.
struct Decoded {
  std::uint32_t code;
  std::size_t length;
};

// Lead bytes C0, C1 and F5 and above, lone continuation bytes, cut-off sequences, overlong forms
// (code below `min`), surrogates and values past U+10FFFF all give U+FFFD of length 1, so the next
// byte is tried as a fresh start.
Decoded decode(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  std::size_t n = 0;
  std::uint32_t code = 0;
  std::uint32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, code = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, code = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, code = b & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (static_cast<std::size_t>(end - p) < n) return {0xFFFD, 1};
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
  return {code, n};
}

// A code point above U+FFFF becomes a surrogate pair, two six-byte escapes.
std::size_t escaped_size(std::uint32_t code) { return code > 0xFFFF ? 12 : 6; }

char* put_unit(char* out, std::uint32_t unit) {
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHex[(unit >> 12) & 0xF];
  out[3] = kHex[(unit >> 8) & 0xF];
  out[4] = kHex[(unit >> 4) & 0xF];
  out[5] = kHex[unit & 0xF];
  return out + 6;
}

// Pieces start at a byte that begins a character (or, in a run of stray
// continuation bytes, past the longest character that could own them).
std::vector<std::size_t> piece_starts(std::string_view json, std::size_t pieces) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < pieces; ++k) {
    // The max keeps starts ascending when an earlier one was pushed forward. At most four
    // continuation bytes are skipped, more than one character can own, so a longer stray run is
    // cut where each byte decodes alone anyway.
    const std::size_t base = std::max(starts.back(), json.size() / pieces * k);
    std::size_t at = base;
    while (at < json.size() && at < base + 4 && (static_cast<unsigned char>(json[at]) & 0xC0) == 0x80) ++at;
    starts.push_back(at);
  }
  starts.push_back(json.size());
  return starts;
}

}  // namespace

std::size_t ascii_json_size(std::string_view json) {
  const auto* p = reinterpret_cast<const unsigned char*>(json.data());
  const auto* end = p + json.size();
  std::size_t size = 0;
  while (p < end) {
    const auto* run = p;
    while (p < end && *p < 0x80) ++p;
    size += static_cast<std::size_t>(p - run);
    if (p == end) break;
    const Decoded d = decode(p, end);
    size += escaped_size(d.code);
    p += d.length;
  }
  return size;
}

void write_ascii_json(std::string_view json, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(json.data());
  const auto* end = p + json.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && *p < 0x80) ++p;
    out = std::copy(run, p, out);
    if (p == end) break;
    const Decoded d = decode(p, end);
    if (d.code > 0xFFFF) {
      const std::uint32_t v = d.code - 0x10000;
      out = put_unit(out, 0xD800 + (v >> 10));
      out = put_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      out = put_unit(out, d.code);
    }
    p += d.length;
  }
}

bool write_ascii_json_parallel(std::string_view json, const std::function<char*(std::size_t)>& allocate) {
  // Below a few MB one thread is as quick as starting others.
  constexpr std::size_t kPieceBytes = 4 << 20;
  // hardware_concurrency may answer 0, hence the floor of 1.
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  // One piece per 4 MiB, at least one and at most one per thread: 20 MiB on 8 threads gives 5
  // pieces, 3 MiB gives 1.
  const std::size_t pieces = std::clamp<std::size_t>(json.size() / kPieceBytes, 1, threads);
  const auto starts = piece_starts(json, pieces);
  const auto piece = [&](std::size_t k) { return json.substr(starts[k], starts[k + 1] - starts[k]); };
  std::vector<std::size_t> offsets(pieces + 1);
  {
    std::vector<std::jthread> workers;
    for (std::size_t k = 0; k < pieces; ++k) workers.emplace_back([&, k] { offsets[k + 1] = ascii_json_size(piece(k)); });
  }
  // Running sums: offsets[k] becomes where piece k starts in the output and offsets[pieces] the
  // total length.
  for (std::size_t k = 0; k < pieces; ++k) offsets[k + 1] += offsets[k];
  char* out = allocate(offsets[pieces]);
  if (out == nullptr) return false;
  std::vector<std::jthread> workers;
  // These workers join when `workers` is destroyed on return, so the buffer is full before the
  // caller sees true.
  for (std::size_t k = 0; k < pieces; ++k) workers.emplace_back([&, k] { write_ascii_json(piece(k), out + offsets[k]); });
  return true;
}

}  // namespace kavix::platform
