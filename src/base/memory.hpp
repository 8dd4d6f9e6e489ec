#pragma once

#include <cstddef>
#include <cstdint>

namespace kavix {

// For a large buffer about to be written whole: asks the kernel to back it
// with huge pages. First touches of fresh memory dominate writing tens of
// MB on virtual machines; this makes them hundreds of times fewer. Only
// advice: nothing changes where it is not taken.
void prefer_huge_pages(void* data, std::size_t size);

// Bytes of data mappings the process holds now (VmData), 0 when unknown. A
// memory limit set with RLIMIT_DATA counts from here, so that sanitizer
// shadow memory already mapped is not held against it.
std::uint64_t data_mapping_bytes();

}  // namespace kavix
