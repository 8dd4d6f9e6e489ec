#pragma once

// Polygon meshes of text scene files, without any 3D program: ASCII FBX
// geometry blocks and Maya ASCII mesh nodes. Transforms, materials and every
// other block or attribute are ignored; each mesh stays in its own space.

#include <string_view>

#include "base/error.hpp"
#include "media/mesh/preview_mesh.hpp"

namespace kavix::media::mesh {

Result<PreviewMesh> parse_fbx_ascii_geometry(std::string_view text, ReadDeadline deadline = mesh_read_deadline());
Result<PreviewMesh> parse_maya_ascii_mesh(std::string_view text, ReadDeadline deadline = mesh_read_deadline());

}  // namespace kavix::media::mesh
