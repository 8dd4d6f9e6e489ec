#include "records/tag_list.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "json/messages.hpp"
#include "json/tree.hpp"

namespace kavix::records {

TagList collect_non_empty_tags(OptStringList&& entries) {
  TagList out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    if (e && !e->empty()) out.push_back(std::move(*e));
  }
  entries.clear();
  return out;
}

Result<OptStringList> de_opt_string_list_value(json::Array&& elements) {
  OptStringList out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.emplace_back(std::move(e.as_string()));
    } else {
      return std::unexpected(json::type_error(e, json::kExpectString));
    }
  }
  return out;
}

Result<TagList> de_tag_list_value(json::Value&& v) {
  if (v.is_null()) return TagList{};
  if (!v.is_array()) return std::unexpected(json::type_error(v, json::kExpectSeq));
  return collect_non_empty_tags(KAVIX_TRY(de_opt_string_list_value(std::move(v.as_array()))));
}

bool de_opt_string(json::Reader& r, OptString& out) {
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  std::string_view s;
  if (!r.read_str(s)) return false;
  out.emplace(s);
  return true;
}

bool next_opt_string(json::Reader& r, bool& first, bool& has, OptString& out) {
  if (!r.next_element(first, has)) return false;
  if (!has) return true;
  return de_opt_string(r, out);
}

bool de_opt_string_list(json::Reader& r, OptStringList& out) {
  out.clear();
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has = false;
    OptString item;
    if (!next_opt_string(r, first, has, item)) {
      out.clear();
      return false;
    }
    if (!has) break;
    out.push_back(std::move(item));
  }
  if (!r.end_seq()) {
    out.clear();
    return false;
  }
  return true;
}

bool de_tag_list(json::Reader& r, TagList& out) {
  out.clear();
  bool was_null = false;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  // One pass with the filter applied as elements arrive: the same result as
  // collecting optional texts and filtering them, without the second list.
  // The texts gather in a per-thread list and move into `out` at its final
  // size: records keep the list for the whole session, so no growth slack.
  if (!r.begin_seq()) return false;
  thread_local std::vector<std::string> scratch;
  size_t n = 0;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) break;
    if (!has) {
      if (!r.end_seq()) break;
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) out.push_back(std::move(scratch[i]));
      return true;
    }
    bool is_null = false;
    if (!r.read_null(is_null)) break;
    if (is_null) continue;
    std::string_view s;
    if (!r.read_str(s)) break;
    if (s.empty()) continue;
    if (n == scratch.size()) scratch.emplace_back();
    scratch[n++] = std::string(s);  // exactly sized, unlike assign into a used string
  }
  out.clear();
  return false;
}

json::Value string_list_to_value(const std::vector<std::string>& list) {
  json::Array arr;
  arr.reserve(list.size());
  for (const auto& s : list) arr.emplace_back(s);
  return json::Value(std::move(arr));
}

}  // namespace kavix::records
