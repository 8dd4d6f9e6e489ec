/*
 * Linux helpers for huge-page advice and the VmData figure.
 */
#include "base/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace kavix {

void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Only whole 2 MiB pages inside the buffer are advised: 5 MiB at 0x100000 rounds up to 0x200000
  // and ends at 0x600000, so 4 MiB.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::uint64_t data_mapping_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kB figure becomes bytes.
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

}  // namespace kavix
