#pragma once

// The record of an item's metadata.json: 28 named members and a catch-all map
// that keeps every other key, so a record read and written back loses none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "records/comment_palette.hpp"
#include "records/tag_list.hpp"

namespace kavix::records {

inline constexpr std::string_view kExpectItemMeta = "struct ItemMeta";
constexpr std::string_view expecting_item_meta() { return kExpectItemMeta; }

// The named members in declaration (and write) order; Other is a catch-all key.
enum class ItemMetaField : uint8_t {
  Id, Name, Ext, Size, Width, Height, Tags, Folders, IsDeleted, Url, SourceImageUrl, Annotation,
  ModificationTime, LastModified, Palettes, Btime, Mtime, Orientation, Duration, NoThumbnail,
  DeletedTime, Star, Pinned, Bpm, Comments, FontMetas, RawMetas, Medium, Other,
};
inline constexpr size_t kItemMetaFieldCount = static_cast<size_t>(ItemMetaField::Other);

// Exact, case-sensitive match of an unescaped key; allocates nothing.
ItemMetaField item_meta_field_id(std::string_view key);
// The same mapping for a key lent in place by the input. Named keys never
// allocate either way; the reader copies a catch-all key before it reads on.
inline ItemMetaField item_meta_field_id_borrowed(std::string_view key) { return item_meta_field_id(key); }
// The key text of a named member.
std::string_view item_meta_field_key(ItemMetaField f);

// An optional value kept on the heap: one pointer when absent. For members
// that few records carry and that would otherwise cost their full size in
// every record of a large library. Copies are deep; the interface is the
// part of std::optional the callers use.
template <class T>
class OptBox {
 public:
  OptBox() = default;
  OptBox(std::nullopt_t) {}
  OptBox(const T& v) : p_(std::make_unique<T>(v)) {}
  OptBox(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  OptBox(const OptBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  OptBox(OptBox&&) noexcept = default;
  OptBox& operator=(const OptBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  OptBox& operator=(OptBox&&) noexcept = default;
  OptBox& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  OptBox& operator=(const T& v) { return *this = OptBox(v); }
  OptBox& operator=(T&& v) {
    p_ = std::make_unique<T>(std::move(v));
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  void reset() { p_.reset(); }
  template <class... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }

  friend bool operator==(const OptBox& a, const OptBox& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const OptBox& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptBox& a, const T& v) { return a.has_value() && *a == v; }

 private:
  std::unique_ptr<T> p_;
};

struct ItemMeta {
  std::string id;
  std::string name;
  std::string ext;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::string> tags;
  std::vector<std::string> folders;
  bool isDeleted = false;
  std::string url;
  std::optional<std::string> sourceImageUrl;
  std::string annotation;
  int64_t modificationTime = 0;
  int64_t lastModified = 0;
  std::vector<PaletteColor> palettes;
  std::optional<int64_t> btime;
  std::optional<int64_t> mtime;
  OptBox<json::Value> orientation;
  std::optional<double> duration;
  std::optional<bool> noThumbnail;
  std::optional<int64_t> deletedTime;
  std::optional<uint32_t> star;
  std::optional<bool> pinned;
  std::optional<double> bpm;
  std::vector<ItemComment> comments;
  OptBox<json::Value> fontMetas;
  OptBox<json::Value> rawMetas;
  std::optional<std::string> medium;

  // Keys the record does not name, ordered by their bytes.
  const json::Object& extra() const { return extra_; }
  // Refuses (returns false for) the 28 named keys, which belong to the members.
  bool set_extra(std::string key, json::Value value);
  bool erase_extra(std::string_view key) { return extra_.erase(key); }
  // Builds the map from pairs in input order (a repeated key keeps its later
  // value); refuses, changing nothing, when a pair carries a named key.
  bool set_extras(std::vector<json::Object::Member> pairs);

  friend bool operator==(const ItemMeta&, const ItemMeta&) = default;

 private:
  json::Object extra_;
};

// ---- serialized kinds

// The member loop over one object whose `{` has been read; stops before `}`.
bool visit_item_meta_slice(json::Reader& r, ItemMeta& out);
// One record at the reader's position: white space, the object, its end. It
// does not read on to the end of the input.
bool parse_item_meta_slice(json::Reader& r, ItemMeta& out);
// The same record reader over a limited stream (or any other serialized kind).
inline bool visit_item_meta_limited(json::Reader& r, ItemMeta& out) { return parse_item_meta_slice(r, out); }

// A whole item file: the record, then only white space.
Result<ItemMeta> parse_item_meta_file(std::string_view bytes);

// ---- value tree (takes the node over)

Result<ItemMeta> item_meta_from_value(json::Value&& v);
Result<ItemMeta> item_meta_from_value_tree(json::Object&& o);
// The member loop over an object's members, in the byte order of the keys.
Result<void> visit_item_meta_value(json::Object&& o, ItemMeta& out);

// ---- writers

template <class Out>
void write_item_meta(Out& out, const ItemMeta& m) {
  using namespace std::string_view_literals;
  auto key = [&](std::string_view k) {
    out.put(',');
    json::write_key(out, k);
  };
  out.write("{\"id\":"sv);
  json::write_string(out, m.id);
  key("name"sv);
  json::write_string(out, m.name);
  key("ext"sv);
  json::write_string(out, m.ext);
  key("size"sv);
  json::write_u64(out, m.size);
  key("width"sv);
  json::write_u64(out, m.width);
  key("height"sv);
  json::write_u64(out, m.height);
  key("tags"sv);
  write_string_list(out, m.tags);
  key("folders"sv);
  write_string_list(out, m.folders);
  key("isDeleted"sv);
  json::write_bool(out, m.isDeleted);
  key("url"sv);
  json::write_string(out, m.url);
  if (m.sourceImageUrl) {
    key("sourceImageUrl"sv);
    json::write_string(out, *m.sourceImageUrl);
  }
  key("annotation"sv);
  json::write_string(out, m.annotation);
  key("modificationTime"sv);
  json::write_i64(out, m.modificationTime);
  key("lastModified"sv);
  json::write_i64(out, m.lastModified);
  key("palettes"sv);
  out.put('[');
  for (size_t i = 0; i < m.palettes.size(); ++i) {
    if (i) out.put(',');
    write_palette_color(out, m.palettes[i]);
  }
  out.put(']');
  auto opt_i64 = [&](std::string_view k, const std::optional<int64_t>& v) {
    if (!v) return;
    key(k);
    json::write_i64(out, *v);
  };
  auto opt_value = [&](std::string_view k, const OptBox<json::Value>& v) {
    if (!v) return;
    key(k);
    json::write_value(out, *v);
  };
  auto opt_f64 = [&](std::string_view k, const std::optional<double>& v) {
    if (!v) return;
    key(k);
    json::write_f64(out, *v);  // a float that is not finite is written as null
  };
  auto opt_bool = [&](std::string_view k, const std::optional<bool>& v) {
    if (!v) return;
    key(k);
    json::write_bool(out, *v);
  };
  opt_i64("btime"sv, m.btime);
  opt_i64("mtime"sv, m.mtime);
  opt_value("orientation"sv, m.orientation);
  opt_f64("duration"sv, m.duration);
  opt_bool("noThumbnail"sv, m.noThumbnail);
  opt_i64("deletedTime"sv, m.deletedTime);
  if (m.star) {
    key("star"sv);
    json::write_u64(out, *m.star);
  }
  opt_bool("pinned"sv, m.pinned);
  opt_f64("bpm"sv, m.bpm);
  if (!m.comments.empty()) {
    key("comments"sv);
    out.put('[');
    for (size_t i = 0; i < m.comments.size(); ++i) {
      if (i) out.put(',');
      write_item_comment(out, m.comments[i]);
    }
    out.put(']');
  }
  opt_value("fontMetas"sv, m.fontMetas);
  opt_value("rawMetas"sv, m.rawMetas);
  if (m.medium) {
    key("medium"sv);
    json::write_string(out, *m.medium);
  }
  for (const auto& [k, v] : m.extra()) {
    key(k);
    json::write_value(out, v);
  }
  out.put('}');
}

void ser_item_meta_json(const ItemMeta& m, std::string& out);
Result<void> ser_item_meta_buffered(const ItemMeta& m, json::FileWriter& w);
json::Value ser_item_meta_to_value(const ItemMeta& m);

}  // namespace kavix::records
