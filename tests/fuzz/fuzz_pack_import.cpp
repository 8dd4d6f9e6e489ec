// Feeds arbitrary bytes to the pack import as a pack file. Whatever happens,
// nothing may land outside the target folder, and a refused pack leaves the
// target folder empty.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "packs/pack_import.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path work = [] {
    std::string tmpl = (fs::temp_directory_path() / "kavix-fuzz-pack-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  const fs::path pack = work / "in.kavix";
  const fs::path dest = work / "dest";
  {
    std::ofstream out(pack, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto r = kavix::packs::import_pack_as_library(pack, dest);
  for (const auto& e : fs::directory_iterator(work)) {
    const auto name = e.path().filename();
    if (name != "in.kavix" && name != "dest") std::abort();  // escaped the target folder
  }
  if (!r && fs::exists(dest) && !fs::is_empty(dest)) std::abort();  // a refusal left something
  fs::remove_all(dest);
  return 0;
}
