// Arbitrary bytes as an ASCII FBX and as a Maya ASCII scene, with the same
// mesh invariants as the OBJ and STL readers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/mesh/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavix::media::mesh;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const char* ext : {"fbx", "ma"}) {
    auto m = parse_preview_mesh_bytes(ext, in);
    if (!m) continue;
    if (m->positions.size() % 3 != 0 || m->indices.size() % 3 != 0 || m->indices.empty()) std::abort();
    if (m->positions.size() > kMaxMeshFloats || m->indices.size() > kMaxMeshIndices) std::abort();
    for (float f : m->positions)
      if (!std::isfinite(f)) std::abort();
    for (auto i : m->indices)
      if (i >= m->vertex_count()) std::abort();
  }
  return 0;
}
