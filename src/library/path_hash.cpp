/*
 * Computes a 64-bit SipHash-style hash fed piece by piece, and derives cache file names, folder
 * names and stamps from it. PathHasher holds pending bytes in tail_ until eight are gathered, then
 * mixes each little-endian word in with one round. finish() folds the byte count and the leftover
 * bytes into a last word and runs three more rounds on copies, so the hasher's own state is left
 * unchanged. Every write_* helper ends in write_bytes. Each free function builds a fresh hasher,
 * feeds its inputs in a fixed order and returns the result, most as 16 hex digits.
 */
#include "library/path_hash.hpp"

#include <bit>

namespace kavix::library {
namespace {

// Builds the word from p[7] down to p[0], so p[0] is the lowest byte on any host; bytes 01 00 00
// 00 00 00 00 00 give 1.
inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

// Keys are 0, so the state starts as the bare constants.
PathHasher::PathHasher()
    : v0_(0x736f6d6570736575ULL), v1_(0x646f72616e646f6dULL), v2_(0x6c7967656e657261ULL), v3_(0x7465646279746573ULL) {}

void PathHasher::compress(uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void PathHasher::write_bytes(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  length_ += n;
  // Tops up a partly filled tail first, so words stay aligned to the whole stream: a tail holding
  // 5 bytes takes 3 more and is compressed, and later full words come straight from the input.
  while (ntail_ != 0 && n != 0) {
    tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
    --n;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; n >= 8; p += 8, n -= 8) compress(load_le64(p));
  for (; n != 0; --n) tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_++);
}

void PathHasher::write_u8(uint8_t v) {
  const char c = static_cast<char>(v);
  write_bytes(std::string_view(&c, 1));
}

void PathHasher::write_u64(uint64_t v) {
  char buf[8];
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(v >> (8 * i));
  write_bytes(std::string_view(buf, 8));
}

void PathHasher::write_text(std::string_view text) {
  write_bytes(text);
  write_u8(0xFF);
}

void PathHasher::write_len_bytes(std::string_view bytes) {
  write_u64(bytes.size());
  write_bytes(bytes);
}

void PathHasher::write_path(std::string_view path) {
  uint64_t count = 0;
  size_t start = 0;
  // Uses <= so a piece after a trailing "/" is still visited; an empty path yields one empty
  // piece, is skipped, and feeds only a count of 0.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // A "." is dropped only after a separator: one that begins a relative
    // path is fed like any other component.
    if (!part.empty() && (part != "." || start == 0)) {
      write_bytes(part);
      // Components are fed with nothing between them, so "a/bc" and "ab/c" feed the same bytes;
      // the rotation tells them apart: 0x9000000000000000 versus 0x6000000000000000.
      count = std::rotr(count + part.size(), 2);
    }
    start = end + 1;
  }
  write_u64(count);
}

uint64_t PathHasher::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Only the low 8 bits of the length survive the shift; the tail holds at most 7 bytes and fits
  // beneath them.
  const uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t path_hash(std::string_view path) {
  PathHasher h;
  h.write_path(path);
  return h.finish();
}

std::string hash_hex(uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit leftwards, 4 bits at a time: 0xab gives "00000000000000ab".
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<size_t>(i)] = kDigits[hash & 0xF];
  return out;
}

uint64_t windows_file_time(int64_t secs_since_unix_epoch, uint32_t nanos) {
  // Seconds from 1601-01-01 to 1970-01-01.
  constexpr uint64_t kEpochDelta = 11644473600;
  // Unsigned, so a nonsense time wraps instead of overflowing.
  return (static_cast<uint64_t>(secs_since_unix_epoch) + kEpochDelta) * 10'000'000 + nanos / 100;
}

std::string index_file_name(std::string_view canonical_root) {
  return hash_hex(path_hash(canonical_root)) + ".json";
}

std::string library_media_folder_name(std::string_view root) { return hash_hex(path_hash(root)); }

std::string viewer_media_folder_name(std::string_view image_path) {
  return "local-" + hash_hex(path_hash(image_path));
}

uint64_t scaled_preview_stamp(std::string_view original_path, uint64_t modified_file_time, uint64_t size) {
  PathHasher h;
  h.write_path(original_path);
  h.write_u64(modified_file_time);
  h.write_u64(size);
  return h.finish();
}

std::string mesh_cache_file_name(std::string_view model_path, uint64_t size, uint64_t modified_file_time) {
  PathHasher h;
  // The fixed prefix, ended by 0xFF, makes these fed bytes differ from those of a bare path hash
  // of the same model.
  h.write_text("kavix-mesh-v1");
  h.write_path(model_path);
  h.write_u64(size);
  h.write_u64(modified_file_time);
  return hash_hex(h.finish()) + ".mesh";
}

}  // namespace kavix::library
