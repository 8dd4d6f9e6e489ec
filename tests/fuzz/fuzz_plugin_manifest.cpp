// Feeds arbitrary bytes to the plug-in manifest reader, and the pack
// manifest reader: each must fail cleanly or give a record that the
// validation and the writers can take.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packs/pack_manifest.hpp"
#include "packs/plugins.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto m = kavix::packs::read_plugin_manifest_entry(in)) {
    if (kavix::packs::validate_plugin_manifest(*m)) {
      (void)kavix::packs::plugin_info_json(kavix::packs::plugin_info_from_manifest(std::move(*m)));
    }
  }
  if (auto p = kavix::packs::read_pack_manifest(in)) {
    // What the writer gives back must read again.
    if (!kavix::packs::read_pack_manifest(kavix::packs::write_pack_manifest(*p))) __builtin_trap();
  }
  return 0;
}
