/*
 * Reads polygon meshes out of ASCII FBX text. It finds each "Geometry:" block whose header ends in
 * the quoted Mesh, reads that block's Vertices and PolygonVertexIndex arrays, and passes them to
 * the shared vertex and triangulation helpers. find_fbx_block locates a named block by its line
 * start and brace depth, and returns the text after it so the caller can walk the file block by
 * block. FbxValues streams an array's values as views, with no copies. A single ReadClock and a
 * single triangulation budget cover every geometry block, so the limits apply to the whole file
 * rather than to each block.
 */
#include <optional>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "media/mesh/scenes/scenes.hpp"

namespace kavix::media::mesh {

namespace {

// All three are views into the searched text: header lies between the name and the opening brace,
// body lies inside the matching braces, and rest is everything after the closing brace.
struct FbxBlock {
  std::string_view header;
  std::string_view body;
  std::string_view rest;
};

std::string_view skip_leading_white_space(std::string_view s) {
  while (const std::size_t w = white_space_at_front(s)) s.remove_prefix(w);
  return s;
}

// The next block of `name` whose line starts with it; the nesting scan skips
// quoted strings and ";" comments. An iterative scan: no file drives recursion.
Result<std::optional<FbxBlock>> find_fbx_block(std::string_view text, std::string_view name) {
  // Every line is tested, nested ones included, so a search within a block body finds an array at
  // any depth.
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    const std::size_t nl = text.find('\n', line_start);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = skip_leading_white_space(text.substr(line_start, line_end - line_start));
    if (!line.starts_with(name)) {
      line_start = line_end + 1;
      continue;
    }
    const std::string_view after = line.substr(name.size());
    const std::size_t brace = after.find('{');
    if (brace == std::string_view::npos) return fail("FBX 块头部没有左括号");
    // This offset comes from pointer arithmetic, which is valid because line and after are both
    // views into text itself.
    const std::size_t body_start = static_cast<std::size_t>(after.data() + brace + 1 - text.data());
    int depth = 1;
    bool in_string = false;
    // Braces inside quoted strings, or after a ";" up to the end of its line, do not count. Inside
    // a string, a backslash skips the next byte, so an escaped quote does not end the string.
    for (std::size_t i = body_start; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == ';') {
        const std::size_t end = text.find('\n', i);
        // A comment with no newline after it runs to the end of the text, so the block can never
        // close and is reported as truncated.
        if (end == std::string_view::npos) break;
        i = end;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        // Example: for Vertices: *6 { a: 1,2 } the header is " *6 ", the body is " a: 1,2 ", and
        // rest starts just past the closing brace.
        return FbxBlock{after.substr(0, brace), text.substr(body_start, i - body_start), text.substr(i + 1)};
      }
    }
    // Unbalanced braces fail the whole read; the block is not skipped.
    return fail("FBX 几何块被截断");
  }
  // No line starts with name; the top-level loop takes this to mean there are no more blocks.
  return std::nullopt;
}

// The values of an array block: pieces between white space and commas, each
// line cut at its first ";".
class FbxValues {
 public:
  explicit FbxValues(std::string_view data) : rest_(data) {}
  // Writes the next value into out, and returns false once every line is used up. Commas and white
  // space both act as separators, so "1,,2" yields 1 then 2 and a value is never empty.
  bool next(std::string_view& out) {
    for (;;) {
      while (!line_.empty()) {
        std::size_t i = 0;
        while (i < line_.size()) {
          const std::size_t w = white_space_at_front(line_.substr(i));
          if (w == 0 && line_[i] != ',') break;
          i += w ? w : 1;
        }
        line_.remove_prefix(i);
        if (line_.empty()) break;
        std::size_t j = 0;
        while (j < line_.size() && line_[j] != ',' && white_space_at_front(line_.substr(j)) == 0) ++j;
        out = line_.substr(0, j);
        line_.remove_prefix(j);
        return true;
      }
      // A new line is fetched only when the current one is used up, so a value never spans a
      // newline. The last line, which has no newline, sets done_.
      if (done_) return false;
      const std::size_t nl = rest_.find('\n');
      line_ = rest_.substr(0, nl);
      if (nl == std::string_view::npos) {
        done_ = true;
      } else {
        rest_.remove_prefix(nl + 1);
      }
      // The CR is dropped before the ";" cut, so files with CRLF line ends give the same values.
      if (line_.ends_with('\r')) line_.remove_suffix(1);
      line_ = line_.substr(0, line_.find(';'));
    }
  }

 private:
  std::string_view rest_;
  std::string_view line_;
  bool done_ = false;
};

// The array body must start with "a:" after any white space. The "*count" in the header is never
// checked; values are simply counted as they are read.
Result<FbxValues> read_fbx_array_header(std::string_view body, std::string_view name) {
  const std::optional<FbxBlock> block = KAVIX_TRY(find_fbx_block(body, name));
  if (!block) return fail("FBX 缺少 " + std::string(name));
  const std::string_view data = skip_leading_white_space(block->body);
  if (!data.starts_with("a:")) return fail("FBX 数组头部无效");
  return FbxValues(data.substr(2));
}

// True when the last comma-separated field of the header, trimmed, is exactly the quoted Mesh. A
// header with no comma is taken whole. Example: 1, "Geometry::Box", "Mesh" gives true.
bool is_mesh_header(std::string_view header) {
  const std::size_t comma = header.rfind(',');
  const std::string_view last = trim_unicode_white_space(comma == std::string_view::npos ? header : header.substr(comma + 1));
  return last == "\"Mesh\"";
}

// base is the vertex count before this block, so each block's indices address only the vertices it
// added itself.
Result<void> read_geometry(PreviewMesh& mesh, std::string_view body, std::uint64_t& budget, ReadClock& clock) {
  const std::uint32_t base = mesh.vertex_count();
  FbxValues vertices = KAVIX_TRY(read_fbx_array_header(body, "Vertices:"));
  std::string_view value;
  float xyz[3];
  int have = 0;
  while (vertices.next(value)) {
    KAVIX_TRY(clock.tick());
    // Values fill xyz three at a time. Each full triple becomes a vertex, and push_vertex applies
    // the vertex limit and the finiteness check.
    xyz[have++] = KAVIX_TRY_WITH(parse_f32(value), [](Error e) { return std::move(e).context("顶点坐标格式无效"); });
    if (have == 3) {
      KAVIX_TRY(push_vertex(mesh, xyz[0], xyz[1], xyz[2]));
      have = 0;
    }
  }
  // A value count that is not a multiple of three fails here; seven values, for example, leave
  // have at 1.
  if (have != 0) return fail("顶点坐标不足三项");
  const std::int64_t n = mesh.vertex_count() - base;

  FbxValues indices = KAVIX_TRY(read_fbx_array_header(body, "PolygonVertexIndex:"));
  std::vector<std::uint32_t> polygon;
  while (indices.next(value)) {
    KAVIX_TRY(clock.tick());
    const std::int64_t v =
        KAVIX_TRY_WITH(parse_i64(value), [](Error e) { return std::move(e).context("FBX 面索引格式无效"); });
    // A negative index marks a polygon's last corner and holds the bitwise complement of the
    // vertex number: -3 means vertex 2, because ~(-3) is 2.
    const std::int64_t vertex = v >= 0 ? v : ~v;
    if (vertex >= n) return fail("FBX 面引用了无效顶点");
    // The check comes before the push, so a polygon never grows past kMaxPolygonVertices corners.
    if (polygon.size() >= kMaxPolygonVertices) return fail("FBX 单个多边形的顶点过多");
    polygon.push_back(base + static_cast<std::uint32_t>(vertex));
    if (v < 0) {
      // triangulate_polygon uses polygon as scratch space, so the clear readies it for the next
      // polygon.
      KAVIX_TRY(triangulate_polygon(mesh, polygon, budget));
      polygon.clear();
    }
  }
  // Indices after the last negative one form a polygon that never closes, and the read fails.
  if (!polygon.empty()) return fail("FBX 多边形索引被截断");
  return {};
}

}  // namespace

// Any failure ends the read with no partial mesh. Blocks with other headers are passed over whole.
Result<PreviewMesh> parse_fbx_ascii_geometry(std::string_view text, ReadDeadline deadline) {
  PreviewMesh mesh;
  ReadClock clock(deadline);
  std::uint64_t budget = kTriangulationBudget;
  for (;;) {
    // One tick per block keeps the deadline in force even for a file made of many small non-mesh
    // blocks.
    KAVIX_TRY(clock.tick());
    const std::optional<FbxBlock> block = KAVIX_TRY(find_fbx_block(text, "Geometry:"));
    if (!block) return mesh;
    if (is_mesh_header(block->header)) KAVIX_TRY(read_geometry(mesh, block->body, budget, clock));
    // Searching resumes after the closing brace, so a Geometry block nested inside another block
    // is not found separately.
    text = block->rest;
  }
}

}  // namespace kavix::media::mesh
