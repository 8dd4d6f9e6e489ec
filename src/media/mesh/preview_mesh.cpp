/*
 * Builds and encodes the preview mesh that the format readers produce. push_vertex and
 * push_triangle are the only writers and enforce the size caps and finite coordinates;
 * triangulate_polygon turns one polygon of vertex indices into triangles by fanning convex shapes
 * and ear clipping the rest. serialize_mesh packs the result into a little-endian byte block. The
 * strict integer and float parsers, whitespace splitter and text helpers are shared by the OBJ,
 * STL and other readers.
 */
#include "media/mesh/preview_mesh.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/try.hpp"
#include "base/utf8.hpp"

namespace kavix::media::mesh {

namespace {

struct Point2 {
  double u;
  double v;
};

// Twice the signed area of triangle abc in the projected plane: positive when c lies to the left
// of a→b, zero when the three are collinear.
double cross(const Point2& a, const Point2& b, const Point2& c) {
  return (c.v - a.v) * (b.u - a.u) - (c.u - a.u) * (b.v - a.v);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// The check runs before the three floats are added; the returned id is the new vertex's index, one
// less than the count after insertion.
Result<std::uint32_t> push_vertex(PreviewMesh& mesh, float x, float y, float z) {
  if (mesh.positions.size() > kMaxMeshFloats - 1) return fail("模型超过 50 万顶点的预览上限");
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return fail("模型包含无效的顶点坐标");
  mesh.positions.insert(mesh.positions.end(), {x, y, z});
  return mesh.vertex_count() - 1;
}

Result<void> push_triangle(PreviewMesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  if (mesh.indices.size() > kMaxMeshIndices - 1) return fail("模型超过 50 万三角面的预览上限");
  mesh.indices.insert(mesh.indices.end(), {a, b, c});
  return {};
}

// `polygon` is the caller's buffer and is rewritten: repeats are removed, and returning with no
// triangles is success for degenerate input.
Result<void> triangulate_polygon(PreviewMesh& mesh, std::vector<std::uint32_t>& polygon, std::uint64_t& budget) {
  if (polygon.size() < 2) return {};
  // std::unique only drops consecutive repeats, then the closing repeat is dropped too:
  // [1,1,2,3,1] becomes [1,2,3,1] and then [1,2,3].
  polygon.erase(std::unique(polygon.begin(), polygon.end()), polygon.end());
  if (polygon.size() >= 2 && polygon.front() == polygon.back()) polygon.pop_back();
  if (polygon.size() < 3) return {};
  if (polygon.size() == 3) return push_triangle(mesh, polygon[0], polygon[1], polygon[2]);

  const std::size_t n = polygon.size();
  std::vector<double> xyz(n * 3);
  for (std::size_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) xyz[i * 3 + a] = mesh.positions[std::size_t{polygon[i]} * 3 + a];
  double normal[3] = {0, 0, 0};
  // Sums edge terms over the closed ring to get a normal whose length grows with the polygon's
  // area, even for a non-planar ring.
  for (std::size_t i = 0; i < n; ++i) {
    const double* p = &xyz[i * 3];
    const double* q = &xyz[((i + 1) % n) * 3];
    normal[0] += (p[1] - q[1]) * (p[2] + q[2]);
    normal[1] += (p[2] - q[2]) * (p[0] + q[0]);
    normal[2] += (p[0] - q[0]) * (p[1] + q[1]);
  }
  const double ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
  // Projecting onto the plane of the two other axes loses the least area; on a tie z is preferred
  // over y over x.
  const int axis = (az >= ay && az >= ax) ? 2 : (ay >= ax ? 1 : 0);
  const double dominant = normal[axis];
  // A zero dominant component means zero projected area, so the polygon is skipped without error.
  if (dominant == 0) return {};
  // `s` flips every turn value so that corners turning with the polygon's own winding are positive
  // whichever way the normal points.
  const double s = dominant > 0 ? 1.0 : dominant < 0 ? -1.0 : dominant;
  // Dropping an axis keeps the next two in cyclic order.
  const int ku = (axis + 1) % 3, kv = (axis + 2) % 3;
  std::vector<Point2> pts(n);
  for (std::size_t i = 0; i < n; ++i) pts[i] = {xyz[i * 3 + ku], xyz[i * 3 + kv]};

  std::vector<std::size_t> ring(n);
  for (std::size_t i = 0; i < n; ++i) ring[i] = i;
  auto turn = [&](std::size_t prev, std::size_t cur, std::size_t next) {
    return cross(pts[ring[prev]], pts[ring[cur]], pts[ring[next]]) * s;
  };

  // When no corner turns against the winding, a fan from the first vertex is enough: a quad
  // [a,b,c,d] gives (a,b,c) and (a,c,d).
  bool convex = true;
  for (std::size_t i = 0; i < n && convex; ++i)
    if (!(turn((i + n - 1) % n, i, (i + 1) % n) >= 0)) convex = false;
  if (convex) {
    for (std::size_t i = 1; i + 1 < n; ++i) KAVIX_TRY(push_triangle(mesh, polygon[0], polygon[i], polygon[i + 1]));
    return {};
  }

  while (ring.size() > 3) {
    const std::size_t k = ring.size();
    bool removed = false;
    for (std::size_t i = 0; i < k && !removed; ++i) {
      const std::size_t prev = (i + k - 1) % k, next = (i + 1) % k;
      const double t = turn(prev, i, next);
      // A collinear corner is dropped without a triangle, since it adds no area.
      if (t == 0) {
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
      if (t < 0) continue;
      // Each candidate ear costs the current ring size against the shared budget, bounding the
      // quadratic work for huge polygons.
      if (budget < k) return fail("模型多边形过于复杂，无法生成预览");
      budget -= k;
      const Point2 &a = pts[ring[prev]], &b = pts[ring[i]], &c = pts[ring[next]];
      bool blocked = false;
      for (std::size_t j = 0; j < k && !blocked; ++j) {
        if (j == prev || j == i || j == next) continue;
        // A keyhole bridge repeats a corner; its twin does not block the ear.
        const std::uint32_t v = polygon[ring[j]];
        if (v == polygon[ring[prev]] || v == polygon[ring[i]] || v == polygon[ring[next]]) continue;
        const Point2& p = pts[ring[j]];
        // The test uses >= 0, so a point on an edge or corner of the candidate also blocks it.
        blocked = cross(a, b, p) * s >= 0 && cross(b, c, p) * s >= 0 && cross(c, a, p) * s >= 0;
      }
      if (blocked) continue;
      KAVIX_TRY(push_triangle(mesh, polygon[ring[prev]], polygon[ring[i]], polygon[ring[next]]));
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
    // A full pass that removes no corner means no ear exists, which happens for self-intersecting
    // rings.
    if (!removed) return fail("无法三角化自相交的多边形");
  }
  return push_triangle(mesh, polygon[ring[0]], polygon[ring[1]], polygon[ring[2]]);
}

// Layout: float count and index count (element counts, not vertices or triangles), then every
// float's bits, then every index, each as a little-endian u32. One triangle of 9 floats and 3
// indices gives 8 + 48 = 56 bytes.
std::string serialize_mesh(const PreviewMesh& mesh) {
  std::string out;
  out.reserve(8 + 4 * (mesh.positions.size() + mesh.indices.size()));
  put_u32(out, static_cast<std::uint32_t>(mesh.positions.size()));
  put_u32(out, static_cast<std::uint32_t>(mesh.indices.size()));
  for (float f : mesh.positions) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
  }
  for (std::uint32_t i : mesh.indices) put_u32(out, i);
  return out;
}

// Accepts one optional sign followed by decimal digits only; no spaces, prefixes or separators.
Result<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return fail("invalid digit found in string");
  }
  // Accumulated as a negative number so that the minimum fits.
  std::int64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const int d = c - '0';
    if (!overflow) {
      // Checked before multiplying so value * 10 - d can never pass the minimum; later digits are
      // still scanned so a bad digit after an overflow is reported as a bad digit.
      if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
        overflow = true;
      } else {
        value = value * 10 - d;
      }
    }
  }
  if (overflow) return fail(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  if (!negative) {
    // "9223372036854775808" reaches the minimum, which cannot be negated, so only its negative
    // form parses.
    if (value == std::numeric_limits<std::int64_t>::min()) return fail("number too large to fit in target type");
    return -value;
  }
  return value;
}

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  if (text[0] == '+') {
    text.remove_prefix(1);
    if (text.empty()) return fail("invalid digit found in string");
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const unsigned d = static_cast<unsigned>(c - '0');
    // Overflow is recorded but digits keep being checked, so "99999999999999999999x" reports the
    // bad digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return fail("number too large to fit in target type");
  return value;
}

Result<float> parse_f32(std::string_view text) {
  // One optional sign. from_chars takes a "-" but no "+", so a "+" is cut off
  // here, and the rest must not start with a second sign; nor may it hold the
  // "nan(...)" forms from_chars would read.
  const bool signed_text = !text.empty() && (text[0] == '+' || text[0] == '-');
  const std::string_view unsigned_part = text.substr(signed_text ? 1 : 0);
  if (unsigned_part.empty() || unsigned_part[0] == '+' || unsigned_part[0] == '-' ||
      unsigned_part.find('(') != std::string_view::npos)
    return fail("invalid float literal");
  const std::string_view body = text[0] == '+' ? unsigned_part : text;
  float value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Trailing text such as "1.5x" is rejected. from_chars also reads "inf" and "nan"; push_vertex
  // refuses those later.
  if (end != body.data() + body.size()) return fail("invalid float literal");
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone and does not say which way the number
    // fell out of range; the C parser answers the correctly rounded ±inf or ±0.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string copy(body);
    return ::strtof_l(copy.c_str(), nullptr, c_locale);
  }
  if (ec != std::errc()) return fail("invalid float literal");
  return value;
}

std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    // white_space_at_front gives the byte length of a white-space character at the front, so
    // multi-byte white space also separates tokens. Tokens are never empty, and a blank line gives
    // no tokens.
    if (const std::size_t w = white_space_at_front(line.substr(i)); w > 0) {
      i += w;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && white_space_at_front(line.substr(i)) == 0) ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The returned view points into either `bytes` or `storage`, so both must outlive it.
std::string_view decode_text(std::string_view bytes, std::string& storage) {
  if (is_valid_utf8(bytes)) return bytes;
  storage = to_display_utf8(bytes);
  return storage;
}

// Removes every leading copy of the mark, not just one.
std::string_view drop_byte_order_marks(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace kavix::media::mesh
