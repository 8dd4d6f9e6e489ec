#pragma once

// Lenient lists of texts (item tags and folders, tag-group tags, the tags
// file's history and starred lists): null counts as the empty list, null and
// empty entries are dropped, any other kind of element fails the record.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kavix::records {

using OptString = std::optional<std::string>;
using OptStringList = std::vector<OptString>;
using TagList = std::vector<std::string>;

// Present, non-empty texts in order; moves the texts, copies none.
TagList collect_non_empty_tags(OptStringList&& entries);

// ---- value tree (takes the node over)

// Null gives the empty list, an array is read and filtered, anything else fails
// with the expected text "a sequence".
Result<TagList> de_tag_list_value(json::Value&& v);
// The elements of one array: null is absent, a string present, anything else fails.
Result<OptStringList> de_opt_string_list_value(json::Array&& elements);

// ---- serialized kinds (bytes, text, buffered file, limited stream)
//
// Each reads one value at the reader's position; false means the error is
// recorded in the reader.

// After white space: null gives absent, a string its text, else the type
// error with the expected text "a string".
bool de_opt_string(json::Reader& r, OptString& out);
// Moves to the next element of an open array and reads it; `first` starts true,
// `has` says whether an element was read.
bool next_opt_string(json::Reader& r, bool& first, bool& has, OptString& out);
// One JSON array of optional texts (null for the whole list is a type error).
bool de_opt_string_list(json::Reader& r, OptStringList& out);
// The lenient list: null or an array, filtered.
bool de_tag_list(json::Reader& r, TagList& out);

// Per-kind names; one reader serves every serialized kind.
inline bool de_opt_string_slice(json::Reader& r, OptString& out) { return de_opt_string(r, out); }
inline bool de_opt_string_str(json::Reader& r, OptString& out) { return de_opt_string(r, out); }
inline bool de_opt_string_reader(json::Reader& r, OptString& out) { return de_opt_string(r, out); }
inline bool de_opt_string_limited(json::Reader& r, OptString& out) { return de_opt_string(r, out); }

inline bool next_opt_string_slice(json::Reader& r, bool& first, bool& has, OptString& out) {
  return next_opt_string(r, first, has, out);
}
inline bool next_opt_string_str(json::Reader& r, bool& first, bool& has, OptString& out) {
  return next_opt_string(r, first, has, out);
}
inline bool next_opt_string_reader(json::Reader& r, bool& first, bool& has, OptString& out) {
  return next_opt_string(r, first, has, out);
}
inline bool next_opt_string_limited(json::Reader& r, bool& first, bool& has, OptString& out) {
  return next_opt_string(r, first, has, out);
}

inline bool de_opt_string_list_slice(json::Reader& r, OptStringList& out) { return de_opt_string_list(r, out); }
inline bool de_opt_string_list_str(json::Reader& r, OptStringList& out) { return de_opt_string_list(r, out); }
inline bool de_opt_string_list_reader(json::Reader& r, OptStringList& out) { return de_opt_string_list(r, out); }
inline bool de_opt_string_list_limited(json::Reader& r, OptStringList& out) { return de_opt_string_list(r, out); }

inline bool de_tag_list_slice(json::Reader& r, TagList& out) { return de_tag_list(r, out); }
inline bool de_tag_list_str(json::Reader& r, TagList& out) { return de_tag_list(r, out); }
inline bool de_tag_list_reader(json::Reader& r, TagList& out) { return de_tag_list(r, out); }
inline bool de_tag_list_limited(json::Reader& r, TagList& out) { return de_tag_list(r, out); }

// Writes a list of texts as a JSON array (empty list: []).
template <class Out>
void write_string_list(Out& out, const std::vector<std::string>& list) {
  out.put('[');
  bool first = true;
  for (const auto& s : list) {
    if (!first) out.put(',');
    first = false;
    json::write_string(out, s);
  }
  out.put(']');
}

// The same list as a value-tree array.
json::Value string_list_to_value(const std::vector<std::string>& list);

}  // namespace kavix::records
