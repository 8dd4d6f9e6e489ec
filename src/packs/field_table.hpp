#pragma once

// Reading an object through a table of named fields, as the pack and plug-in
// manifests are read: unknown keys are skipped and a repeated key is refused.

#include <array>
#include <cstddef>
#include <string_view>

#include "json/reader.hpp"

namespace kavix::packs {

// Reads the keys up to and including the object's end; `seen` tells which
// fields were present. False when the reader has failed.
template <class Out, class Field, std::size_t N>
bool read_object_fields(json::Reader& r, Out& out, const std::array<Field, N>& fields,
                        std::array<bool, N>& seen) {
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    std::size_t i = 0;
    while (i < N && fields[i].name != key) ++i;
    if (i == N) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen[i]) return r.fail_duplicate(key);
    seen[i] = true;
    if (!r.colon() || !fields[i].read(r, out)) return false;
  }
  return r.end_object();
}

}  // namespace kavix::packs
