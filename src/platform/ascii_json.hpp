#pragma once

// JSON text made pure ASCII for the page: every non-ASCII character (they
// can only sit inside strings) becomes a \uXXXX escape, so the page builds
// a one-byte string from it with a plain copy and parses it faster. The
// value is the same; bytes that are not UTF-8 become U+FFFD, as a decoder
// in the page would make them.

#include <cstddef>
#include <functional>
#include <string_view>

namespace kavix::platform {

// Bytes of the ASCII form of `json`.
std::size_t ascii_json_size(std::string_view json);

// Writes the ASCII form of `json` to `out`, which holds ascii_json_size bytes.
void write_ascii_json(std::string_view json, char* out);

// The same for large texts, counted and written in pieces by several
// threads: `allocate(size)` gives where the whole goes, or nullptr to give up.
bool write_ascii_json_parallel(std::string_view json, const std::function<char*(std::size_t)>& allocate);

}  // namespace kavix::platform
