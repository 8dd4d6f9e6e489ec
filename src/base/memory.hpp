#pragma once

#include <cstddef>

namespace kavix {

// For a large buffer about to be written whole: asks the kernel to back it
// with huge pages. First touches of fresh memory dominate writing tens of
// MB on virtual machines; this makes them hundreds of times fewer. Only
// advice: nothing changes where it is not taken.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace kavix
