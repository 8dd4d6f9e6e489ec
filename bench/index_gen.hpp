/*
 * Builds one JSON text in memory from a single Rng created per call. generate_index writes the
 * root object and each entry's folder and file names from item_id, then hands the same Rng to
 * append_item_meta and append_stamp, which draw from it in turn. Every field comes from that one
 * stream, so inserting, removing or reordering a draw shifts every value written after it.
 */
#pragma once

// Deterministic generator of index-shaped files: a root object with "items",
// each entry holding realistic item metadata (Chinese names and notes, tags,
// folders, palettes, times) and the change stamps of its folder.

#include <cstdint>
#include <string>

namespace kavix::bench {

// A 64-bit shift-and-xor generator. A zero seed becomes 1 because a zero state stays zero under
// shifts and xors, so next would return 0 forever.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // The result lies in 0 to n-1, so n must be nonzero; for example, below(20) picks one of the 20
  // entries of kWords.
  uint64_t below(uint64_t n) { return next() % n; }

 private:
  uint64_t s_;
};

// Code elsewhere indexes these arrays with below(20) and below(8), so those counts must match the
// array lengths.
inline const char* const kWords[] = {"山水", "人物", "插画", "概念设计", "海报", "角色", "场景", "纹理", "配色", "排版",
                                     "建筑", "室内", "产品", "摄影", "夜景", "森林", "城市", "复古", "极简", "赛博朋克"};
inline const char* const kAscii[] = {"reference", "mood", "sketch", "final", "draft", "ui", "icon", "logo"};

// Returns "L" plus 12 hex digits, 13 characters in all. Each digit is the low four bits of n
// before a multiply-add and shift-xor mix, so n = 0 gives an id starting "L0". It draws nothing
// from the Rng, so an entry's dir, original and id all agree, and a folder id made from
// item_id(below(50)) names one of items 0 to 49.
inline std::string item_id(uint64_t n) {
  static const char hex[] = "0123456789ABCDEF";
  std::string id = "L";
  for (int i = 0; i < 12; ++i) {
    id.push_back(hex[n & 15]);
    n = n * 6364136223846793005ULL + 1442695040888963407ULL;
    n ^= n >> 29;
  }
  return id;
}

// Writes the directory stamp with len 0 and the metadata stamp with len 900 to 1499. Created
// seconds are the modified seconds minus 0 to 999, so never later, and nanos are multiples of 100
// below 1,000,000,000.
inline void append_stamp(std::string& out, Rng& r) {
  auto file = [&](uint64_t len) {
    const uint64_t secs = 1600000000 + r.below(100000000);
    out += "{\"modified\":{\"secs_since_epoch\":" + std::to_string(secs) +
           ",\"nanos_since_epoch\":" + std::to_string(r.below(10000000) * 100) +
           "},\"created\":{\"secs_since_epoch\":" + std::to_string(secs - r.below(1000)) +
           ",\"nanos_since_epoch\":" + std::to_string(r.below(10000000) * 100) + "},\"len\":" + std::to_string(len) +
           "}";
  };
  out += "{\"directory\":";
  file(0);
  out += ",\"metadata\":";
  file(900 + r.below(600));
  out += "}";
}

inline void append_item_meta(std::string& out, Rng& r, uint64_t n) {
  const std::string id = item_id(n);
  auto words = [&](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += kWords[r.below(20)];
    return s;
  };
  out += "{\"id\":\"" + id + "\",\"name\":\"" + words(2) + "_" + kAscii[r.below(8)] + "_" + std::to_string(n) +
         "\",\"ext\":\"" + (r.below(4) == 0 ? "png" : "jpg") + "\",\"size\":" + std::to_string(100000 + r.below(9000000)) +
         ",\"width\":" + std::to_string(800 + r.below(4000)) + ",\"height\":" + std::to_string(600 + r.below(3000)) +
         ",\"tags\":[";
  // Two to seven tags, and one in three of them is a word/word path.
  const int ntags = 2 + static_cast<int>(r.below(6));
  for (int i = 0; i < ntags; ++i) out += (i ? ",\"" : "\"") + words(1) + (r.below(3) == 0 ? "/" + words(1) : "") + "\"";
  out += "],\"folders\":[";
  // Zero to two folders, so the array may be empty.
  const int nf = static_cast<int>(r.below(3));
  for (int i = 0; i < nf; ++i) out += (i ? ",\"" : "\"") + item_id(r.below(50)) + "\"";
  out += "],\"isDeleted\":" + std::string(r.below(50) == 0 ? "true" : "false") +
         ",\"url\":\"https://images.example.org/gallery/" + std::to_string(r.next() % 1000000) +
         "/photo.jpg?w=2048&q=80\",\"annotation\":\"" + (r.below(2) ? words(8) + "，" + words(6) + "。" : "") +
         "\",\"modificationTime\":" + std::to_string(1600000000000 + r.below(100000000000)) +
         ",\"lastModified\":" + std::to_string(1600000000000 + r.below(100000000000)) + ",\"palettes\":[";
  // Five to nine palette entries. Each ratio is two integers joined by a dot, so draws of 3 and 5
  // give "3.5".
  const int np = 5 + static_cast<int>(r.below(5));
  for (int i = 0; i < np; ++i) {
    out += (i ? "," : "");
    out += "{\"color\":[" + std::to_string(r.below(256)) + "," + std::to_string(r.below(256)) + "," +
           std::to_string(r.below(256)) + "],\"ratio\":" + std::to_string(r.below(100)) + "." +
           std::to_string(r.below(100)) + "}";
  }
  out += "],\"btime\":" + std::to_string(1600000000000 + r.below(100000000000)) +
         ",\"mtime\":" + std::to_string(1600000000000 + r.below(100000000000));
  // The star and noThumbnail keys appear only on some entries, so the set of keys varies from
  // entry to entry.
  if (r.below(3) == 0) out += ",\"star\":" + std::to_string(r.below(6));
  if (r.below(4) == 0) out += ",\"noThumbnail\":false";
  out += "}";
}

// The whole index text for `count` items.
inline std::string generate_index(uint64_t count, uint64_t seed = 42) {
  Rng r(seed);
  std::string out = "{\"version\":1,\"root\":\"/home/user/素材/设计参考.library\",\"items\":[";
  // The reserve is only a per-entry size estimate; a longer text still grows past it.
  out.reserve(count * 1300);
  for (uint64_t n = 0; n < count; ++n) {
    if (n) out += ',';
    const std::string id = item_id(n);
    out += "{\"dir\":\"" + id + ".info\",\"original\":\"" + id + ".jpg\",\"metadata\":";
    append_item_meta(out, r, n);
    out += ",\"stamp\":";
    append_stamp(out, r);
    out += "}";
  }
  out += "]}";
  return out;
}

}  // namespace kavix::bench
