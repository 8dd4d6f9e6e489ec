/*
 * Parses the JSON bodies of capture, batch-capture and folder requests with a streaming Reader. It
 * also writes capture results, conflicts and batch results, either as JSON text or as json::Value
 * trees. Each request record may be an object keyed by field name or an array giving the fields by
 * position. In object form, unknown keys are skipped and a key given twice fails. The public read
 * functions hand a visitor to json::read_whole. The text writers and the Value builders produce
 * the same keys for the same results.
 */
#include "capture/records.hpp"

#include "json/messages.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace kavix::capture {

namespace {

using json::Reader;

// These names are passed to begin_record and to the type errors as the expected shape.
constexpr std::string_view kExpectCapture = "struct CaptureRequest";
constexpr std::string_view kExpectBatch = "struct CaptureBatchRequest";
constexpr std::string_view kExpectFolder = "struct FolderRequest";
constexpr std::string_view kExpectAction = "enum Action";
constexpr std::string_view kKeepBoth = "keep_both";
constexpr std::string_view kKeepLatest = "keep_latest";

std::string unknown_variant(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected `keep_both` or `keep_latest`";
}

std::optional<Action> action_named(std::string_view name) {
  if (name == kKeepBoth) return Action::KeepBoth;
  if (name == kKeepLatest) return Action::KeepLatest;
  return std::nullopt;
}

// A JSON null leaves the field empty; any other value must be a string.
bool read_opt_string(Reader& r, std::optional<std::string>& out) {
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  std::string s;
  if (!r.read_string(s)) return false;
  out = std::move(s);
  return true;
}

// Elements are appended to `out`, and each one must be a string. The first element that fails
// stops the list.
bool read_string_list(Reader& r, std::vector<std::string>& out) {
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    std::string s;
    if (!r.read_string(s)) return false;
    out.push_back(std::move(s));
  }
  return r.end_seq();
}

// An Action can be null (unset), a string naming the variant, or an object with exactly one key
// naming it and a null value, such as {"keep_latest": null}. The key is checked before its value
// is read, so an unknown name is reported before a bad value. An empty object and an object with a
// second key both fail with "map with a single key".
bool read_action(Reader& r, std::optional<Action>& out) {
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  const int c = r.skip_ws();
  if (c == '"') {
    std::string_view name;
    if (!r.read_str(name)) return false;
    out = action_named(name);
    return out ? true : r.fail(unknown_variant(name));
  }
  if (c != '{') return r.fail_invalid_type(kExpectAction);
  Reader::Open how{};
  if (!r.begin_record(kExpectAction, false, how)) return false;
  bool first = true;
  bool has = false;
  std::string_view key;
  if (!r.next_key(first, has, key)) return false;
  if (!has) return r.fail(json::invalid_value(json::kFoundMap, "map with a single key"));
  out = action_named(key);
  if (!out) return r.fail(unknown_variant(key));
  if (!r.colon()) return false;
  bool unit = false;
  if (!r.read_null(unit)) return false;
  if (!unit) return r.fail_invalid_type("unit variant");
  if (!r.next_key(first, has, key)) return false;
  if (has) return r.fail(json::invalid_value(json::kFoundMap, "map with a single key"));
  return r.end_object();
}

// This must match the entries of kCaptureKeys and the cases of read_capture_field, which share one
// index order.
constexpr size_t kCaptureFields = 13;

// Field `i` of a CaptureRequest, in the order of the positional form.
bool read_capture_field(Reader& r, size_t i, CaptureRequest& out) {
  switch (i) {
    // The index is the position in the array form and the slot in kCaptureKeys.
    case 0: return read_opt_string(r, out.expectedLibrary);
    case 1: return read_opt_string(r, out.kind);
    case 2: return read_opt_string(r, out.url);
    case 3: return read_opt_string(r, out.imageUrl);
    case 4: return read_opt_string(r, out.sourceImageUrl);
    case 5: return read_opt_string(r, out.referrerUrl);
    case 6: return read_opt_string(r, out.title);
    case 7: return read_string_list(r, out.tags);
    case 8: return read_opt_string(r, out.folderId);
    case 9: return read_opt_string(r, out.annotation);
    case 10: return read_opt_string(r, out.screenshotDataUrl);
    case 11: return read_action(r, out.duplicateAction);
    case 12: return read_opt_string(r, out.duplicateId);
    default: return false;
  }
}

constexpr std::string_view kCaptureKeys[kCaptureFields] = {
    "expectedLibrary", "kind", "url", "imageUrl", "sourceImageUrl", "referrerUrl", "title",
    "tags", "folderId", "annotation", "screenshotDataUrl", "duplicateAction", "duplicateId",
};

// In array form, up to 13 fields are read by position, and a shorter array leaves the rest at
// their defaults. In object form, each key is looked up by a linear scan. No field is required, so
// {} gives an empty request. The seen flags turn a repeated key into an error and keep it from
// overwriting the first value.
bool visit_capture_request(Reader& r, CaptureRequest& out) {
  Reader::Open how{};
  if (!r.begin_record(kExpectCapture, true, how)) return false;
  if (how == Reader::Open::Array) {
    bool first = true;
    for (size_t i = 0; i < kCaptureFields; ++i) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      if (!read_capture_field(r, i, out)) return false;
    }
    return r.end_seq();
  }
  bool first = true;
  bool seen[kCaptureFields] = {};
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    size_t field = kCaptureFields;
    for (size_t i = 0; i < kCaptureFields; ++i) {
      if (kCaptureKeys[i] == key) field = i;
    }
    if (field == kCaptureFields) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen[field]) return r.fail_duplicate(key);
    seen[field] = true;
    if (!r.colon() || !read_capture_field(r, field, out)) return false;
  }
  return r.end_object();
}

// Each element is read as a full capture request. The first failing element fails the whole list,
// and no partial result is kept.
bool read_capture_list(Reader& r, std::vector<CaptureRequest>& out) {
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    CaptureRequest item;
    if (!visit_capture_request(r, item)) return false;
    out.push_back(std::move(item));
  }
  return r.end_seq();
}

// In array form, the first element is the items list, and an empty array fails with length 0. In
// object form, "items" is required. Its absence is reported only after end_object, so a syntax
// error later in the body is reported first.
bool visit_batch_request(Reader& r, CaptureBatchRequest& out) {
  Reader::Open how{};
  if (!r.begin_record(kExpectBatch, true, how)) return false;
  if (how == Reader::Open::Array) {
    bool first = true;
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.fail(json::invalid_length(0, "struct CaptureBatchRequest with 1 element"));
    if (!read_capture_list(r, out.items)) return false;
    return r.end_seq();
  }
  bool first = true;
  bool seen = false;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    if (key == "items") {
      if (seen) return r.fail_duplicate(key);
      seen = true;
      if (!r.colon() || !read_capture_list(r, out.items)) return false;
    } else if (!r.colon() || !r.skip_value()) {
      return false;
    }
  }
  if (!r.end_object()) return false;
  if (!seen) return r.fail("missing field `items`");
  return true;
}

// In array form, all three fields are required, in the order name, parentId, expectedLibrary.
// ["a"] fails at index 1 with invalid_length 1. In object form, only "name" is required, and it
// must be a string, not null.
bool visit_folder_request(Reader& r, FolderRequest& out) {
  Reader::Open how{};
  if (!r.begin_record(kExpectFolder, true, how)) return false;
  if (how == Reader::Open::Array) {
    bool first = true;
    for (size_t i = 0; i < 3; ++i) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) return r.fail(json::invalid_length(i, "struct FolderRequest with 3 elements"));
      const bool ok = i == 0 ? r.read_string(out.name)
                      : i == 1 ? read_opt_string(r, out.parentId)
                               : read_opt_string(r, out.expectedLibrary);
      if (!ok) return false;
    }
    return r.end_seq();
  }
  bool first = true;
  bool seen[3] = {};
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    const int field = key == "name" ? 0 : key == "parentId" ? 1 : key == "expectedLibrary" ? 2 : -1;
    if (field < 0) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen[field]) return r.fail_duplicate(key);
    seen[field] = true;
    if (!r.colon()) return false;
    const bool ok = field == 0 ? r.read_string(out.name)
                    : field == 1 ? read_opt_string(r, out.parentId)
                                 : read_opt_string(r, out.expectedLibrary);
    if (!ok) return false;
  }
  if (!r.end_object()) return false;
  if (!seen[0]) return r.fail("missing field `name`");
  return true;
}

// The keys are always written in the same order, with no optional members.
template <class Out>
void write_capture_result(Out& w, const CaptureResult& r) {
  w.write("{");
  json::write_key(w, "id");
  json::write_string(w, r.id);
  w.write(",");
  json::write_key(w, "name");
  json::write_string(w, r.name);
  w.write(",");
  json::write_key(w, "ext");
  json::write_string(w, r.ext);
  w.write(",");
  json::write_key(w, "kind");
  json::write_string(w, r.kind);
  w.write(",");
  json::write_key(w, "itemCount");
  json::write_u64(w, r.itemCount);
  w.write("}");
}

template <class Out>
void write_conflict(Out& w, const Conflict& c) {
  w.write("{");
  json::write_key(w, "id");
  json::write_string(w, c.id);
  w.write(",");
  json::write_key(w, "name");
  json::write_string(w, c.name);
  w.write(",");
  json::write_key(w, "reason");
  json::write_string(w, c.reason);
  w.write("}");
}

}  // namespace

// The user-facing message names the conflicting item; the id and reason are left out.
std::string conflict_message(const Conflict& conflict) {
  return "素材库中已有相同或相似图片「" + conflict.name + "」";
}

Result<CaptureRequest> read_capture_request(std::string_view body) {
  return json::read_whole<CaptureRequest>(Reader::text(body), visit_capture_request);
}

Result<CaptureBatchRequest> read_capture_batch_request(std::string_view body) {
  return json::read_whole<CaptureBatchRequest>(Reader::text(body), visit_batch_request);
}

Result<FolderRequest> read_folder_request(std::string_view body) {
  return json::read_whole<FolderRequest>(Reader::text(body), visit_folder_request);
}

// Follows read_action's rules for an already-parsed value. The tree keeps one entry per name, so a
// repeated name is found through first_repeated. Without that check,
// {"keep_both":null,"keep_both":null} would pass here while failing in the streaming form.
Result<std::optional<Action>> action_from_value(const json::Value& value) {
  if (value.is_null()) return std::optional<Action>();
  if (value.is_string()) {
    if (auto a = action_named(value.as_string())) return std::optional<Action>(*a);
    return fail(unknown_variant(value.as_string()));
  }
  if (value.is_object()) {
    const auto& o = value.as_object();
    // A name given twice is two keys as sent, though the tree keeps one.
    if (o.size() != 1 || o.first_repeated() != nullptr) {
      return fail(json::invalid_value(json::kFoundMap, "map with a single key"));
    }
    const auto& [key, inner] = *o.begin();
    auto a = action_named(key);
    if (!a) return fail(unknown_variant(key));
    if (!inner.is_null()) return fail("invalid type: expected unit variant");
    return std::optional<Action>(*a);
  }
  return fail("invalid type: expected enum Action");
}

std::string capture_result_json(const CaptureResult& r) {
  std::string out;
  json::StringOut w{out};
  write_capture_result(w, r);
  return out;
}

std::string conflict_json(const Conflict& c) {
  std::string out;
  json::StringOut w{out};
  write_conflict(w, c);
  return out;
}

// The counts come first, then the items, the errors and the failures. A failure gets a "conflict"
// member only when it carries one, for example {"index":2,"error":"..."} when there is none.
std::string batch_result_json(const BatchCaptureResult& r) {
  std::string out;
  json::StringOut w{out};
  w.write("{");
  json::write_key(w, "saved");
  json::write_u64(w, r.saved);
  w.write(",");
  json::write_key(w, "failed");
  json::write_u64(w, r.failed);
  w.write(",");
  json::write_key(w, "itemCount");
  json::write_u64(w, r.itemCount);
  w.write(",");
  json::write_key(w, "items");
  w.write("[");
  for (size_t i = 0; i < r.items.size(); ++i) {
    if (i) w.write(",");
    write_capture_result(w, r.items[i]);
  }
  w.write("],");
  json::write_key(w, "errors");
  w.write("[");
  for (size_t i = 0; i < r.errors.size(); ++i) {
    if (i) w.write(",");
    json::write_string(w, r.errors[i]);
  }
  w.write("],");
  json::write_key(w, "failures");
  w.write("[");
  for (size_t i = 0; i < r.failures.size(); ++i) {
    if (i) w.write(",");
    const auto& f = r.failures[i];
    w.write("{");
    json::write_key(w, "index");
    json::write_u64(w, f.index);
    w.write(",");
    json::write_key(w, "error");
    json::write_string(w, f.error);
    if (f.conflict) {
      w.write(",");
      json::write_key(w, "conflict");
      write_conflict(w, *f.conflict);
    }
    w.write("}");
  }
  w.write("]}");
  return out;
}

// Has the same keys as write_conflict, so a tree and a text answer describe a conflict alike.
json::Value conflict_value(const Conflict& c) {
  json::Object o;
  o.insert_or_assign("id", c.id);
  o.insert_or_assign("name", c.name);
  o.insert_or_assign("reason", c.reason);
  return o;
}

json::Value capture_result_value(const CaptureResult& r) {
  json::Object o;
  o.insert_or_assign("id", r.id);
  o.insert_or_assign("name", r.name);
  o.insert_or_assign("ext", r.ext);
  o.insert_or_assign("kind", r.kind);
  o.insert_or_assign("itemCount", r.itemCount);
  return o;
}

// Builds the same members as batch_result_json, with the conflict again only where a failure has
// one.
json::Value batch_result_value(const BatchCaptureResult& r) {
  json::Array items;
  for (const auto& i : r.items) items.push_back(capture_result_value(i));
  json::Array errors;
  for (const auto& e : r.errors) errors.emplace_back(e);
  json::Array failures;
  for (const auto& f : r.failures) {
    json::Object o;
    o.insert_or_assign("index", f.index);
    o.insert_or_assign("error", f.error);
    if (f.conflict) o.insert_or_assign("conflict", conflict_value(*f.conflict));
    failures.emplace_back(std::move(o));
  }
  json::Object o;
  o.insert_or_assign("saved", r.saved);
  o.insert_or_assign("failed", r.failed);
  o.insert_or_assign("itemCount", r.itemCount);
  o.insert_or_assign("items", std::move(items));
  o.insert_or_assign("errors", std::move(errors));
  o.insert_or_assign("failures", std::move(failures));
  return o;
}

}  // namespace kavix::capture
