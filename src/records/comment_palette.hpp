#pragma once

// The small records inside an item record: palette colours, comments and the
// rectangle a comment is attached to.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kavix::records {

inline constexpr std::string_view kExpectPaletteColor = "struct PaletteColor";
inline constexpr std::string_view kExpectCommentRect = "struct CommentRect";
inline constexpr std::string_view kExpectItemComment = "struct ItemComment";

constexpr std::string_view expecting_palette_color() { return kExpectPaletteColor; }
constexpr std::string_view expecting_comment_rect() { return kExpectCommentRect; }
constexpr std::string_view expecting_item_comment() { return kExpectItemComment; }

// A list of colour components kept inline while short. Colours hold three or
// four components, and a library holds millions of colours: one heap block per
// colour would dominate both the time to read a large index and the memory of
// an open library. Longer lists still work, on the heap. 16 bytes in all.
class ByteList {
 public:
  ByteList() = default;
  ByteList(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) push_back(b);
  }
  explicit ByteList(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) push_back(b);
  }
  ByteList(const ByteList& other) { copy_from(other); }
  ByteList(ByteList&& other) noexcept : raw_(other.raw_), len_(other.len_), onHeap_(other.onHeap_) {
    other.len_ = 0;
    other.onHeap_ = false;
  }
  ByteList& operator=(const ByteList& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  ByteList& operator=(ByteList&& other) noexcept {
    if (this != &other) {
      release();
      raw_ = other.raw_;
      len_ = other.len_;
      onHeap_ = other.onHeap_;
      other.len_ = 0;
      other.onHeap_ = false;
    }
    return *this;
  }
  ~ByteList() { release(); }

  void push_back(uint8_t b) {
    if (!onHeap_ && len_ < kInline) {
      raw_[len_++] = b;
      return;
    }
    push_back_slow(b);
  }
  void clear() {
    release();
    len_ = 0;
  }
  size_t size() const { return onHeap_ ? heap_size() : len_; }
  bool empty() const { return size() == 0; }
  const uint8_t* data() const { return onHeap_ ? heap_ptr() : raw_.data(); }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t i) const { return data()[i]; }

  friend bool operator==(const ByteList& a, const ByteList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const ByteList& a, const std::vector<uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr size_t kInline = 14;
  // On the heap, raw_ holds the block's address and then its length; the
  // capacity follows from the length (the next power of two, at least 16).
  uint8_t* heap_ptr() const;
  uint32_t heap_size() const;
  void set_heap(uint8_t* p, uint32_t n);
  static size_t heap_capacity(size_t n);
  void release();
  void copy_from(const ByteList& other);
  void push_back_slow(uint8_t b);

  std::array<uint8_t, kInline> raw_{};
  uint8_t len_ = 0;  // inline length
  bool onHeap_ = false;
};
static_assert(sizeof(ByteList) == 16);

struct PaletteColor {
  ByteList color;
  double ratio = 0;
  friend bool operator==(const PaletteColor&, const PaletteColor&) = default;
};

struct CommentRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CommentRect&, const CommentRect&) = default;
};

enum class ItemCommentField : uint8_t { Id, Annotation, Rect, Other };

// Exact, case-sensitive match of an unescaped key; Other is a catch-all key.
ItemCommentField item_comment_field_id(std::string_view key);

struct ItemComment {
  std::string id;
  std::string annotation;
  std::optional<CommentRect> rect;

  // Keys the comment does not name, ordered by their bytes.
  const json::Object& extra() const { return extra_; }
  // Refuses (returns false for) `id`, `annotation` and `rect`.
  bool set_extra(std::string key, json::Value value);
  bool erase_extra(std::string_view key) { return extra_.erase(key); }
  // Builds the map from pairs in input order (a repeated key keeps its later
  // value); refuses, changing nothing, when a pair carries a named key.
  bool set_extras(std::vector<json::Object::Member> pairs);

  friend bool operator==(const ItemComment&, const ItemComment&) = default;

 private:
  json::Object extra_;
};

// ---- serialized kinds: each reads one value at the reader's position.

bool de_byte_list(json::Reader& r, ByteList& out);
bool visit_palette_color(json::Reader& r, PaletteColor& out);
bool visit_comment_rect(json::Reader& r, CommentRect& out);
// Null gives no rectangle.
bool de_opt_comment_rect(json::Reader& r, std::optional<CommentRect>& out);
bool visit_item_comment(json::Reader& r, ItemComment& out);
bool de_palette_color_list(json::Reader& r, std::vector<PaletteColor>& out);
bool de_item_comment_list(json::Reader& r, std::vector<ItemComment>& out);

inline bool de_byte_list_slice(json::Reader& r, ByteList& out) { return de_byte_list(r, out); }
inline bool de_byte_list_limited(json::Reader& r, ByteList& out) { return de_byte_list(r, out); }
inline bool visit_palette_color_slice(json::Reader& r, PaletteColor& out) { return visit_palette_color(r, out); }
inline bool visit_palette_color_limited(json::Reader& r, PaletteColor& out) { return visit_palette_color(r, out); }
inline bool visit_comment_rect_slice(json::Reader& r, CommentRect& out) { return visit_comment_rect(r, out); }
inline bool visit_comment_rect_limited(json::Reader& r, CommentRect& out) { return visit_comment_rect(r, out); }
inline bool de_opt_comment_rect_slice(json::Reader& r, std::optional<CommentRect>& out) {
  return de_opt_comment_rect(r, out);
}
inline bool de_opt_comment_rect_limited(json::Reader& r, std::optional<CommentRect>& out) {
  return de_opt_comment_rect(r, out);
}
inline bool visit_item_comment_slice(json::Reader& r, ItemComment& out) { return visit_item_comment(r, out); }
inline bool visit_item_comment_limited(json::Reader& r, ItemComment& out) { return visit_item_comment(r, out); }
inline bool de_palette_color_list_slice(json::Reader& r, std::vector<PaletteColor>& out) {
  return de_palette_color_list(r, out);
}
inline bool de_palette_color_list_limited(json::Reader& r, std::vector<PaletteColor>& out) {
  return de_palette_color_list(r, out);
}
inline bool de_item_comment_list_slice(json::Reader& r, std::vector<ItemComment>& out) {
  return de_item_comment_list(r, out);
}
inline bool de_item_comment_list_limited(json::Reader& r, std::vector<ItemComment>& out) {
  return de_item_comment_list(r, out);
}

// ---- value tree: each takes the node over.

Result<std::vector<uint8_t>> de_byte_list_value(json::Value&& v);
Result<PaletteColor> palette_color_from_value(json::Value&& v);
Result<PaletteColor> visit_palette_color_value(json::Object&& o);
Result<PaletteColor> visit_palette_color_value_array(json::Array&& a);
Result<CommentRect> comment_rect_from_value(json::Value&& v);
Result<CommentRect> visit_comment_rect_value(json::Object&& o);
Result<CommentRect> visit_comment_rect_value_array(json::Array&& a);
// Objects only; anything else fails with "struct ItemComment".
Result<ItemComment> visit_item_comment_value(json::Value&& v);
Result<std::vector<PaletteColor>> de_palette_color_list_value(json::Value&& v);
Result<std::vector<ItemComment>> de_item_comment_list_value(json::Value&& v);

// ---- writers: one template per record over an output with put/write.

template <class Out>
void write_palette_color(Out& out, const PaletteColor& p) {
  out.write("{\"color\":[");
  bool first = true;
  for (uint8_t c : p.color) {
    if (!first) out.put(',');
    first = false;
    json::write_u64(out, c);
  }
  out.write("],\"ratio\":");
  json::write_f64(out, p.ratio);
  out.put('}');
}

template <class Out>
void write_comment_rect(Out& out, const CommentRect& r) {
  out.write("{\"x\":");
  json::write_f64(out, r.x);
  out.write(",\"y\":");
  json::write_f64(out, r.y);
  out.write(",\"width\":");
  json::write_f64(out, r.width);
  out.write(",\"height\":");
  json::write_f64(out, r.height);
  out.put('}');
}

template <class Out>
void write_item_comment(Out& out, const ItemComment& c) {
  out.write("{\"id\":");
  json::write_string(out, c.id);
  out.write(",\"annotation\":");
  json::write_string(out, c.annotation);
  if (c.rect) {
    out.write(",\"rect\":");
    write_comment_rect(out, *c.rect);
  }
  for (const auto& [k, v] : c.extra()) {
    out.put(',');
    json::write_key(out, k);
    json::write_value(out, v);
  }
  out.put('}');
}

void ser_palette_color_json(const PaletteColor& p, std::string& out);
void ser_comment_rect_json(const CommentRect& r, std::string& out);
void ser_item_comment_json(const ItemComment& c, std::string& out);

// Write failures of the buffered writer are sticky; these report the first one.
Result<void> ser_palette_color_buffered(const PaletteColor& p, json::FileWriter& w);
Result<void> ser_comment_rect_buffered(const CommentRect& r, json::FileWriter& w);
Result<void> ser_item_comment_buffered(const ItemComment& c, json::FileWriter& w);

json::Value ser_palette_color_to_value(const PaletteColor& p);
json::Value ser_comment_rect_to_value(const CommentRect& r);
json::Value ser_item_comment_to_value(const ItemComment& c);

}  // namespace kavix::records
