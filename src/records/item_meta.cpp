/*
 * Reads an ItemMeta record from a serialized reader or from a parsed value tree, and writes it
 * back out as a value tree, as text or through a buffered file writer. Keys are mapped to fields
 * by item_meta_field_id, which switches on key length before comparing against the kKeys table.
 * Named keys go through read_field or tree_field. Any other key is not dropped: it is collected
 * with its value and stored as an extra through set_extras, and the writers emit it after the
 * named members. Optional members are reset by null and left out of the value tree when they are
 * absent.
 */
#include "records/item_meta.hpp"

#include <array>
#include <type_traits>

#include "base/try.hpp"
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "json/tree.hpp"

namespace kavix::records {

using json::Reader;
using F = ItemMetaField;

namespace {

// Each key sits at the index of its enumerator. item_meta_field_id, item_meta_field_key and the
// value-tree writer all index this table by casting the field, so the table order must follow the
// enum exactly.
constexpr std::array<std::string_view, kItemMetaFieldCount> kKeys = {
    "id",          "name",     "ext",         "size",         "width",          "height",
    "tags",        "folders",  "isDeleted",   "url",          "sourceImageUrl", "annotation",
    "modificationTime", "lastModified", "palettes", "btime", "mtime",     "orientation",
    "duration",    "noThumbnail", "deletedTime", "star",      "pinned",         "bpm",
    "comments",    "fontMetas", "rawMetas",   "medium",
};

// ---- serialized member reads

template <class Opt, class Read>
bool read_opt(Reader& r, Opt& out, Read&& read) {
  using T = std::remove_cvref_t<decltype(*out)>;
  // Unlike the folder readers, null resets the optional, so a later null clears an earlier value.
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  // The value is read into a temporary and assigned only on success, so a failed read leaves out
  // unchanged.
  T v{};
  if (!read(v)) return false;
  out = std::move(v);
  return true;
}

bool read_field(Reader& r, F f, ItemMeta& m) {
  switch (f) {
    case F::Id: return r.read_string(m.id);
    case F::Name: return r.read_string(m.name);
    case F::Ext: return r.read_string(m.ext);
    case F::Size: return r.read_u64(m.size);
    case F::Width: return r.read_u32(m.width);
    case F::Height: return r.read_u32(m.height);
    case F::Tags: return de_tag_list(r, m.tags);
    // Folders are read with the same list reader as tags.
    case F::Folders: return de_tag_list(r, m.folders);
    case F::IsDeleted: return r.read_bool(m.isDeleted);
    case F::Url: return r.read_string(m.url);
    case F::SourceImageUrl:
      return read_opt(r, m.sourceImageUrl, [&](std::string& v) { return r.read_string(v); });
    case F::Annotation: return r.read_string(m.annotation);
    case F::ModificationTime: return r.read_i64(m.modificationTime);
    case F::LastModified: return r.read_i64(m.lastModified);
    case F::Palettes: return de_palette_color_list(r, m.palettes);
    case F::Btime: return read_opt(r, m.btime, [&](int64_t& v) { return r.read_i64(v); });
    case F::Mtime: return read_opt(r, m.mtime, [&](int64_t& v) { return r.read_i64(v); });
    case F::Orientation: return read_opt(r, m.orientation, [&](json::Value& v) { return r.read_value(v); });
    case F::Duration: return read_opt(r, m.duration, [&](double& v) { return r.read_f64(v); });
    case F::NoThumbnail: return read_opt(r, m.noThumbnail, [&](bool& v) { return r.read_bool(v); });
    case F::DeletedTime: return read_opt(r, m.deletedTime, [&](int64_t& v) { return r.read_i64(v); });
    case F::Star: return read_opt(r, m.star, [&](uint32_t& v) { return r.read_u32(v); });
    case F::Pinned: return read_opt(r, m.pinned, [&](bool& v) { return r.read_bool(v); });
    case F::Bpm: return read_opt(r, m.bpm, [&](double& v) { return r.read_f64(v); });
    case F::Comments: return de_item_comment_list(r, m.comments);
    case F::FontMetas: return read_opt(r, m.fontMetas, [&](json::Value& v) { return r.read_value(v); });
    case F::RawMetas: return read_opt(r, m.rawMetas, [&](json::Value& v) { return r.read_value(v); });
    case F::Medium: return read_opt(r, m.medium, [&](std::string& v) { return r.read_string(v); });
    // Other is never read here; visit_item_meta_slice routes such keys to the extras before this
    // switch is reached.
    case F::Other: break;
  }
  return false;
}

// ---- value-tree member reads

template <class Opt, class Read>
Result<void> tree_opt(json::Value&& v, Opt& out, Read&& read) {
  // Null clears the optional, matching read_opt on the reader path.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // On a conversion error the error is returned and out keeps its previous state.
  out = KAVIX_TRY(read(std::move(v)));
  return {};
}

// These adapters give tree_opt one shape of callable, taking the node by rvalue. The numeric ones
// only read from it.
Result<json::Value> take_any(json::Value&& v) { return std::move(v); }
Result<std::string> take_string(json::Value&& v) { return json::tree_string(std::move(v)); }
Result<int64_t> take_i64(json::Value&& v) { return json::tree_i64(v); }
Result<double> take_f64(json::Value&& v) { return json::tree_f64(v); }
Result<bool> take_bool(json::Value&& v) { return json::tree_bool(v); }
Result<uint32_t> take_u32(json::Value&& v) { return json::tree_u32(v); }

// Required members are assigned and fall through to the final return, while optional members
// return the result of tree_opt directly. Other does nothing.
Result<void> tree_field(json::Value&& v, F f, ItemMeta& m) {
  switch (f) {
    case F::Id: m.id = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::Name: m.name = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::Ext: m.ext = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::Size: m.size = KAVIX_TRY(json::tree_u64(v)); break;
    case F::Width: m.width = KAVIX_TRY(json::tree_u32(v)); break;
    case F::Height: m.height = KAVIX_TRY(json::tree_u32(v)); break;
    case F::Tags: m.tags = KAVIX_TRY(de_tag_list_value(std::move(v))); break;
    case F::Folders: m.folders = KAVIX_TRY(de_tag_list_value(std::move(v))); break;
    case F::IsDeleted: m.isDeleted = KAVIX_TRY(json::tree_bool(v)); break;
    case F::Url: m.url = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::SourceImageUrl: return tree_opt(std::move(v), m.sourceImageUrl, take_string);
    case F::Annotation: m.annotation = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::ModificationTime: m.modificationTime = KAVIX_TRY(json::tree_i64(v)); break;
    case F::LastModified: m.lastModified = KAVIX_TRY(json::tree_i64(v)); break;
    case F::Palettes: m.palettes = KAVIX_TRY(de_palette_color_list_value(std::move(v))); break;
    case F::Btime: return tree_opt(std::move(v), m.btime, take_i64);
    case F::Mtime: return tree_opt(std::move(v), m.mtime, take_i64);
    case F::Orientation: return tree_opt(std::move(v), m.orientation, take_any);
    case F::Duration: return tree_opt(std::move(v), m.duration, take_f64);
    case F::NoThumbnail: return tree_opt(std::move(v), m.noThumbnail, take_bool);
    case F::DeletedTime: return tree_opt(std::move(v), m.deletedTime, take_i64);
    case F::Star: return tree_opt(std::move(v), m.star, take_u32);
    case F::Pinned: return tree_opt(std::move(v), m.pinned, take_bool);
    case F::Bpm: return tree_opt(std::move(v), m.bpm, take_f64);
    case F::Comments: m.comments = KAVIX_TRY(de_item_comment_list_value(std::move(v))); break;
    case F::FontMetas: return tree_opt(std::move(v), m.fontMetas, take_any);
    case F::RawMetas: return tree_opt(std::move(v), m.rawMetas, take_any);
    case F::Medium: return tree_opt(std::move(v), m.medium, take_string);
    case F::Other: break;
  }
  return {};
}

}  // namespace

// Switching on length first leaves only a few comparisons for each key. For example, "mtime" has 5
// characters and is tested only against width, btime and mtime, while a 13-character key goes
// straight to Other. A new key must be added under its own length case, or it is treated as an
// extra.
ItemMetaField item_meta_field_id(std::string_view key) {
  auto is = [&](F f) { return key == kKeys[static_cast<size_t>(f)]; };
  switch (key.size()) {
    case 2:
      if (is(F::Id)) return F::Id;
      break;
    case 3:
      if (is(F::Ext)) return F::Ext;
      if (is(F::Url)) return F::Url;
      if (is(F::Bpm)) return F::Bpm;
      break;
    case 4:
      if (is(F::Name)) return F::Name;
      if (is(F::Size)) return F::Size;
      if (is(F::Tags)) return F::Tags;
      if (is(F::Star)) return F::Star;
      break;
    case 5:
      if (is(F::Width)) return F::Width;
      if (is(F::Btime)) return F::Btime;
      if (is(F::Mtime)) return F::Mtime;
      break;
    case 6:
      if (is(F::Height)) return F::Height;
      if (is(F::Pinned)) return F::Pinned;
      if (is(F::Medium)) return F::Medium;
      break;
    case 7:
      if (is(F::Folders)) return F::Folders;
      break;
    case 8:
      if (is(F::Palettes)) return F::Palettes;
      if (is(F::Duration)) return F::Duration;
      if (is(F::Comments)) return F::Comments;
      if (is(F::RawMetas)) return F::RawMetas;
      break;
    case 9:
      if (is(F::IsDeleted)) return F::IsDeleted;
      if (is(F::FontMetas)) return F::FontMetas;
      break;
    case 10:
      if (is(F::Annotation)) return F::Annotation;
      break;
    case 11:
      if (is(F::Orientation)) return F::Orientation;
      if (is(F::NoThumbnail)) return F::NoThumbnail;
      if (is(F::DeletedTime)) return F::DeletedTime;
      break;
    case 12:
      if (is(F::LastModified)) return F::LastModified;
      break;
    case 14:
      if (is(F::SourceImageUrl)) return F::SourceImageUrl;
      break;
    case 16:
      if (is(F::ModificationTime)) return F::ModificationTime;
      break;
    default: break;
  }
  return F::Other;
}

std::string_view item_meta_field_key(ItemMetaField f) {
  // Other has no key of its own and gives an empty view.
  return f == F::Other ? std::string_view() : kKeys[static_cast<size_t>(f)];
}

bool ItemMeta::set_extra(std::string key, json::Value value) {
  // Named keys are refused so that an extra can never shadow a real member when the record is
  // written.
  if (item_meta_field_id(key) != F::Other) return false;
  extra_.insert_or_assign(std::move(key), std::move(value));
  return true;
}

bool ItemMeta::set_extras(std::vector<json::Object::Member> pairs) {
  // Every key is checked before anything changes, so a refusal leaves the existing extras
  // untouched.
  for (const auto& p : pairs) {
    if (item_meta_field_id(p.first) != F::Other) return false;
  }
  extra_ = json::Object::from_members(std::move(pairs));
  return true;
}

// ---- serialized kinds

bool visit_item_meta_slice(Reader& r, ItemMeta& out) {
  // Expects the reader to be inside an object already, as parse_item_meta_slice arranges. The
  // record is reset first, so members absent from the input keep their defaults.
  out = ItemMeta{};
  std::vector<json::Object::Member> pairs;
  uint32_t seen = 0;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    const F f = item_meta_field_id(key);
    if (f == F::Other) {
      pairs.emplace_back(std::string(key), json::Value());  // copy before the view goes stale
      // The unknown value is read whole into the pair. Repeated unknown keys are not rejected
      // here.
      if (!r.colon() || !r.read_value(pairs.back().second)) return false;
      continue;
    }
    // Set from the first time the key is met, also when its value is null.
    const uint32_t bit = uint32_t{1} << static_cast<unsigned>(f);
    // A named key met twice fails before its second value is read. One bit per field fits in 32
    // bits because the named fields number fewer than 32.
    if (seen & bit) return r.fail_duplicate(key);
    seen |= bit;
    if (!r.colon() || !read_field(r, f, out)) return false;
  }
  // The result is ignored because every collected key already mapped to Other, so set_extras
  // cannot refuse them.
  out.set_extras(std::move(pairs));
  return true;
}

bool parse_item_meta_slice(Reader& r, ItemMeta& out) {
  Reader::Open how{};
  // Passing false, where visit_record passes true, means the reading here handles only the keyed
  // object form.
  if (!r.begin_record(kExpectItemMeta, false, how)) return false;
  return visit_item_meta_slice(r, out) && r.end_object();
}

Result<ItemMeta> parse_item_meta_file(std::string_view bytes) {
  return json::read_whole<ItemMeta>(Reader::bytes(bytes), [](Reader& r, ItemMeta& m) {
    return parse_item_meta_slice(r, m);
  });
}

// ---- value tree

Result<void> visit_item_meta_value(json::Object&& o, ItemMeta& out) {
  // No duplicate check is made on this path. A named member that fails to convert returns the
  // error, leaving out partly filled.
  out = ItemMeta{};
  std::vector<json::Object::Member> pairs;
  for (auto& [k, v] : o) {
    const F f = item_meta_field_id(k);
    if (f == F::Other) {
      pairs.emplace_back(std::move(k), std::move(v));
      continue;
    }
    KAVIX_TRY(tree_field(std::move(v), f, out));
  }
  out.set_extras(std::move(pairs));
  return {};
}

Result<ItemMeta> item_meta_from_value_tree(json::Object&& o) {
  ItemMeta out;
  KAVIX_TRY(visit_item_meta_value(std::move(o), out));
  return out;
}

Result<ItemMeta> item_meta_from_value(json::Value&& v) {
  // Only objects are accepted; a positional array fails here, as on the reader path.
  if (!v.is_object()) return std::unexpected(json::type_error(v, kExpectItemMeta));
  return item_meta_from_value_tree(std::move(v.as_object()));
}

// ---- writers

void ser_item_meta_json(const ItemMeta& m, std::string& out) {
  json::StringOut o{out};
  write_item_meta(o, m);
}

Result<void> ser_item_meta_buffered(const ItemMeta& m, json::FileWriter& w) {
  write_item_meta(w, m);
  // The whole record is written first, and then the writer's recorded failure, if any, is
  // reported.
  if (w.failed()) return std::unexpected(w.error());
  return {};
}

json::Value ser_item_meta_to_value(const ItemMeta& m) {
  std::vector<json::Object::Member> o;
  // Reserves room for every named member plus the extras, an upper bound because absent optionals
  // are skipped.
  o.reserve(kItemMetaFieldCount + m.extra().size());
  auto put = [&](F f, json::Value v) { o.emplace_back(std::string(kKeys[static_cast<size_t>(f)]), std::move(v)); };
  put(F::Id, m.id);
  put(F::Name, m.name);
  put(F::Ext, m.ext);
  put(F::Size, m.size);
  put(F::Width, m.width);
  put(F::Height, m.height);
  put(F::Tags, string_list_to_value(m.tags));
  put(F::Folders, string_list_to_value(m.folders));
  put(F::IsDeleted, m.isDeleted);
  put(F::Url, m.url);
  // Absent optionals are left out rather than written as null, so reading the tree back gives the
  // same empty optional.
  if (m.sourceImageUrl) put(F::SourceImageUrl, *m.sourceImageUrl);
  put(F::Annotation, m.annotation);
  put(F::ModificationTime, m.modificationTime);
  put(F::LastModified, m.lastModified);
  json::Array palettes;
  palettes.reserve(m.palettes.size());
  for (const auto& p : m.palettes) palettes.push_back(ser_palette_color_to_value(p));
  put(F::Palettes, std::move(palettes));
  if (m.btime) put(F::Btime, *m.btime);
  if (m.mtime) put(F::Mtime, *m.mtime);
  if (m.orientation) put(F::Orientation, *m.orientation);
  if (m.duration) put(F::Duration, *m.duration);  // not finite: a null node
  if (m.noThumbnail) put(F::NoThumbnail, *m.noThumbnail);
  if (m.deletedTime) put(F::DeletedTime, *m.deletedTime);
  if (m.star) put(F::Star, *m.star);
  if (m.pinned) put(F::Pinned, *m.pinned);
  if (m.bpm) put(F::Bpm, *m.bpm);
  // An empty comment list is left out, while palettes, tags and folders are always written, even
  // when empty.
  if (!m.comments.empty()) {
    json::Array comments;
    comments.reserve(m.comments.size());
    for (const auto& c : m.comments) comments.push_back(ser_item_comment_to_value(c));
    put(F::Comments, std::move(comments));
  }
  if (m.fontMetas) put(F::FontMetas, *m.fontMetas);
  if (m.rawMetas) put(F::RawMetas, *m.rawMetas);
  if (m.medium) put(F::Medium, *m.medium);
  // Extras are appended after the named members, and from_members builds the final object from the
  // whole list.
  for (const auto& [k, v] : m.extra()) o.emplace_back(k, v);
  return json::Value(json::Object::from_members(std::move(o)));
}

}  // namespace kavix::records
