/*
 * Reads a Folder record, with its nested children and tags, either straight from a serialized
 * reader or from an already parsed value tree, and writes it back as compact text. The reader path
 * runs visit_folder, then visit_record, then read_field for each member, and de_folder_list calls
 * visit_folder again for every child. The tree path runs folder_from_value, which picks the keyed
 * or the positional form, then set_field for each member, and de_folder_list_value recurses
 * through folder_from_value. Both paths map keys through folder_field_id, so a key it does not
 * know is skipped on either path.
 */
#include "records/folder.hpp"

#include <algorithm>
#include <tuple>

namespace kavix::records {

using json::Reader;
using json::Value;

// ---- shared value-tree reads

Result<json::Array> seq_from_value(Value&& v) {
  if (!v.is_array()) return std::unexpected(json::type_error(v, json::kExpectSeq));
  return std::move(v.as_array());
}

Result<std::optional<std::string>> opt_string_from_value(Value&& v) {
  // Null is not an error here: it gives an empty optional, which the writer turns back into null.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(json::type_error(v, json::kExpectString));
  return std::optional<std::string>(std::move(v.as_string()));
}

// Takes a const reference because a bool is read out of the node rather than moved.
Result<std::optional<bool>> opt_bool_from_value(const Value& v) {
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_bool()) return std::unexpected(json::type_error(v, json::kExpectBool));
  return std::optional<bool>(v.as_bool());
}

// Non-null values are not type-checked; whatever node arrives is kept as it is.
std::optional<Value> opt_value_from_value(Value&& v) {
  if (v.is_null()) return std::nullopt;
  return std::move(v);
}

Error too_many_elements(size_t len) { return Error(json::invalid_length(len, json::kExpectFewerElements)); }

// ---- Folder

// Written out: clang cannot default a comparison of a self-containing record.
bool operator==(const Folder& a, const Folder& b) {
  // Members are compared in declaration order, and children compare recursively through this same
  // operator. A member added to Folder but not to this tie is ignored by equality.
  auto tie = [](const Folder& f) {
    return std::tie(f.id, f.name, f.description, f.children, f.modificationTime, f.tags, f.password,
                    f.passwordTips, f.orderBy, f.sortIncrease, f.icon, f.iconColor);
  };
  return tie(a) == tie(b);
}

// Returns nullopt for unknown keys, which is what makes both the reader and the tree paths skip
// them.
std::optional<FolderField> folder_field_id(std::string_view key) {
  using F = FolderField;
  if (key == "id") return F::id;
  if (key == "name") return F::name;
  if (key == "description") return F::description;
  if (key == "children") return F::children;
  if (key == "modificationTime") return F::modificationTime;
  if (key == "tags") return F::tags;
  if (key == "password") return F::password;
  if (key == "passwordTips") return F::passwordTips;
  if (key == "orderBy") return F::orderBy;
  if (key == "sortIncrease") return F::sortIncrease;
  if (key == "icon") return F::icon;
  if (key == "iconColor") return F::iconColor;
  return std::nullopt;
}

namespace {

// On null, out keeps whatever it already held; it is not reset.
bool read_opt_string(Reader& r, std::optional<std::string>& out) {
  bool was_null;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  // emplace replaces any earlier value with an empty string before the text is read into it.
  return r.read_string(out.emplace());
}

bool read_opt_bool(Reader& r, std::optional<bool>& out) {
  bool was_null;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  return r.read_bool(out.emplace());
}

bool read_opt_value(Reader& r, std::optional<Value>& out) {
  bool was_null;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  return r.read_value(out.emplace());
}

// Fills one member of f from the reader. The children case recurses through de_folder_list and
// visit_folder.
bool read_field(Reader& r, FolderField field, Folder& f) {
  using F = FolderField;
  switch (field) {
    case F::id: return r.read_string(f.id);
    case F::name: return r.read_string(f.name);
    case F::description: return r.read_string(f.description);
    case F::children: return de_folder_list(r, f.children);
    case F::modificationTime: return r.read_i64(f.modificationTime);
    case F::tags: return de_string_list(r, f.tags);
    case F::password: return r.read_string(f.password);
    case F::passwordTips: return r.read_string(f.passwordTips);
    case F::orderBy: return read_opt_string(r, f.orderBy);
    case F::sortIncrease: return read_opt_bool(r, f.sortIncrease);
    case F::icon: return read_opt_value(r, f.icon);
    case F::iconColor: return read_opt_value(r, f.iconColor);
  }
  // Reached only when the field is none of the twelve enumerators.
  return true;
}

// Tree counterpart of read_field. On an error it returns at once, leaving f with the members set
// so far.
Result<void> set_field(FolderField field, Value&& v, Folder& f) {
  using F = FolderField;
  switch (field) {
    case F::id: f.id = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::name: f.name = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::description: f.description = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::children:
      // Children must be an array, but each element may be a keyed object or a positional array,
      // since the elements go through folder_from_value.
      f.children = KAVIX_TRY(de_folder_list_value(KAVIX_TRY(seq_from_value(std::move(v)))));
      break;
    // tree_i64 reads the node by reference; there is nothing to move out of a number.
    case F::modificationTime: f.modificationTime = KAVIX_TRY(json::tree_i64(v)); break;
    case F::tags: f.tags = KAVIX_TRY(de_string_list_value(KAVIX_TRY(seq_from_value(std::move(v))))); break;
    case F::password: f.password = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::passwordTips: f.passwordTips = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::orderBy: f.orderBy = KAVIX_TRY(opt_string_from_value(std::move(v))); break;
    case F::sortIncrease: f.sortIncrease = KAVIX_TRY(opt_bool_from_value(v)); break;
    // Any non-null node is accepted for icon and iconColor without a type check.
    case F::icon: f.icon = opt_value_from_value(std::move(v)); break;
    case F::iconColor: f.iconColor = opt_value_from_value(std::move(v)); break;
  }
  return {};
}

}  // namespace

// Passing true lets visit_record accept the positional array form as well as a keyed object.
bool visit_folder(Reader& r, Folder& out) {
  return visit_record<FolderField>(r, kExpectFolder, kFolderFields, folder_field_id,
                              [&](Reader& rd, FolderField f) { return read_field(rd, f, out); });
}

// Appends to out without clearing it. Each element is created before it is read, so a child that
// fails to read stays in out, partly filled.
bool de_folder_list(Reader& r, std::vector<Folder>& out) {
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has;
    // next_element handles the comma and updates first; has turns false at the closing bracket.
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    if (!visit_folder(r, out.emplace_back())) return false;
  }
  return r.end_seq();
}

bool de_string_list(Reader& r, std::vector<std::string>& out) {
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has;
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    if (!r.read_string(out.emplace_back())) return false;
  }
  return r.end_seq();
}

// Any value that is neither an object nor an array fails with the "struct Folder" expectation.
Result<Folder> folder_from_value(Value&& v) {
  if (v.is_object()) return visit_folder_value(std::move(v.as_object()));
  if (v.is_array()) return visit_folder_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectFolder));
}

// Members missing from the object keep their defaults; keys outside the twelve are ignored.
Result<Folder> visit_folder_value(json::Object&& members) {
  Folder f;
  for (auto& [key, value] : members) {
    const auto field = folder_field_id(key);
    if (!field) continue;
    KAVIX_TRY(set_field(*field, std::move(value), f));
  }
  return f;
}

// Element i fills field i in enum order, so an array of 3 sets only id, name and description. With
// 13 elements, all 12 fields are converted first, so a type error among them is reported before
// too_many_elements(13).
Result<Folder> visit_folder_value_array(json::Array&& elements) {
  Folder f;
  const size_t n = std::min(elements.size(), kFolderFields);
  for (size_t i = 0; i < n; ++i) {
    KAVIX_TRY(set_field(static_cast<FolderField>(i), std::move(elements[i]), f));
  }
  if (elements.size() > kFolderFields) return std::unexpected(too_many_elements(elements.size()));
  return f;
}

// The first element that fails aborts the whole list.
Result<std::vector<Folder>> de_folder_list_value(json::Array&& elements) {
  std::vector<Folder> out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    out.push_back(KAVIX_TRY(folder_from_value(std::move(e))));
  }
  return out;
}

Result<std::vector<std::string>> de_string_list_value(json::Array&& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    out.push_back(KAVIX_TRY(json::tree_string(std::move(e))));
  }
  return out;
}

// Keep writes password and passwordTips as stored, so a change to either still shows in the
// compared text.
void ser_folder_json(const Folder& f, std::string& out) {
  json::StringOut o{out};
  write_folder(o, f, FolderSecrets::Keep);
}

}  // namespace kavix::records
