/*
 * Turns model files into a PreviewMesh of float positions and triangle indices. parse_preview_mesh
 * reads the whole file under a byte cap and hands it to parse_preview_mesh_bytes, which picks a
 * reader by lowercase extension: OBJ and STL here, FBX and Maya ASCII elsewhere. Each reader fills
 * the mesh only through push_vertex, push_triangle and triangulate_polygon, so their caps hold for
 * every format. STL corners are welded by exact coordinate bits, so a corner shared by several
 * triangles becomes one vertex. Every line or record passes through a ReadClock built from the
 * caller's deadline, and a failed tick ends the parse.
 */
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <unordered_map>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "media/mesh/readers.hpp"
#include "media/mesh/scenes/scenes.hpp"
#include "media/raster/format.hpp"

namespace kavix::media::mesh {

namespace {

struct Vertex {
  float x, y, z;
};

// Three coordinates from the front of `tokens`.
Result<Vertex> parse_obj_vertex(std::span<const std::string_view> tokens) {
  // Only the first three tokens are read, so an OBJ "v" line's optional w or colour values are
  // ignored.
  if (tokens.size() < 3) return fail("顶点坐标不足三项");
  float v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = KAVIX_TRY_WITH(parse_f32(tokens[i]), [](Error e) { return std::move(e).context("顶点坐标格式无效"); });
  return Vertex{v[0], v[1], v[2]};
}

// Lines split at "\n", without a final "\r".
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // Always yields the text after the last newline, even when it is empty: "a\n" gives "a" and then
  // "", and empty text gives one empty line.
  bool next(std::string_view& line) {
    if (done_) return false;
    const auto nl = rest_.find('\n');
    line = rest_.substr(0, nl);
    if (nl == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(nl + 1);
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// `face` is a buffer the caller reuses across faces to avoid allocating per line; it is cleared
// first and handed to triangulate_polygon, which edits it in place.
Result<void> read_obj_face(PreviewMesh& mesh, std::span<const std::string_view> tokens, std::uint64_t& budget,
                           std::vector<std::uint32_t>& face) {
  const std::int64_t n = mesh.vertex_count();
  face.clear();
  for (std::string_view token : tokens) {
    if (face.size() >= kMaxPolygonVertices) return fail("单个多边形的顶点过多");
    // Only the position part of "v/vt/vn" counts; texture and normal indices after the first slash
    // are dropped.
    const std::string_view number = token.substr(0, token.find('/'));
    const std::int64_t v =
        KAVIX_TRY_WITH(parse_i64(number), [](Error e) { return std::move(e).context("OBJ 面索引无效"); });
    // OBJ indices are 1-based, and negative ones count back from the vertices read so far: with n
    // = 5, "3" gives 2 and "-1" gives 4. A face can only name vertices defined above it, and 0 is
    // rejected.
    const std::int64_t index = v > 0 ? v - 1 : n + v;
    if (v == 0 || index < 0 || index >= n) return fail("OBJ 面引用了无效顶点");
    face.push_back(static_cast<std::uint32_t>(index));
  }
  return triangulate_polygon(mesh, face, budget);
}

// Mixes the three coordinate bit patterns by xor and multiply, one coordinate at a time, so the
// key order matters.
struct VertexKeyHash {
  std::size_t operator()(const std::array<std::uint32_t, 3>& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t v : k) h = (h ^ v) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};
using VertexMap = std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, VertexKeyHash>;

// Negative zero has only the sign bit set; mapping it to 0 lets -0.0 and +0.0 weld into one
// vertex, while every other value welds only on identical bits.
std::uint32_t weld_bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits == 0x80000000u ? 0 : bits;
}

Result<void> add_stl_triangle(PreviewMesh& mesh, VertexMap& map, const Vertex (&corners)[3]) {
  std::uint32_t ids[3];
  for (int i = 0; i < 3; ++i) {
    const Vertex& v = corners[i];
    const std::array<std::uint32_t, 3> key{weld_bits(v.x), weld_bits(v.y), weld_bits(v.z)};
    if (const auto it = map.find(key); it != map.end()) {
      ids[i] = it->second;
      continue;
    }
    // A corner that push_vertex rejects, such as a non-finite one, ends the parse before it is
    // stored in the map.
    ids[i] = KAVIX_TRY(push_vertex(mesh, v.x, v.y, v.z));
    map.emplace(key, ids[i]);
  }
  return push_triangle(mesh, ids[0], ids[1], ids[2]);
}

// Builds the value byte by byte, so little-endian STL data reads the same on any host order.
float le_float(const std::uint8_t* p) {
  const std::uint32_t bits =
      std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The next line that is not empty after trimming, trimmed.
bool next_stl_line(Lines& lines, std::string_view& out) {
  std::string_view line;
  while (lines.next(line)) {
    out = trim_unicode_white_space(line);
    if (!out.empty()) return true;
  }
  return false;
}

Result<PreviewMesh> parse_ascii_stl(std::string_view bytes, ReadClock& clock) {
  // A binary STL whose size does not match its triangle count falls through to here, which is why
  // the invalid-text error also mentions truncation.
  if (!is_valid_utf8(bytes))
    return std::unexpected(Error("invalid utf-8 sequence").context("STL 格式无效，或二进制模型被截断"));
  Lines lines(drop_byte_order_marks(bytes));
  std::string_view line;
  if (!next_stl_line(lines, line)) return fail("STL 缺少有效的头部");
  const auto head = split_white_space(line);
  // The first non-blank line must start with "solid", in any letter case.
  if (head.empty() || !ascii_iequals(head[0], "solid")) return fail("STL 缺少有效的头部");
  PreviewMesh mesh;
  VertexMap map;
  bool open = false;
  int corners = 0;
  Vertex facet[3];
  while (next_stl_line(lines, line)) {
    KAVIX_TRY(clock.tick());
    const auto tokens = split_white_space(line);
    // The trimmed line is non-empty, so there is at least one token. Lines such as "outer loop",
    // "endloop", "normal" data and "endsolid" fall through all branches and are ignored.
    const std::string_view word = tokens[0];
    if (word == "facet") {
      if (open) return fail("STL 三角面被截断");
      open = true;
      corners = 0;
    } else if (word == "vertex") {
      if (!open) return fail("STL 顶点不在三角面内");
      if (corners == 3) return fail("STL 三角面顶点过多");
      facet[corners++] = KAVIX_TRY(parse_obj_vertex(std::span(tokens).subspan(1)));
    } else if (word == "endfacet") {
      // A facet counts only when it closes with exactly three vertices; a new "facet" before
      // "endfacet" or end of input while open is reported as truncated.
      if (!open || corners != 3) return fail("STL 三角面被截断");
      KAVIX_TRY(add_stl_triangle(mesh, map, facet));
      open = false;
    }
  }
  if (open) return fail("STL 三角面被截断");
  return mesh;
}

}  // namespace

Result<PreviewMesh> parse_obj(std::string_view text, ReadDeadline deadline) {
  text = drop_byte_order_marks(text);
  ReadClock clock(deadline);
  PreviewMesh mesh;
  // One budget is shared by all faces of the file, so many complex polygons together can exhaust
  // it.
  std::uint64_t budget = kTriangulationBudget;
  std::vector<std::uint32_t> face;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    KAVIX_TRY(clock.tick());
    // Everything from '#' on is a comment. Only "v" and "f" lines are used; every other OBJ
    // statement is skipped.
    line = line.substr(0, line.find('#'));
    const auto tokens = split_white_space(line);
    if (tokens.empty()) continue;
    if (tokens[0] == "v") {
      const Vertex v = KAVIX_TRY(parse_obj_vertex(std::span(tokens).subspan(1)));
      KAVIX_TRY(push_vertex(mesh, v.x, v.y, v.z));
    } else if (tokens[0] == "f") {
      KAVIX_TRY(read_obj_face(mesh, std::span(tokens).subspan(1), budget, face));
    }
  }
  return mesh;
}

Result<PreviewMesh> parse_stl(std::span<const std::uint8_t> bytes, ReadDeadline deadline) {
  ReadClock clock(deadline);
  // Binary is chosen only when the size equals the 84-byte header plus 50 bytes per counted
  // triangle, e.g. count 2 needs exactly 184 bytes; anything else is parsed as ASCII. The count
  // fits 32 bits, so 50 * count cannot overflow.
  if (bytes.size() >= 84) {
    const std::uint64_t count = std::uint64_t(bytes[80]) | (std::uint64_t(bytes[81]) << 8) |
                                (std::uint64_t(bytes[82]) << 16) | (std::uint64_t(bytes[83]) << 24);
    if (bytes.size() == 84 + 50 * count) {
      if (count > 500'000) return fail("STL 超过 50 万三角面的预览上限");
      PreviewMesh mesh;
      VertexMap map;
      for (std::uint64_t t = 0; t < count; ++t) {
        KAVIX_TRY(clock.tick());
        // Each 50-byte record starts with a 12-byte normal, skipped here, then three corners of
        // three floats each; the trailing two bytes are unused.
        const std::uint8_t* rec = bytes.data() + 84 + 50 * t + 12;
        Vertex corners[3];
        for (int i = 0; i < 3; ++i)
          corners[i] = {le_float(rec + 12 * i), le_float(rec + 12 * i + 4), le_float(rec + 12 * i + 8)};
        KAVIX_TRY(add_stl_triangle(mesh, map, corners));
      }
      return mesh;
    }
  }
  return parse_ascii_stl({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, clock);
}

Result<PreviewMesh> parse_preview_mesh_bytes(std::string_view ext, std::string_view bytes, ReadDeadline deadline) {
  std::string storage;
  Result<PreviewMesh> mesh;
  if (ext == "obj") {
    mesh = parse_obj(decode_text(bytes, storage), deadline);
  } else if (ext == "stl") {
    mesh = parse_stl({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, deadline);
  } else if (ext == "fbx") {
    // Binary FBX is recognised by its leading text and refused; other FBX input is decoded as text
    // for the ASCII reader.
    if (bytes.starts_with("Kaydara FBX Binary")) return fail("目前仅支持 ASCII FBX 的静态几何预览");
    mesh = parse_fbx_ascii_geometry(decode_text(bytes, storage), deadline);
  } else if (ext == "ma") {
    mesh = parse_maya_ascii_mesh(decode_text(bytes, storage), deadline);
  } else {
    return fail("此格式暂不支持静态几何预览");
  }
  // A file with vertices but no faces still fails, since the preview needs triangles.
  if (mesh && mesh->indices.empty()) return fail("模型中没有可预览的多边形面");
  return mesh;
}

Result<PreviewMesh> parse_preview_mesh(const std::filesystem::path& path, ReadDeadline deadline) {
  const std::string ext = lower_extension(path);
  struct stat st {};
  UniqueFd fd = KAVIX_TRY_WITH(open_regular_file(path, &st), [](Error e) { return std::move(e).context("无法读取三维素材"); });
  // The size from stat is checked first so an oversized file is refused before any read; the read
  // itself is capped again.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxModelFileBytes) return fail("模型超过 64 MB 的预览上限");
  std::string bytes;
  auto n = read_opened_file(fd.get(), bytes, kMaxModelFileBytes);
  if (!n) {
    // The file grew past the limit while it was read.
    if (n.error() == file_too_large(kMaxModelFileBytes)) return fail("模型超过 64 MB 的预览上限");
    return std::unexpected(std::move(n).error());
  }
  bytes.resize(*n);
  // The descriptor is closed before parsing, so it is not held for the length of a slow parse.
  fd.reset();
  return parse_preview_mesh_bytes(ext, bytes, deadline);
}

}  // namespace kavix::media::mesh
