/*
 * Turns a JSON value into a ListParams or ItemPatch record, taken either as an object keyed by
 * field name or as an array of values in field order. Each record has a constant table that pairs
 * a field name with a reader storing the decoded value. visit_map matches object keys against the
 * table, and visit_seq walks the table over array positions. read_record picks between them by the
 * value's kind, and the _arg wrappers fetch the value through Args so reader errors carry the
 * command and key.
 */
#include "app/arg_records.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "json/messages.hpp"
#include "json/tree.hpp"

namespace kavix::app {

namespace {

// ---- one field value; null is none in every field

Result<std::optional<std::string>> opt_text(json::Value&& v) {
  // Null gives none, so a field sent as null ends the same as one left out.
  if (v.is_null()) return std::nullopt;
  return std::optional<std::string>(KAVIX_TRY(json::tree_string(std::move(v))));
}

Result<std::optional<bool>> opt_bool(json::Value&& v) {
  if (v.is_null()) return std::nullopt;
  return std::optional<bool>(KAVIX_TRY(json::tree_bool(v)));
}

Result<std::optional<uint32_t>> opt_u32(json::Value&& v) {
  if (v.is_null()) return std::nullopt;
  return std::optional<uint32_t>(KAVIX_TRY(json::tree_u32(v)));
}

Result<std::optional<edits::StringList>> opt_text_list(json::Value&& v) {
  if (v.is_null()) return std::nullopt;
  // Anything but an array, such as a single string, gets the sequence type error. Inside an array
  // the first non-string element stops the read, so ["a", 3] fails on 3.
  if (!v.is_array()) return std::unexpected(json::type_error(v, json::kExpectSeq));
  edits::StringList out;
  out.reserve(v.as_array().size());
  for (auto& e : v.as_array()) {
    out.push_back(KAVIX_TRY(json::tree_string(std::move(e))));
  }
  return std::optional<edits::StringList>(std::move(out));
}

template <class T, class Read>
Result<void> into(std::optional<T>& field, json::Value&& v, Read read) {
  field = KAVIX_TRY(read(std::move(v)));
  return {};
}

// ---- field tables, in field order (the order of the array form)

template <class Rec>
struct Field {
  std::string_view name;
  // A plain function pointer, so the tables' captureless lambdas convert to it and the arrays can
  // be constexpr.
  Result<void> (*read)(Rec&, json::Value&&);
};

constexpr std::array<Field<ListParams>, 5> kListFields{{
    {"folderId", [](ListParams& p, json::Value&& v) { return into(p.folderId, std::move(v), opt_text); }},
    {"smartFolderId", [](ListParams& p, json::Value&& v) { return into(p.smartFolderId, std::move(v), opt_text); }},
    {"tag", [](ListParams& p, json::Value&& v) { return into(p.tag, std::move(v), opt_text); }},
    {"query", [](ListParams& p, json::Value&& v) { return into(p.query, std::move(v), opt_text); }},
    {"view", [](ListParams& p, json::Value&& v) { return into(p.view, std::move(v), opt_text); }},
}};

constexpr std::array<Field<ItemPatch>, 12> kPatchFields{{
    {"name", [](ItemPatch& p, json::Value&& v) { return into(p.name, std::move(v), opt_text); }},
    {"star", [](ItemPatch& p, json::Value&& v) { return into(p.star, std::move(v), opt_u32); }},
    {"pinned", [](ItemPatch& p, json::Value&& v) { return into(p.pinned, std::move(v), opt_bool); }},
    {"tags", [](ItemPatch& p, json::Value&& v) { return into(p.tags, std::move(v), opt_text_list); }},
    {"addTags", [](ItemPatch& p, json::Value&& v) { return into(p.addTags, std::move(v), opt_text_list); }},
    {"removeTags", [](ItemPatch& p, json::Value&& v) { return into(p.removeTags, std::move(v), opt_text_list); }},
    {"annotation", [](ItemPatch& p, json::Value&& v) { return into(p.annotation, std::move(v), opt_text); }},
    {"url", [](ItemPatch& p, json::Value&& v) { return into(p.url, std::move(v), opt_text); }},
    {"folders", [](ItemPatch& p, json::Value&& v) { return into(p.folders, std::move(v), opt_text_list); }},
    {"addFolders", [](ItemPatch& p, json::Value&& v) { return into(p.addFolders, std::move(v), opt_text_list); }},
    {"removeFolders",
     [](ItemPatch& p, json::Value&& v) { return into(p.removeFolders, std::move(v), opt_text_list); }},
    {"isDeleted", [](ItemPatch& p, json::Value&& v) { return into(p.isDeleted, std::move(v), opt_bool); }},
}};

// Keys are matched exactly; other keys are ignored whatever their value and
// however often they stand. A field given twice is refused.
template <class Rec, size_t N>
Result<Rec> visit_map(json::Object& object, const std::array<Field<Rec>, N>& fields) {
  Rec rec{};
  for (auto& [key, value] : object) {
    for (const auto& field : fields) {
      if (field.name != key) continue;
      // The repeat check runs at the first occurrence of a known key, before either value is read.
      // So {"tag":1,"tag":"x"} reports the duplicate rather than the type of 1.
      if (object.repeated(key)) return fail(json::duplicate_field(key));
      // Values are read in the object's key order, not table order, so the first bad value in the
      // text decides the error.
      KAVIX_TRY(field.read(rec, std::move(value)));
      break;
    }
  }
  return rec;
}

// Exactly N elements. A short array is reported by the count it has, once the
// elements it has were read; a long one only after all N fields were read.
template <class Rec, size_t N>
Result<Rec> visit_seq(json::Array& array, const std::array<Field<Rec>, N>& fields, std::string_view expect_len) {
  Rec rec{};
  for (size_t i = 0; i < N; ++i) {
    // A ListParams array of 3 reads fields 0 to 2, then fails with length 3 against "struct
    // ListParams with 5 elements". A bad element before that index reports its own error first.
    if (i == array.size()) return fail(json::invalid_length(i, expect_len));
    KAVIX_TRY(fields[i].read(rec, std::move(array[i])));
  }
  // An array of 7 for ListParams reads all five fields first, so a type error among them wins over
  // the length error.
  if (array.size() > N) return fail(json::invalid_length(array.size(), json::kExpectFewerElements));
  return rec;
}

template <class Rec, size_t N>
Result<Rec> read_record(json::Value&& value, const std::array<Field<Rec>, N>& fields, std::string_view expect,
                        std::string_view expect_len) {
  if (value.is_object()) return visit_map(value.as_object(), fields);
  if (value.is_array()) return visit_seq(value.as_array(), fields, expect_len);
  // Null, numbers, strings and booleans land here with the type error naming the record, such as
  // "struct ItemPatch".
  return std::unexpected(json::type_error(value, expect));
}

}  // namespace

Result<ListParams> read_list_params(json::Value&& value) {
  return read_record(std::move(value), kListFields, kExpectListParams, kExpectListParamsSeq);
}

Result<ItemPatch> read_item_patch(json::Value&& value) {
  return read_record(std::move(value), kPatchFields, kExpectItemPatch, kExpectItemPatchSeq);
}

Result<ListParams> read_list_params_arg(Args& args, std::string_view key) {
  // Args::record gives the missing-key error when the key is absent and wraps any reader error
  // with the command and key.
  return args.record<ListParams>(key, read_list_params);
}

Result<ItemPatch> read_item_patch_arg(Args& args, std::string_view key) {
  return args.record<ItemPatch>(key, read_item_patch);
}

}  // namespace kavix::app
