// Arbitrary bytes as an OBJ and as an STL file. A mesh that reads keeps the
// invariants the page relies on: whole triangles, indices below the vertex
// count, finite coordinates, within the vertex and triangle limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/mesh/readers.hpp"

namespace {
void check(const kavix::media::mesh::PreviewMesh& m) {
  using namespace kavix::media::mesh;
  if (m.positions.size() % 3 != 0 || m.indices.size() % 3 != 0 || m.indices.empty()) std::abort();
  if (m.positions.size() > kMaxMeshFloats || m.indices.size() > kMaxMeshIndices) std::abort();
  for (float f : m.positions)
    if (!std::isfinite(f)) std::abort();
  for (auto i : m.indices)
    if (i >= m.vertex_count()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const char* ext : {"obj", "stl"})
    if (auto m = kavix::media::mesh::parse_preview_mesh_bytes(ext, in)) check(*m);
  return 0;
}
