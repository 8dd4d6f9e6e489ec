#pragma once

// Static preview geometry: triangles over a vertex list, with the limits
// every reader keeps (500,000 vertices, 500,000 triangles, finite
// coordinates), the shared triangulation of polygons and the reply bytes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kavix::media::mesh {

inline constexpr std::size_t kMaxMeshFloats = 1'500'000;
inline constexpr std::size_t kMaxMeshIndices = 1'500'000;
inline constexpr std::size_t kMaxPolygonVertices = 512;
// Point tests the ear clipping of one file may spend.
inline constexpr std::uint64_t kTriangulationBudget = 20'000'000;

// How long reading one model file may hold the model thread, whose other
// requests wait behind it: past this the read fails.
inline constexpr std::chrono::seconds kMeshReadTimeLimit{20};
using ReadDeadline = std::chrono::steady_clock::time_point;
inline ReadDeadline mesh_read_deadline() { return std::chrono::steady_clock::now() + kMeshReadTimeLimit; }
inline constexpr std::string_view kMeshReadTimedOut = "模型读取超过时间上限";

// The readers tick once per line, value or token; the clock is read on the
// first tick and every 4,096th after it.
class ReadClock {
 public:
  explicit ReadClock(ReadDeadline deadline) : deadline_(deadline) {}
  bool expired() {
    if (expired_) return true;
    if ((ticks_++ & 4095) != 0) return false;
    expired_ = std::chrono::steady_clock::now() >= deadline_;
    return expired_;
  }
  Result<void> tick() {
    if (expired()) return std::unexpected(Error(std::string(kMeshReadTimedOut)));
    return {};
  }

 private:
  ReadDeadline deadline_;
  std::uint64_t ticks_ = 0;
  bool expired_ = false;
};

struct PreviewMesh {
  std::vector<float> positions;        // x, y, z per vertex
  std::vector<std::uint32_t> indices;  // three per triangle
  std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(positions.size() / 3); }
};

// Appends one vertex after the vertex limit and the finiteness check.
Result<std::uint32_t> push_vertex(PreviewMesh& mesh, float x, float y, float z);
Result<void> push_triangle(PreviewMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c);

// Appends the triangles of one polygon of valid vertex numbers; the list is
// used up as scratch. Degenerate polygons add nothing.
Result<void> triangulate_polygon(PreviewMesh& mesh, std::vector<std::uint32_t>& polygon, std::uint64_t& budget);

// F, I, the positions and the indices, little-endian.
std::string serialize_mesh(const PreviewMesh& mesh);

// Number parsing with the messages the readers report as causes.
Result<std::int64_t> parse_i64(std::string_view text);
Result<std::uint64_t> parse_u64(std::string_view text);
// A decimal float rounded to 32 bits; inf, infinity and nan are accepted here.
Result<float> parse_f32(std::string_view text);

// Tokens split at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view line);

// The text as UTF-8, invalid sequences replaced by U+FFFD; `storage` holds
// the copy when one is needed.
std::string_view decode_text(std::string_view bytes, std::string& storage);
// Without the U+FEFF marks at its start.
std::string_view drop_byte_order_marks(std::string_view text);

}  // namespace kavix::media::mesh
