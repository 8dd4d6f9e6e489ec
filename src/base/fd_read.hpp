#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace kavix {

// Reads `fd` from its current offset to its end into `buf`, from its start.
// `buf` keeps its size as the first read's room and grows by doubling, but
// never past max + 1 bytes: a file longer than `max` shows as max + 1 bytes
// read. Answers how many bytes were read; `buf` is not shrunk.
Result<std::size_t> read_to_end(int fd, std::string& buf, std::uint64_t max);

}  // namespace kavix
