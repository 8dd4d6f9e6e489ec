/*
 * Reads and writes a pack's manifest.json. Reading is driven by a table of nine named fields, each
 * paired with a function that reads one value into PackManifest. visit_manifest accepts either an
 * object in which every field must appear, or an array holding the nine values in table order.
 * read_pack_manifest then requires the reader to finish with nothing else left. Writing builds
 * JSON values in the same order and pretty-prints them recursively with two-space indents.
 */
#include "packs/pack_manifest.hpp"

#include <array>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "packs/field_table.hpp"

namespace kavix::packs {

namespace {

using Read = bool (*)(json::Reader&, PackManifest&);

// An element is appended before its string is read, so a failure leaves a partial last element,
// but the whole read fails anyway. An empty array adds nothing.
bool read_items(json::Reader& r, std::vector<std::string>& out) {
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.end_seq();
    if (!r.read_string(out.emplace_back())) return false;
  }
}

struct Field {
  std::string_view name;
  Read read;
};

// The table's order is the order of the array form; in the object form, each name is matched to
// its reader.
constexpr std::array<Field, 9> kFields{{
    {"format", [](json::Reader& r, PackManifest& m) { return r.read_string(m.format); }},
    {"formatVersion", [](json::Reader& r, PackManifest& m) { return r.read_u32(m.formatVersion); }},
    {"app", [](json::Reader& r, PackManifest& m) { return r.read_string(m.app); }},
    {"appVersion", [](json::Reader& r, PackManifest& m) { return r.read_string(m.appVersion); }},
    {"createdAt", [](json::Reader& r, PackManifest& m) { return r.read_i64(m.createdAt); }},
    {"sourceLibrary", [](json::Reader& r, PackManifest& m) { return r.read_string(m.sourceLibrary); }},
    {"itemCount", [](json::Reader& r, PackManifest& m) { return r.read_u64(m.itemCount); }},
    {"filters", [](json::Reader& r, PackManifest& m) { return r.read_value(m.filters); }},
    {"items", [](json::Reader& r, PackManifest& m) { return read_items(r, m.items); }},
}};

constexpr std::string_view kExpect = "struct PackManifest";
constexpr std::string_view kExpectSeq = "struct PackManifest with 9 elements";

// In the array form, fewer than nine values fail with an invalid-length error that reports how
// many values were found. In the object form, all nine fields are required, because none is marked
// optional.
bool visit_manifest(json::Reader& r, PackManifest& out) {
  json::Reader::Open how{};
  if (!r.begin_record(kExpect, true, how)) return false;
  if (how == json::Reader::Open::Array) {
    bool first = true;
    for (size_t i = 0; i < kFields.size(); ++i) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) return r.fail(json::invalid_length(i, kExpectSeq));
      if (!kFields[i].read(r, out)) return false;
    }
    return r.end_seq();
  }
  std::array<bool, kFields.size()> seen{};
  if (!read_object_fields(r, out, kFields, seen)) return false;
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i]) return r.fail("missing field `" + std::string(kFields[i].name) + "`");
  }
  return true;
}

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

// Arrays and objects that are not empty are spread over lines, each element one level deeper. For
// example, ["a"] at level 1 becomes "[", then "a" on a line indented four spaces, then "]" on a
// line indented two spaces. Empty containers and scalars go to write_value on one line.
void write_pretty(std::string& out, const json::Value& v, int level) {
  json::StringOut w{out};
  if (v.is_array() && !v.as_array().empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      write_pretty(out, e, level + 1);
    }
    out += '\n';
    indent(out, level);
    out += ']';
  } else if (v.is_object() && !v.as_object().empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, value] : v.as_object()) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      json::write_string(w, key);
      out += ": ";
      write_pretty(out, value, level + 1);
    }
    out += '\n';
    indent(out, level);
    out += '}';
  } else {
    json::write_value(w, v);
  }
}

}  // namespace

Result<PackManifest> read_pack_manifest(std::string_view bytes) {
  json::Reader r = json::Reader::bytes(bytes);
  PackManifest out;
  // A visit that succeeds but leaves anything besides white space behind still fails through
  // finish().
  if (!visit_manifest(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

std::string write_pack_manifest(const PackManifest& m) {
  json::Array items;
  items.reserve(m.items.size());
  for (const auto& id : m.items) items.emplace_back(id);
  // The key order matches the reader's table, so a written manifest reads back in either form the
  // reader accepts.
  const std::array<std::pair<std::string_view, json::Value>, 9> members{{
      {"format", json::Value(m.format)},
      {"formatVersion", json::Value(static_cast<uint64_t>(m.formatVersion))},
      {"app", json::Value(m.app)},
      {"appVersion", json::Value(m.appVersion)},
      {"createdAt", json::Value(m.createdAt)},
      {"sourceLibrary", json::Value(m.sourceLibrary)},
      {"itemCount", json::Value(m.itemCount)},
      {"filters", m.filters},
      {"items", json::Value(std::move(items))},
  }};
  std::string out = "{\n";
  json::StringOut w{out};
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ",\n";
    first = false;
    indent(out, 1);
    json::write_string(w, key);
    out += ": ";
    write_pretty(out, value, 1);
  }
  out += "\n}";
  return out;
}

}  // namespace kavix::packs
