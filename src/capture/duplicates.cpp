/*
 * Finds an existing library item that duplicates a new capture in one of three ways: a
 * byte-identical file of the same size, a colour fingerprint close to the new one, or the same
 * normalized source URL. find_similar_capture makes one pass over the items. It collects same-size
 * files, a stored-fingerprint match and up to 32 thumbnails to fingerprint later. The
 * find_identical_* functions compare bytes first and fall back to the similar match.
 * merge_duplicate_item carries an old item's user data into the record that replaces it.
 */
#include "capture/duplicates.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "capture/fetch.hpp"
#include "media/raster/raster.hpp"

namespace kavix::capture {

namespace {

// Caps how many thumbnails one search may decode; items past the cap are not considered by
// thumbnail.
constexpr size_t kMaxThumbnailCandidates = 32;
constexpr size_t kCompareChunk = 32 * 1024;
// Thumbnails over these limits in bytes, pixels per side or decode memory are skipped rather than
// decoded.
constexpr uint64_t kMaxThumbnailFile = 4ull * 1024 * 1024;
constexpr uint32_t kMaxThumbnailSide = 2048;
constexpr uint64_t kThumbnailDecodeMemory = 20ull * 1024 * 1024;

bool is_live(const library::ItemRecord& item) {
  // Deleted items, items whose ext is url and items without a file never count as duplicates.
  return !item.meta.isDeleted && item.meta.ext != "url" && item.filePath.has_value();
}

// Tent-filter weights of one axis: for each of 8 targets, (source index, weight).
std::vector<std::vector<std::pair<uint32_t, double>>> tent_weights(uint32_t src) {
  // Each of the 8 targets averages source samples within support of its center, weighted linearly
  // down to 0 at the edge, and the weights are normalized to sum to 1. Example: with src 16, scale
  // and support are both 2. Target 0 centers at 0.5 and takes samples 0, 1 and 2 with weights
  // 0.75, 0.75 and 0.25 before dividing by 1.75.
  std::vector<std::vector<std::pair<uint32_t, double>>> out(8);
  const double scale = static_cast<double>(src) / 8.0;
  const double support = std::max(1.0, scale);
  for (uint32_t i = 0; i < 8; ++i) {
    const double center = (i + 0.5) * scale - 0.5;
    const auto lo = static_cast<int64_t>(std::floor(center - support));
    const auto hi = static_cast<int64_t>(std::ceil(center + support));
    double total = 0;
    for (int64_t s = std::max<int64_t>(0, lo); s <= std::min<int64_t>(src - 1, hi); ++s) {
      const double w = 1.0 - std::abs(static_cast<double>(s) - center) / support;
      if (w <= 0) continue;
      out[i].emplace_back(static_cast<uint32_t>(s), w);
      total += w;
    }
    // Gives every target at least one sample: the nearest source index with full weight.
    if (out[i].empty()) {
      out[i].emplace_back(static_cast<uint32_t>(std::clamp<int64_t>(std::llround(center), 0, src - 1)), 1.0);
      total = 1.0;
    }
    for (auto& [s, w] : out[i]) w /= total;
  }
  return out;
}

std::optional<Conflict> compare_chunks(const CaptureCandidate& candidate, int new_fd, std::string_view bytes,
                                       uint64_t length) {
  struct stat st{};
  auto file = open_regular_file(candidate.path, &st);
  // A candidate that cannot be opened, or whose size differs from the new length, is simply no
  // match.
  if (!file || static_cast<uint64_t>(st.st_size) != length) return std::nullopt;
  std::string a(kCompareChunk, '\0');
  std::string b(new_fd >= 0 ? kCompareChunk : 0, '\0');
  for (uint64_t offset = 0; offset < length; offset += kCompareChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kCompareChunk, length - offset));
    // A short or failed read on either side counts as a difference.
    if (::pread(file->get(), a.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) return std::nullopt;
    std::string_view other;
    if (new_fd >= 0) {
      if (::pread(new_fd, b.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) return std::nullopt;
      other = std::string_view(b.data(), n);
    } else {
      other = bytes.substr(offset, n);
    }
    if (std::string_view(a.data(), n) != other) return std::nullopt;
  }
  return candidate.conflict;
}

std::optional<Conflict> find_similar_candidate_file(DuplicateCandidates& candidates,
                                                    const std::optional<Fingerprint>& fingerprint) {
  // A stored-fingerprint match wins without decoding anything; otherwise thumbnails are decoded in
  // candidate order and the first close one is returned.
  if (candidates.similar) return candidates.similar;
  if (!fingerprint) return std::nullopt;
  for (const auto& candidate : candidates.thumbnail_candidates) {
    auto other = fingerprint_library_file(candidate.path);
    if (other && fingerprints_close(*fingerprint, *other)) return candidate.conflict;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Fingerprint> capture_fingerprint(const platform::DecodedImage& image) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  // The image is converted to 3-byte RGB first, so the output is 8 by 8 cells of red, green and
  // blue in row order, 192 bytes in all.
  const platform::DecodedImage rgb = platform::convert_pixels(image, platform::PixelType::Rgb8);
  const auto xs = tent_weights(rgb.width);
  const auto ys = tent_weights(rgb.height);
  Fingerprint out{};
  int lo = 255;
  int hi = 0;
  for (uint32_t oy = 0; oy < 8; ++oy) {
    for (uint32_t ox = 0; ox < 8; ++ox) {
      double acc[3] = {0, 0, 0};
      for (const auto& [sy, wy] : ys[oy]) {
        const uint8_t* row = rgb.pixels.data() + size_t{sy} * rgb.row_bytes();
        for (const auto& [sx, wx] : xs[ox]) {
          for (int c = 0; c < 3; ++c) acc[c] += wx * wy * row[size_t{sx} * 3 + static_cast<size_t>(c)];
        }
      }
      int sum = 0;
      for (int c = 0; c < 3; ++c) {
        const auto v = static_cast<uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        out[(oy * 8 + ox) * 3 + static_cast<uint32_t>(c)] = v;
        sum += v;
      }
      lo = std::min(lo, sum / 3);
      hi = std::max(hi, sum / 3);
    }
  }
  // Images whose per-cell mean brightness spans 23 or less get no fingerprint, so near-flat
  // pictures never match as similar.
  if (hi - lo <= 23) return std::nullopt;
  return out;
}

std::string fingerprint_hex(const Fingerprint& fingerprint) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(fingerprint.size() * 2);
  for (uint8_t b : fingerprint) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<uint8_t> parse_hex_byte(std::string_view pair) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (pair.size() != 2) return std::nullopt;
  // A '+' followed by one hex digit gives that digit's value; otherwise both characters must be
  // hex digits, in either case.
  if (pair[0] == '+') {
    const int d = digit(pair[1]);
    return d < 0 ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(d));
  }
  const int a = digit(pair[0]);
  const int b = digit(pair[1]);
  if (a < 0 || b < 0) return std::nullopt;
  return static_cast<uint8_t>(a * 16 + b);
}

std::optional<Fingerprint> stored_fingerprint(const records::ItemMeta& meta) {
  const json::Value* v = meta.extra().find(kFingerprintKey);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string& text = v->as_string();
  // Two hex digits per byte. A wrong length or any bad pair discards the whole value, and the item
  // is then tried by thumbnail instead.
  if (text.size() != 384) return std::nullopt;
  Fingerprint out{};
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = parse_hex_byte(std::string_view(text).substr(i * 2, 2));
    if (!b) return std::nullopt;
    out[i] = *b;
  }
  return out;
}

bool fingerprints_close(const Fingerprint& a, const Fingerprint& b) {
  unsigned sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int{a[i]} - int{b[i]});
    // Each byte may differ by at most 12, and the total by at most 576. Example: all 192 bytes off
    // by 3 sum to 576 and pass, while all off by 4 sum to 768 and fail.
    if (d > 12) return false;
    sum += static_cast<unsigned>(d);
  }
  return sum <= 576;
}

bool aspect_matches(uint64_t w, uint64_t h, uint64_t new_w, uint64_t new_h) {
  // Cross-multiplies to compare the two ratios without division and allows a difference of up to
  // one fiftieth of the larger product. Example: 1000x500 against 1010x500 gives 500000 and
  // 505000, a gap of 5000 within 10100, so they match.
  const uint64_t a = w * new_h;
  const uint64_t b = h * new_w;
  if (a == 0 || b == 0) return false;
  const uint64_t diff = a > b ? a - b : b - a;
  return diff <= (std::max(a, b) / 2) / 25;
}

DuplicateCandidates find_similar_capture(const library::LibraryState& state, uint64_t size, uint32_t width,
                                         uint32_t height, const std::optional<Fingerprint>& fingerprint) {
  DuplicateCandidates out;
  // Walks from the last item to the first, so the similar match kept is the one nearest the end of
  // items.
  for (auto it = state.items.rbegin(); it != state.items.rend(); ++it) {
    const library::ItemRecord& item = **it;
    if (!is_live(item)) continue;
    const Conflict bytes{item.meta.id, item.meta.name, "bytes"};
    if (item.meta.size == size) out.same_size.push_back({bytes, *item.filePath});
    if (!fingerprint || !aspect_matches(item.meta.width, item.meta.height, width, height)) continue;
    // An item with a stored fingerprint is decided by it alone and never becomes a thumbnail
    // candidate.
    if (auto stored = stored_fingerprint(item.meta)) {
      if (!out.similar && fingerprints_close(*stored, *fingerprint))
        out.similar = Conflict{item.meta.id, item.meta.name, "similar"};
      continue;
    }
    if (out.thumbnail_candidates.size() >= kMaxThumbnailCandidates || item.meta.noThumbnail == true) continue;
    const std::filesystem::path main(*item.filePath);
    const std::string stem = main.stem().string();
    if (!is_valid_utf8(stem)) continue;
    // The path follows the <stem>_thumbnail.png name that collecting writes beside the main file;
    // stems that are not valid UTF-8 are skipped.
    out.thumbnail_candidates.push_back(
        {Conflict{item.meta.id, item.meta.name, "similar"}, item.infoDir + "/" + stem + "_thumbnail.png"});
  }
  return out;
}

std::optional<Conflict> find_identical_capture_file(DuplicateCandidates candidates, std::string_view bytes,
                                                    const std::optional<Fingerprint>& fingerprint) {
  for (const auto& candidate : candidates.same_size) {
    // The new bytes are in memory, so -1 tells compare_chunks to use them instead of a file.
    if (auto hit = compare_chunks(candidate, -1, bytes, bytes.size())) return hit;
  }
  return find_similar_candidate_file(candidates, fingerprint);
}

std::optional<Conflict> find_identical_local_file(DuplicateCandidates candidates, const std::filesystem::path& file,
                                                  const std::optional<Fingerprint>& fingerprint) {
  for (const auto& candidate : candidates.same_size) {
    struct stat st{};
    // The new file is reopened for each candidate, and its current size is the length compared; a
    // failed open skips that candidate.
    auto opened = open_regular_file(file, &st);
    if (!opened) continue;
    if (auto hit = compare_chunks(candidate, opened->get(), {}, static_cast<uint64_t>(st.st_size))) return hit;
  }
  return find_similar_candidate_file(candidates, fingerprint);
}

std::optional<Fingerprint> fingerprint_library_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  // Size and dimensions are checked before any decode, and the decode itself is also bounded in
  // memory.
  if (ec || length > kMaxThumbnailFile) return std::nullopt;
  auto size = media::read_image_dimensions(path);
  if (!size || size->width > kMaxThumbnailSide || size->height > kMaxThumbnailSide) return std::nullopt;
  auto decoded = media::decode_scaled_image(path, kMaxThumbnailSide, platform::CompositeScale::FullSize,
                                            platform::DecodeLimits{kThumbnailDecodeMemory});
  if (!decoded || !*decoded) return std::nullopt;
  return capture_fingerprint(**decoded);
}

std::optional<Conflict> find_item_by_source_url(const library::LibraryState& state,
                                                const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  // Both sides are normalized before comparing; a URL that does not normalize matches nothing.
  const auto wanted = normalize_source_url(*url);
  if (!wanted) return std::nullopt;
  for (auto it = state.items.rbegin(); it != state.items.rend(); ++it) {
    const library::ItemRecord& item = **it;
    if (!is_live(item) || !item.meta.sourceImageUrl) continue;
    const auto stored = normalize_source_url(*item.meta.sourceImageUrl);
    if (stored && *stored == *wanted) return Conflict{item.meta.id, item.meta.name, "source"};
  }
  return std::nullopt;
}

void merge_duplicate_item(json::Object& object, const records::ItemMeta& replaced) {
  // Tags and folders become a union: the new record's entries first, then each old entry not
  // already present.
  for (const auto& [key, old] : {std::pair{"tags", &replaced.tags}, std::pair{"folders", &replaced.folders}}) {
    json::Array merged;
    if (const json::Value* current = object.find(key); current && current->is_array()) merged = current->as_array();
    for (const auto& entry : *old) {
      const json::Value v(entry);
      if (std::find(merged.begin(), merged.end(), v) == merged.end()) merged.push_back(v);
    }
    object.insert_or_assign(key, std::move(merged));
  }
  if (!replaced.annotation.empty()) {
    const json::Value* current = object.find("annotation");
    const std::string now = current && current->is_string() ? current->as_string() : std::string();
    // Example: old "a" and new "b" give "a", a blank line, then "b"; an empty new annotation or
    // one equal to "a" gives just "a".
    object.insert_or_assign("annotation",
                            !now.empty() && now != replaced.annotation ? replaced.annotation + "\n\n" + now
                                                                       : replaced.annotation);
  }
  // A star or pinned value set on the old item overrides the new record's.
  if (replaced.star) object.insert_or_assign("star", static_cast<uint64_t>(*replaced.star));
  if (replaced.pinned) object.insert_or_assign("pinned", *replaced.pinned);
}

}  // namespace kavix::capture
