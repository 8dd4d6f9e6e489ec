#pragma once

// The library's folder tree as stored in the root metadata.json, plus the
// small pieces that every library record shares: value-tree reads of optional
// members and the open-object writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/try.hpp"
#include "json/messages.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kavix::records {

// ---- shared value-tree reads

// Strict list: an array, anything else (null included) is a type error.
Result<json::Array> seq_from_value(json::Value&& v);
// Null is absent; otherwise a string.
Result<std::optional<std::string>> opt_string_from_value(json::Value&& v);
// Null is absent; otherwise true or false.
Result<std::optional<bool>> opt_bool_from_value(const json::Value& v);
// Null is absent; any other value is held whole.
std::optional<json::Value> opt_value_from_value(json::Value&& v);
// A positional array longer than its record.
Error too_many_elements(size_t len);

// ---- shared writing

// An object whose "{" the caller has written; members are separated as they come.
// One record on a serialized input: an object read by keys (keys the record
// does not name are skipped, a named key met twice fails before its value is
// read) or, in the positional form, an array of the members in declaration
// order. `field_id(key)` gives an optional field; `read_field(r, field)`
// reads one member.
template <class Field, class FieldId, class ReadField>
bool visit_record(json::Reader& r, std::string_view expected, size_t field_count, FieldId&& field_id,
                  ReadField&& read_field) {
  json::Reader::Open how;
  if (!r.begin_record(expected, true, how)) return false;
  bool first = true;
  bool has;
  if (how == json::Reader::Open::Array) {
    for (size_t i = 0; i < field_count; ++i) {
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      if (!read_field(r, static_cast<Field>(i))) return false;
    }
    return r.end_seq();
  }
  uint64_t seen = 0;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    const std::optional<Field> field = field_id(key);
    if (!field) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    const uint64_t bit = uint64_t{1} << static_cast<unsigned>(*field);
    if (seen & bit) return r.fail_duplicate(key);
    seen |= bit;
    if (!r.colon() || !read_field(r, *field)) return false;
  }
  return r.end_object();
}

template <class Out>
struct OpenObject {
  Out& out;
  bool has_member = false;

  // Writes the separator and `"key":`, leaving the value to the caller.
  Out& key(std::string_view k) {
    if (has_member) out.put(',');
    has_member = true;
    json::write_key(out, k);
    return out;
  }
};

template <class Out>
void write_opt_string(Out& out, const std::optional<std::string>& s) {
  if (s) json::write_string(out, *s); else json::write_null(out);
}

template <class Out>
void write_opt_bool(Out& out, const std::optional<bool>& b) {
  if (b) json::write_bool(out, *b); else json::write_null(out);
}

template <class Out>
void write_opt_value(Out& out, const std::optional<json::Value>& v) {
  if (v) json::write_value(out, *v); else json::write_null(out);
}

template <class Out>
void write_strings(Out& out, const std::vector<std::string>& list) {
  out.put('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.put(',');
    json::write_string(out, list[i]);
  }
  out.put(']');
}

// Writes "[", each element by `write`, "]".
template <class Out, class T, class F>
void write_array(Out& out, const std::vector<T>& list, F&& write) {
  out.put('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.put(',');
    write(out, list[i]);
  }
  out.put(']');
}

// ---- Folder

inline constexpr std::string_view kExpectFolder = "struct Folder";

struct Folder {
  std::string id;
  std::string name;
  std::string description;
  std::vector<Folder> children;
  int64_t modificationTime = 0;
  std::vector<std::string> tags;
  std::string password;
  std::string passwordTips;
  std::optional<std::string> orderBy;
  std::optional<bool> sortIncrease;
  std::optional<json::Value> icon;
  std::optional<json::Value> iconColor;

  friend bool operator==(const Folder&, const Folder&);
};

enum class FolderField : uint8_t {
  id, name, description, children, modificationTime, tags,
  password, passwordTips, orderBy, sortIncrease, icon, iconColor,
};
inline constexpr size_t kFolderFields = 12;

// Exact, case-sensitive match of a key; none for keys the folder skips.
std::optional<FolderField> folder_field_id(std::string_view key);

constexpr std::string_view expecting_folder() { return kExpectFolder; }

// Serialized kinds (bytes, buffered file): one value at the reader's position.
// False means the error is recorded in the reader.
bool visit_folder(json::Reader& r, Folder& out);
bool de_folder_list(json::Reader& r, std::vector<Folder>& out);
// Strict list of texts: no null list, no null or non-text element.
bool de_string_list(json::Reader& r, std::vector<std::string>& out);

inline bool visit_folder_slice(json::Reader& r, Folder& out) { return visit_folder(r, out); }
inline bool visit_folder_reader(json::Reader& r, Folder& out) { return visit_folder(r, out); }
inline bool de_folder_list_slice(json::Reader& r, std::vector<Folder>& out) { return de_folder_list(r, out); }
inline bool de_folder_list_reader(json::Reader& r, std::vector<Folder>& out) { return de_folder_list(r, out); }
inline bool de_string_list_slice(json::Reader& r, std::vector<std::string>& out) { return de_string_list(r, out); }
inline bool de_string_list_reader(json::Reader& r, std::vector<std::string>& out) { return de_string_list(r, out); }

// Value tree: each takes the node over.
Result<Folder> folder_from_value(json::Value&& v);
Result<Folder> visit_folder_value(json::Object&& members);
Result<Folder> visit_folder_value_array(json::Array&& elements);
Result<std::vector<Folder>> de_folder_list_value(json::Array&& elements);
Result<std::vector<std::string>> de_string_list_value(json::Array&& elements);

// Whether a folder's password and its hint leave the process. The page gets
// them blanked; the root-compare text keeps them so a change is still seen.
enum class FolderSecrets : uint8_t { Keep, Redact };

template <class Out>
void write_folder(Out& out, const Folder& f, FolderSecrets secrets);

// One member `key` holding the folders as an array.
template <class Out>
void ser_folder_list_key(OpenObject<Out>& obj, std::string_view key, const std::vector<Folder>& list,
                         FolderSecrets secrets) {
  Out& out = obj.key(key);
  write_array(out, list, [secrets](Out& o, const Folder& f) { write_folder(o, f, secrets); });
}

template <class Out>
void write_folder(Out& out, const Folder& f, FolderSecrets secrets) {
  const bool redact = secrets == FolderSecrets::Redact;
  out.put('{');
  OpenObject<Out> obj{out};
  json::write_string(obj.key("id"), f.id);
  json::write_string(obj.key("name"), f.name);
  json::write_string(obj.key("description"), f.description);
  ser_folder_list_key(obj, "children", f.children, secrets);
  json::write_i64(obj.key("modificationTime"), f.modificationTime);
  write_strings(obj.key("tags"), f.tags);
  json::write_string(obj.key("password"), redact ? std::string_view() : std::string_view(f.password));
  json::write_string(obj.key("passwordTips"), redact ? std::string_view() : std::string_view(f.passwordTips));
  write_opt_string(obj.key("orderBy"), f.orderBy);
  write_opt_bool(obj.key("sortIncrease"), f.sortIncrease);
  write_opt_value(obj.key("icon"), f.icon);
  write_opt_value(obj.key("iconColor"), f.iconColor);
  out.put('}');
}

// Compact bytes, secrets as stored (the root-compare text).
void ser_folder_json(const Folder& f, std::string& out);

}  // namespace kavix::records
