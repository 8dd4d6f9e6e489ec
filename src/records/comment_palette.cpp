/*
 * Reads and writes three record kinds (palette colours, comment rectangles and item comments) and
 * holds the storage of ByteList, which keeps short contents inline and longer ones on the heap.
 * Each kind can be read in one streaming pass over a Reader or from an already parsed json::Value
 * tree. Where allowed, both object and positional array forms are accepted. Streaming readers
 * reset their output first and report failure as false; tree readers return an error. Item
 * comments keep unknown keys in an extras object, so they survive a round trip.
 */
#include "records/comment_palette.hpp"

#include <bit>
#include <cstring>

#include "base/try.hpp"
#include "json/messages.hpp"
#include "json/tree.hpp"

namespace kavix::records {

using json::Reader;

// ---- ByteList storage

uint8_t* ByteList::heap_ptr() const {
  // In the heap form the inline bytes hold a pointer followed by a 32-bit size, copied with memcpy
  // so no alignment is assumed; len_ is then 0.
  uint8_t* p = nullptr;
  std::memcpy(&p, raw_.data(), sizeof p);
  return p;
}

uint32_t ByteList::heap_size() const {
  uint32_t n = 0;
  std::memcpy(&n, raw_.data() + sizeof(uint8_t*), sizeof n);
  return n;
}

// Writes the pointer and then the size, and marks the heap form. Any earlier heap block must
// already be released by the caller.
void ByteList::set_heap(uint8_t* p, uint32_t n) {
  std::memcpy(raw_.data(), &p, sizeof p);
  std::memcpy(raw_.data() + sizeof p, &n, sizeof n);
  onHeap_ = true;
}

// Capacity is never stored; it is recomputed from the size as the next power of two, at least 16.
// For example, 17 bytes give 32 and 5 give 16.
size_t ByteList::heap_capacity(size_t n) { return std::max<size_t>(16, std::bit_ceil(n)); }

// Frees the heap block but leaves raw_ and len_ as they are; callers reset them.
void ByteList::release() {
  if (onHeap_) delete[] heap_ptr();
  onHeap_ = false;
}

// Inline contents are copied byte for byte. Heap contents get a new block with the same derived
// capacity, so growth keeps the same rule. Any heap block this list held must be released before
// the call.
void ByteList::copy_from(const ByteList& other) {
  if (!other.onHeap_) {
    raw_ = other.raw_;
    len_ = other.len_;
    onHeap_ = false;
    return;
  }
  const uint32_t n = other.heap_size();
  auto* p = new uint8_t[heap_capacity(n)];
  std::memcpy(p, other.heap_ptr(), n);
  len_ = 0;
  set_heap(p, n);
}

// Called when the inline space is full or the list is already on the heap. The first move to the
// heap allocates heap_capacity(kInline + 1) bytes and copies the inline bytes over.
void ByteList::push_back_slow(uint8_t b) {
  if (!onHeap_) {
    auto* p = new uint8_t[heap_capacity(kInline + 1)];
    std::memcpy(p, raw_.data(), len_);
    p[len_] = b;
    const auto n = static_cast<uint32_t>(len_ + 1);
    len_ = 0;
    set_heap(p, n);
    return;
  }
  uint8_t* p = heap_ptr();
  const uint32_t n = heap_size();
  // Size equals capacity only at 16, 32, 64 and so on, since capacity is rounded up from the size.
  // At 17 bytes the block already holds 32, and at 32 it grows to 64.
  if (n == heap_capacity(n)) {
    auto* grown = new uint8_t[heap_capacity(size_t{n} + 1)];
    std::memcpy(grown, p, n);
    delete[] p;
    p = grown;
  }
  p[n] = b;
  set_heap(p, n + 1);
}

namespace {

Error length_error(size_t n) { return Error(json::invalid_length(n, json::kExpectFewerElements)); }

// Reads a strict list of records over a serialized input. Elements gather in
// a per-thread scratch list and move into `out` at their final size: records
// live for the whole session, so neither regrowth nor slack is wanted.
template <class T, class F>
bool read_list(Reader& r, std::vector<T>& out, F&& element) {
  out.clear();
  if (!r.begin_seq()) return false;
  // The scratch vector is reused on the same thread, so its capacity carries over between calls.
  // busy gives a nested call with the same element type a fresh local vector, because the outer
  // call is still filling scratch.
  thread_local std::vector<T> scratch;
  thread_local bool busy = false;
  std::vector<T> own;
  std::vector<T>& list = busy ? own : scratch;  // a nested list of the same kind gets its own
  const bool took = !busy;
  busy = true;
  list.clear();
  bool ok = false;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) break;
    if (!has) {
      ok = r.end_seq();
      break;
    }
    list.emplace_back();
    if (!element(r, list.back())) break;
  }
  // out is filled only on success and stays cleared after any failure. One reserve followed by
  // moves gives out exactly list.size() elements.
  if (ok) {
    out.reserve(list.size());
    for (auto& e : list) out.push_back(std::move(e));
  }
  // Elements are destroyed, but scratch keeps its capacity for the next list.
  list.clear();
  // Only the call that claimed scratch gives it back, so an inner call cannot free it under the
  // outer one.
  if (took) busy = false;
  return ok;
}

template <class T, class F>
Result<std::vector<T>> list_from_value(json::Value&& v, F&& element) {
  // Elements are converted in order, and the first that fails ends the loop with its own error.
  if (!v.is_array()) return std::unexpected(json::type_error(v, json::kExpectSeq));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (auto& e : v.as_array()) {
    out.push_back(KAVIX_TRY(element(std::move(e))));
  }
  return out;
}

}  // namespace

// ---- ItemComment catch-all

ItemCommentField item_comment_field_id(std::string_view key) {
  // The switch tests the key's length first, so most unknown keys are rejected with one size
  // comparison.
  switch (key.size()) {
    case 2:
      if (key == "id") return ItemCommentField::Id;
      break;
    case 4:
      if (key == "rect") return ItemCommentField::Rect;
      break;
    case 10:
      if (key == "annotation") return ItemCommentField::Annotation;
      break;
    default: break;
  }
  return ItemCommentField::Other;
}

// Known field names are refused, so extras never shadow id, rect or annotation.
bool ItemComment::set_extra(std::string key, json::Value value) {
  if (item_comment_field_id(key) != ItemCommentField::Other) return false;
  extra_.insert_or_assign(std::move(key), std::move(value));
  return true;
}

// Every key is checked before anything changes. One known key refuses the whole set and leaves
// extra_ untouched. On success the old extras are replaced, not merged.
bool ItemComment::set_extras(std::vector<json::Object::Member> pairs) {
  for (const auto& p : pairs) {
    if (item_comment_field_id(p.first) != ItemCommentField::Other) return false;
  }
  extra_ = json::Object::from_members(std::move(pairs));
  return true;
}

// ---- serialized kinds

bool de_byte_list(Reader& r, ByteList& out) {
  // Returns true only at a well-formed end of the sequence. On every failure, out is left empty.
  out.clear();
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) break;
    // If closing the sequence fails, the comma expression clears out and yields false.
    if (!has) return r.end_seq() || (out.clear(), false);
    uint8_t c = 0;
    if (!r.read_u8(c)) break;
    out.push_back(c);
  }
  out.clear();
  return false;
}

bool visit_palette_color(Reader& r, PaletteColor& out) {
  out = PaletteColor{};
  Reader::Open how{};
  // The true argument allows the positional array form as well as the object form.
  if (!r.begin_record(kExpectPaletteColor, true, how)) return false;
  // The array form is [color] or [color, ratio]. An empty array keeps the defaults, and anything
  // after the second element is left for end_seq.
  if (how == Reader::Open::Array) {
    bool first = true;
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (has) {
      if (!de_byte_list(r, out.color) || !r.next_element(first, has)) return false;
      if (has && !r.read_f64(out.ratio)) return false;
    }
    return r.end_seq();
  }
  bool first = true;
  bool seen_color = false;
  bool seen_ratio = false;
  for (;;) {
    bool has = false;
    std::string_view key;
    // In the object form, unknown keys are skipped and a key seen twice fails through
    // fail_duplicate.
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    if (key == "color") {
      if (seen_color) return r.fail_duplicate(key);
      seen_color = true;
      if (!r.colon() || !de_byte_list(r, out.color)) return false;
    } else if (key == "ratio") {
      if (seen_ratio) return r.fail_duplicate(key);
      seen_ratio = true;
      if (!r.colon() || !r.read_f64(out.ratio)) return false;
    } else if (!r.colon() || !r.skip_value()) {
      return false;
    }
  }
  return r.end_object();
}

bool visit_comment_rect(Reader& r, CommentRect& out) {
  out = CommentRect{};
  // The four fields in array order, so [x, y, width, height] fills them by position and a shorter
  // array leaves the rest at their defaults.
  double* const fields[4] = {&out.x, &out.y, &out.width, &out.height};
  Reader::Open how{};
  if (!r.begin_record(kExpectCommentRect, true, how)) return false;
  if (how == Reader::Open::Array) {
    bool first = true;
    for (double* f : fields) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      if (!r.read_f64(*f)) return false;
    }
    return r.end_seq();
  }
  bool first = true;
  // One bit per field index. After x and height, seen is 9 (bits 0 and 3), so a second height
  // finds bit 3 set.
  unsigned seen = 0;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    int idx = -1;
    if (key == "x") idx = 0;
    else if (key == "y") idx = 1;
    else if (key == "width") idx = 2;
    else if (key == "height") idx = 3;
    if (idx < 0) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen & (1u << idx)) return r.fail_duplicate(key);
    seen |= 1u << idx;
    if (!r.colon() || !r.read_f64(*fields[idx])) return false;
  }
  return r.end_object();
}

// null leaves the rectangle absent; any other value must read as a rectangle record.
bool de_opt_comment_rect(Reader& r, std::optional<CommentRect>& out) {
  out.reset();
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  CommentRect rect;
  if (!visit_comment_rect(r, rect)) return false;
  out = rect;
  return true;
}

bool visit_item_comment(Reader& r, ItemComment& out) {
  out = ItemComment{};
  Reader::Open how{};
  // false means item comments accept only the object form.
  if (!r.begin_record(kExpectItemComment, false, how)) return false;
  std::vector<json::Object::Member> pairs;
  bool first = true;
  unsigned seen = 0;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    const ItemCommentField f = item_comment_field_id(key);
    if (f == ItemCommentField::Other) {
      pairs.emplace_back(std::string(key), json::Value());  // copy before the view goes stale
      if (!r.colon() || !r.read_value(pairs.back().second)) return false;
      continue;
    }
    // Each known field maps to one bit from its enum value; Other keys never reach this line.
    const unsigned bit = 1u << static_cast<unsigned>(f);
    if (seen & bit) return r.fail_duplicate(key);
    seen |= bit;
    if (!r.colon()) return false;
    bool ok = false;
    switch (f) {
      case ItemCommentField::Id: ok = r.read_string(out.id); break;
      case ItemCommentField::Annotation: ok = r.read_string(out.annotation); break;
      case ItemCommentField::Rect: ok = de_opt_comment_rect(r, out.rect); break;
      case ItemCommentField::Other: break;
    }
    if (!ok) return false;
  }
  if (!r.end_object()) return false;
  // The result can be ignored: pairs holds only keys classed as Other, which set_extras always
  // accepts.
  out.set_extras(std::move(pairs));
  return true;
}

bool de_palette_color_list(Reader& r, std::vector<PaletteColor>& out) {
  return read_list(r, out, [](Reader& rd, PaletteColor& p) { return visit_palette_color(rd, p); });
}

bool de_item_comment_list(Reader& r, std::vector<ItemComment>& out) {
  return read_list(r, out, [](Reader& rd, ItemComment& c) { return visit_item_comment(rd, c); });
}

// ---- value tree

Result<std::vector<uint8_t>> de_byte_list_value(json::Value&& v) {
  return list_from_value<uint8_t>(std::move(v), [](json::Value&& e) { return json::tree_u8(e); });
}

// The tree form is looser than the stream: unknown keys are ignored here rather than skipped one
// by one, and no duplicate check is made.
Result<PaletteColor> visit_palette_color_value(json::Object&& o) {
  PaletteColor out;
  for (auto& [k, v] : o) {
    if (k == "color") {
      out.color = ByteList(KAVIX_TRY(de_byte_list_value(std::move(v))));
    } else if (k == "ratio") {
      out.ratio = KAVIX_TRY(json::tree_f64(v));
    }
  }
  return out;
}

// Elements are converted before the length test. So a three-element array with a bad first element
// reports that element's error, not the length.
Result<PaletteColor> visit_palette_color_value_array(json::Array&& a) {
  PaletteColor out;
  if (a.size() >= 1) {
    out.color = ByteList(KAVIX_TRY(de_byte_list_value(std::move(a[0]))));
  }
  if (a.size() >= 2) {
    out.ratio = KAVIX_TRY(json::tree_f64(a[1]));
  }
  if (a.size() > 2) return std::unexpected(length_error(a.size()));
  return out;
}

Result<PaletteColor> palette_color_from_value(json::Value&& v) {
  if (v.is_object()) return visit_palette_color_value(std::move(v.as_object()));
  if (v.is_array()) return visit_palette_color_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectPaletteColor));
}

Result<CommentRect> visit_comment_rect_value(json::Object&& o) {
  CommentRect out;
  for (auto& [k, v] : o) {
    double* f = nullptr;
    if (k == "x") f = &out.x;
    else if (k == "y") f = &out.y;
    else if (k == "width") f = &out.width;
    else if (k == "height") f = &out.height;
    if (!f) continue;
    *f = KAVIX_TRY(json::tree_f64(v));
  }
  return out;
}

Result<CommentRect> visit_comment_rect_value_array(json::Array&& a) {
  CommentRect out;
  double* const fields[4] = {&out.x, &out.y, &out.width, &out.height};
  // At most four elements are read; an array of more than four then fails with the length error.
  for (size_t i = 0; i < a.size() && i < 4; ++i) {
    *fields[i] = KAVIX_TRY(json::tree_f64(a[i]));
  }
  if (a.size() > 4) return std::unexpected(length_error(a.size()));
  return out;
}

Result<CommentRect> comment_rect_from_value(json::Value&& v) {
  if (v.is_object()) return visit_comment_rect_value(std::move(v.as_object()));
  if (v.is_array()) return visit_comment_rect_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectCommentRect));
}

// A null rect leaves it unset, and unknown keys are collected as extras through set_extras, just
// as in the streaming reader.
Result<ItemComment> visit_item_comment_value(json::Value&& v) {
  if (!v.is_object()) return std::unexpected(json::type_error(v, kExpectItemComment));
  ItemComment out;
  std::vector<json::Object::Member> pairs;
  for (auto& [k, e] : v.as_object()) {
    switch (item_comment_field_id(k)) {
      case ItemCommentField::Id: out.id = KAVIX_TRY(json::tree_string(std::move(e))); break;
      case ItemCommentField::Annotation: out.annotation = KAVIX_TRY(json::tree_string(std::move(e))); break;
      case ItemCommentField::Rect: {
        if (e.is_null()) break;
        out.rect = KAVIX_TRY(comment_rect_from_value(std::move(e)));
        break;
      }
      case ItemCommentField::Other: pairs.emplace_back(std::move(k), std::move(e)); break;
    }
  }
  out.set_extras(std::move(pairs));
  return out;
}

Result<std::vector<PaletteColor>> de_palette_color_list_value(json::Value&& v) {
  return list_from_value<PaletteColor>(std::move(v), [](json::Value&& e) { return palette_color_from_value(std::move(e)); });
}

Result<std::vector<ItemComment>> de_item_comment_list_value(json::Value&& v) {
  return list_from_value<ItemComment>(std::move(v), [](json::Value&& e) { return visit_item_comment_value(std::move(e)); });
}

// ---- writers

namespace {
// Only the writer's failure state after the record writer runs decides the result.
template <class T, class F>
Result<void> buffered(json::FileWriter& w, const T& rec, F&& write) {
  write(w, rec);
  if (w.failed()) return std::unexpected(w.error());
  return {};
}
}  // namespace

void ser_palette_color_json(const PaletteColor& p, std::string& out) {
  json::StringOut o{out};
  write_palette_color(o, p);
}

void ser_comment_rect_json(const CommentRect& r, std::string& out) {
  json::StringOut o{out};
  write_comment_rect(o, r);
}

void ser_item_comment_json(const ItemComment& c, std::string& out) {
  json::StringOut o{out};
  write_item_comment(o, c);
}

Result<void> ser_palette_color_buffered(const PaletteColor& p, json::FileWriter& w) {
  return buffered(w, p, [](json::FileWriter& o, const PaletteColor& x) { write_palette_color(o, x); });
}

Result<void> ser_comment_rect_buffered(const CommentRect& r, json::FileWriter& w) {
  return buffered(w, r, [](json::FileWriter& o, const CommentRect& x) { write_comment_rect(o, x); });
}

Result<void> ser_item_comment_buffered(const ItemComment& c, json::FileWriter& w) {
  return buffered(w, c, [](json::FileWriter& o, const ItemComment& x) { write_item_comment(o, x); });
}

// Always writes the object form: color as an array of numbers, and ratio even when it is still at
// its default.
json::Value ser_palette_color_to_value(const PaletteColor& p) {
  json::Array color;
  color.reserve(p.color.size());
  for (uint8_t c : p.color) color.emplace_back(static_cast<uint64_t>(c));
  std::vector<json::Object::Member> m;
  m.emplace_back("color", json::Value(std::move(color)));
  m.emplace_back("ratio", json::Value(p.ratio));
  return json::Value(json::Object::from_members(std::move(m)));
}

json::Value ser_comment_rect_to_value(const CommentRect& r) {
  std::vector<json::Object::Member> m;
  m.emplace_back("x", json::Value(r.x));
  m.emplace_back("y", json::Value(r.y));
  m.emplace_back("width", json::Value(r.width));
  m.emplace_back("height", json::Value(r.height));
  return json::Value(json::Object::from_members(std::move(m)));
}

// id and annotation are always written, rect only when present, then the extras in stored order.
// The reserve covers those three plus every extra.
json::Value ser_item_comment_to_value(const ItemComment& c) {
  std::vector<json::Object::Member> m;
  m.reserve(3 + c.extra().size());
  m.emplace_back("id", json::Value(c.id));
  m.emplace_back("annotation", json::Value(c.annotation));
  if (c.rect) m.emplace_back("rect", ser_comment_rect_to_value(*c.rect));
  for (const auto& [k, v] : c.extra()) m.emplace_back(k, v);
  return json::Value(json::Object::from_members(std::move(m)));
}

}  // namespace kavix::records
