#pragma once

// A second look at an archive that libzip opened: its central directory read
// by us, each entry's local header compared with its record, and the entries'
// data ranges checked to lie apart. libzip trusts the directory's offsets, so
// several records may name one local record and inflate it again and again.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kavix::packs {

// `fd` is read with pread only (its offset stays). `names` are the stored
// names libzip found, by index; any disagreement refuses the archive.
Result<void> check_zip_layout(int fd, uint64_t file_size, const std::vector<std::string>& names);

}  // namespace kavix::packs
