#pragma once

// Model files read into preview meshes by our own readers: OBJ, STL (ASCII
// and binary), ASCII FBX and Maya ASCII. Every reader takes hostile input:
// counts and indices are checked before use and every limit stops the read.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "media/mesh/preview_mesh.hpp"

namespace kavix::media::mesh {

// Model files larger than this are not read.
inline constexpr std::uint64_t kMaxModelFileBytes = 64ull << 20;

// Each reader fails with kMeshReadTimedOut once the deadline has passed.
Result<PreviewMesh> parse_obj(std::string_view text, ReadDeadline deadline = mesh_read_deadline());
Result<PreviewMesh> parse_stl(std::span<const std::uint8_t> bytes, ReadDeadline deadline = mesh_read_deadline());

// The file read with the reader its lower-cased extension names; a result
// without triangles is refused.
Result<PreviewMesh> parse_preview_mesh(const std::filesystem::path& path, ReadDeadline deadline = mesh_read_deadline());
// The same over bytes already read, for tests and fuzzing.
Result<PreviewMesh> parse_preview_mesh_bytes(std::string_view lower_extension, std::string_view bytes,
                                             ReadDeadline deadline = mesh_read_deadline());

}  // namespace kavix::media::mesh
