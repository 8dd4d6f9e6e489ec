/*
 * Tests the mesh preview readers for OBJ, STL, ASCII FBX and ASCII Maya text, along with the float
 * parser, the size, count and time limits, and the serialized byte layout. Most cases go through
 * run_cases. It hands an extension and the file bytes to parse_preview_mesh_bytes, then compares
 * either the exact triangle index list or the exact displayed error message. Helpers build binary
 * STL, FBX geometry blocks and long index lists. The area helper sums triangle areas so clipping
 * can be checked against a polygon's known area. One test runs its reader in a child process under
 * a wall time and memory cap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/forked_case.hpp"
#include "fixtures/library_builder.hpp"
#include "media/hostile_images.hpp"
#include "media/mesh/readers.hpp"

namespace kavix::media::mesh {
namespace {

// One table row for run_cases; `name` goes into the scoped trace so a failing assertion names the
// row.
struct ReadCase {
  const char* name;
  const char* ext;
  std::string text;
  // Expected indices, or the error when `error` is set.
  std::vector<std::uint32_t> indices;
  // Null means the row must parse and `indices` must match; when set, `indices` is ignored and the
  // displayed error must equal this text.
  const char* error = nullptr;
};

// ASSERT_* inside this void helper returns from it, so a row that succeeds or fails the wrong way
// stops the table and later rows go unchecked.
void run_cases(const std::vector<ReadCase>& cases) {
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto r = parse_preview_mesh_bytes(tc.ext, tc.text);
    if (tc.error) {
      // The streamed count is built only when the assertion fails, so dereferencing `r` happens
      // only when it holds a mesh.
      ASSERT_FALSE(r) << "read " << (r ? r->indices.size() : 0) << " indices";
      // The whole display text is compared, including the number parser's reason after the colon,
      // so wording changes in either layer break these rows.
      EXPECT_EQ(r.error().display(), tc.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->indices, tc.indices);
    }
  }
}

// Three corners of a unit right triangle in z = 0, referred to as 1, 2, 3 in OBJ's one-based
// numbering.
const std::string kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
// Out of the float range without an exponent, and by a long mantissa.
const std::string kTiny = "0." + std::string(60, '0') + "1";
// Sixty zeros after the 1 give 1e60, and e-10 leaves 1e50, which is still past the float maximum,
// so the value becomes infinite and is refused as a coordinate.
const std::string kHugeMantissa = "1" + std::string(60, '0') + "e-10";

// Indices resolve only against vertices read so far: a face naming a vertex defined later fails,
// and -1 is the last vertex read, so with three vertices -3 -2 -1 gives 0 1 2.
TEST(ObjReaderTest, FacesAndVertices) {
  // Consecutive repeats and a closing corner equal to the first are dropped before triangulating,
  // so "1 1 2 3 1" leaves one triangle. The quad 1 2 4 3 becomes zero-based 0 1 3 2 and is fanned
  // from its first corner into (0,1,3) and (0,3,2). Faces left with fewer than three corners, or
  // with no area, add nothing, and a file with no other faces fails.
  run_cases({
      {"negative indices count back", "obj", kTri + "f -3 -2 -1\n", {0, 1, 2}},
      {"index 0", "obj", kTri + "f 0 1 2\n", {}, "OBJ 面引用了无效顶点"},
      {"texture and normal forms", "obj", kTri + "f 1/1/1 2//2 3\n", {0, 1, 2}},
      {"empty vertex number", "obj", kTri + "f /1 2 3\n", {}, "OBJ 面索引无效: cannot parse integer from empty string"},
      {"word", "obj", kTri + "f 1 two 3\n", {}, "OBJ 面索引无效: invalid digit found in string"},
      {"too large", "obj", kTri + "f 1 2 99999999999999999999\n", {},
       "OBJ 面索引无效: number too large to fit in target type"},
      {"vertex defined later", "obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", {}, "OBJ 面引用了无效顶点"},
      {"two coordinates", "obj", "v 1 2\n", {}, "顶点坐标不足三项"},
      {"not a number", "obj", "v 1 2 x\n", {}, "顶点坐标格式无效: invalid float literal"},
      {"infinite", "obj", "v 1 2 inf\n", {}, "模型包含无效的顶点坐标"},
      {"too small for a float is 0", "obj", "v " + kTiny + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {0, 1, 2}},
      {"huge mantissa, negative exponent", "obj", "v " + kHugeMantissa + " 0 0\n", {}, "模型包含无效的顶点坐标"},
      {"repeats and closing vertex dropped", "obj", kTri + "f 1 1 2 3 1\n", {0, 1, 2}},
      {"degenerate faces only", "obj", kTri + "f 1 2\nf 1 1 1\n", {}, "模型中没有可预览的多边形面"},
      {"byte order mark, CRLF, comments, other statements", "obj",
       "\xEF\xBB\xBFv 0 0 0 1.0\r\nvt 0 0\r\nv 1 0 0 # x\r\nv 0 1 0\r\no thing\r\nf 1 2 3 # tri\r\n", {0, 1, 2}},
      {"convex quad is a fan", "obj", kTri + "v 1 1 0\nf 1 2 4 3\n", {0, 1, 3, 0, 3, 2}},
      {"collinear quad", "obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nf 1 2 3 4\n", {}, "模型中没有可预览的多边形面"},
      {"no reader", "3ds", kTri, {}, "此格式暂不支持静态几何预览"},
  });
}

// parse_f32 must round out-of-range decimals to zero or infinity instead of failing, keeping the
// sign.
TEST(MeshNumbersTest, OutOfRangeFloatsRoundToZeroOrInfinity) {
  const float inf = std::numeric_limits<float>::infinity();
  // denorm_min is about 1.4013e-45, so half of it is about 7.006e-46. Hence 7e-46 rounds down to
  // zero and 8e-46 rounds up to denorm_min.
  const float smallest = std::numeric_limits<float>::denorm_min();
  struct Case {
    std::string text;
    float value;
  };
  // The last row is 1e-61 times 1e70 = 1e9, so a long run of zeros must still be offset by the
  // exponent. An exponent too long for any integer type still gives zero or infinity.
  const Case cases[] = {
      {kTiny, 0.0f},
      {"-" + kTiny, -0.0f},
      {"1e-50", 0.0f},
      {"7e-46", 0.0f},          // below half the smallest float
      {"8e-46", smallest},      // above it
      {"1e-99999999999999999999", 0.0f},
      {kHugeMantissa, inf},
      {"-" + kHugeMantissa, -inf},
      {"1" + std::string(60, '0'), inf},
      {"3.40282357e38", inf},   // past the midpoint above the largest float
      {"3.40282346e38", std::numeric_limits<float>::max()},
      {"1e99999999999999999999", inf},
      {"0." + std::string(60, '0') + "1e70", 1e9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_f32(c.text);
    ASSERT_TRUE(r) << r.error().display();
    // Bits are compared, not values, because == treats -0.0f and 0.0f as equal and the table
    // expects the sign of zero to survive.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*r), std::bit_cast<std::uint32_t>(c.value)) << *r;
  }
}

// Uses the z component of each triangle's edge cross product, halved and made absolute, so it
// measures the projection onto the xy plane and ignores z. For (0,0),(1,0),(0,1) it gives (1·1 −
// 0·0)/2 = 0.5. Indices are read in threes.
double area(const PreviewMesh& m) {
  double sum = 0;
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const float* a = &m.positions[m.indices[t] * 3];
    const float* b = &m.positions[m.indices[t + 1] * 3];
    const float* c = &m.positions[m.indices[t + 2] * 3];
    sum += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
  }
  return sum;
}

// The six corners of the L give 6 − 2 = 4 triangles (12 indices). The summed area must equal 3, so
// the ears add up to the L's area in either winding.
TEST(ObjReaderTest, ConcavePolygonsAreClipped) {
  // An L of area 3 in the plane z = 5, wound either way.
  const std::string l = "v 0 0 5\nv 2 0 5\nv 2 1 5\nv 1 1 5\nv 1 2 5\nv 0 2 5\n";
  // The second face lists the same corners in reverse, so clipping must not depend on orientation.
  for (const char* face : {"f 1 2 3 4 5 6\n", "f 6 5 4 3 2 1\n"}) {
    SCOPED_TRACE(face);
    const auto r = parse_obj(l + face);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->indices.size(), 12u);
    EXPECT_DOUBLE_EQ(area(*r), 3.0);
  }
  // A crossed polygon whose lobes differ in size: no ear is left.
  const auto crossed = parse_obj("v 4 4 0\nv 5 5 0\nv 2 5 0\nv 1 0 0\nv 0 4 0\nf 1 2 3 4 5\n");
  ASSERT_FALSE(crossed) << crossed->indices.size();
  EXPECT_EQ(crossed.error().display(), "无法三角化自相交的多边形");
}

// The 513 points step 0.0122 radians, about 6.26 in all, just short of a full turn, so no two
// points coincide. A face of 512 corners fans or clips to 510 triangles.
TEST(ObjReaderTest, Limits) {
  std::string circle;
  for (int i = 0; i < 513; ++i)
    circle += "v " + std::to_string(std::cos(i * 0.0122)) + " " + std::to_string(std::sin(i * 0.0122)) + " 0\n";
  std::string face = "f";
  for (int i = 1; i <= 512; ++i) face += " " + std::to_string(i);
  const auto ok = parse_obj(circle + face + "\n");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->indices.size(), 510u * 3);
  // A 513th corner on the same face is refused, so 512 corners is the largest polygon accepted.
  const auto over = parse_obj(circle + face + " 513\n");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "单个多边形的顶点过多");

  // Each "v 0 0 0\n" line is 8 bytes, hence the reserve. Exactly 500,000 vertices pass, and the
  // 500,001st is refused.
  std::string many;
  many.reserve(500'001 * 8);
  for (int i = 0; i < 500'000; ++i) many += "v 0 0 0\n";
  ASSERT_TRUE(parse_obj(many));
  many += "v 0 0 0\n";
  const auto too_many = parse_obj(many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().display(), "模型超过 50 万顶点的预览上限");
}

// The whole-file limits: the file's size, the triangles of the mesh and the
// triangulation budget.
TEST(PreviewMeshLimitsTest, FileSizeTrianglesAndTriangulationBudget) {
  // Temporary directory for the sparse files below.
  fixtures::TempDir tmp;
  // Read to the last byte and refused only after: an extension without a reader.
  const auto exact = tmp.path() / "exact.3ds";
  ASSERT_TRUE(test::make_sparse_file(exact, kMaxModelFileBytes));
  const auto read = parse_preview_mesh(exact);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "此格式暂不支持静态几何预览");
  // One byte past kMaxModelFileBytes is refused by size alone, even though .obj has a reader. The
  // exact-size .3ds file above shows the limit is inclusive.
  const auto over = tmp.path() / "over.obj";
  ASSERT_TRUE(test::make_sparse_file(over, kMaxModelFileBytes + 1));
  const auto too_large = parse_preview_mesh(over);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().display(), "模型超过 64 MB 的预览上限");
  // A file named only ".obj" has no extension.
  fixtures::write_file(tmp.path() / ".obj", kTri + "f 1 2 3\n");
  const auto hidden = parse_preview_mesh(tmp.path() / ".obj");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().display(), "此格式暂不支持静态几何预览");

  // Identical triangles are not merged: 500,000 copies of "f 1 2 3" give 1,500,000 indices, which
  // must equal kMaxMeshIndices. One more face is refused.
  std::string faces = kTri;
  faces.reserve(kTri.size() + 8 * 500'001);
  for (int i = 0; i < 500'000; ++i) faces += "f 1 2 3\n";
  const auto full = parse_obj(faces);
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->indices.size(), kMaxMeshIndices);
  faces += "f 1 2 3\n";
  const auto one_more = parse_obj(faces);
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error().display(), "模型超过 50 万三角面的预览上限");

  // A circle of 512 points with one pulled to the middle is clipped ear by
  // ear at about 130,000 point tests; 200 of them pass the file's budget.
  std::string notched;
  // Vertex 0 sits at radius 0.1 and the rest on the unit circle, which makes the polygon concave
  // next to the first corner.
  for (int i = 0; i < 512; ++i) {
    const double r = i == 0 ? 0.1 : 1.0, a = i * 2 * M_PI / 512;
    notched += "v " + std::to_string(r * std::cos(a)) + " " + std::to_string(r * std::sin(a)) + " 0\n";
  }
  std::string face = "f";
  for (int i = 1; i <= 512; ++i) face += " " + std::to_string(i);
  const auto one = parse_obj(notched + face + "\n");
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->indices.size(), 510u * 3);
  // Two hundred more copies of the same face reuse the vertices but each needs its own clipping,
  // so the shared budget runs out.
  for (int i = 0; i < 200; ++i) notched += face + "\n";
  const auto spent = parse_obj(notched);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().display(), "模型多边形过于复杂，无法生成预览");
}

// Writes an 80-byte zero header and a four-byte little-endian count. Each triangle then gets a
// 12-byte zero normal, nine floats copied in the host's byte order and a 2-byte attribute. `count`
// is separate from `triangles.size()` so a test can declare a count the body doesn't match.
std::string binary_stl(const std::vector<std::array<float, 9>>& triangles, std::uint32_t count) {
  std::string out(80, '\0');
  for (int i = 0; i < 4; ++i) out += static_cast<char>((count >> (8 * i)) & 0xFF);
  for (const auto& t : triangles) {
    out.append(12, '\0');
    for (float f : t) out.append(reinterpret_cast<const char*>(&f), 4);
    out.append(2, '\0');
  }
  return out;
}

// The header starts with "solid", yet 84 + 50·2 bytes matches the declared count, so the file is
// read as binary. Welding: a gives 0,1,2, and b's (−0,0,0), (0,1,0), (1,1,0) map to 0, 2 and a new
// 3.
TEST(StlReaderTest, BinaryByLengthAlone) {
  const std::array<float, 9> a{0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::array<float, 9> b{-0.0f, 0, 0, 0, 1, 0, 1, 1, 0};  // -0 welds with 0
  std::string two = binary_stl({a, b}, 2);
  std::memcpy(two.data(), "solid but binary", 16);
  const auto r = parse_preview_mesh_bytes("stl", two);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(r->vertex_count(), 4u);

  // With a trailing byte the length no longer fits the count, so the text reader runs. All-zero
  // bytes decode but have no "solid" header. Triangle a's 1.0f is stored as 00 00 80 3F, and the
  // lone 0x80 is not valid UTF-8.
  run_cases({
      {"no triangles", "stl", binary_stl({}, 0), {}, "模型中没有可预览的多边形面"},
      {"a trailing byte makes it text", "stl", binary_stl({{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 1) + "x", {},
       "STL 缺少有效的头部"},
      {"not text either", "stl", binary_stl({a}, 1) + "x", {},
       "STL 格式无效，或二进制模型被截断: invalid utf-8 sequence"},
      {"infinite corner", "stl", binary_stl({{0, 0, 0, INFINITY, 0, 0, 0, 1, 0}}, 1), {}, "模型包含无效的顶点坐标"},
  });
}

// The body has exactly the length the count of 500,001 declares, all zeros, so the refusal comes
// from the count itself before any triangle is read.
TEST(StlReaderTest, OverDeclaredBinaryIsRefusedBeforeReading) {
  std::string huge = binary_stl({}, 500'001);
  huge.resize(84 + 50 * std::size_t{500'001});
  const auto r = parse_stl({reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "STL 超过 50 万三角面的预览上限");
}

// One complete ASCII facet, including the optional normal and outer loop lines.
const std::string kFacet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";

// The solid keyword is matched case-insensitively after leading spaces, but body keywords are not:
// the upper-case rows yield no faces. The second facet has no normal or loop lines, and its
// corners weld as 1, 2 (−0 with 0) and 3. A facet that opens inside another, lacks a corner or
// reaches the end of the file is truncated.
TEST(StlReaderTest, AsciiStructure) {
  run_cases({
      {"shared corners weld", "stl",
       "  SOLID cube \n\n" + kFacet + "facet\nvertex 1 0 0\nvertex -0 1 0\nvertex 1 1 0\nendfacet\nendsolid\n",
       {0, 1, 2, 1, 2, 3}},
      {"upper-case body is ignored", "stl", "SOLID X\nFACET\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\nENDFACET\n", {},
       "模型中没有可预览的多边形面"},
      {"no header", "stl", kFacet, {}, "STL 缺少有效的头部"},
      {"facet in a facet", "stl", "solid\nfacet\nfacet\n", {}, "STL 三角面被截断"},
      {"vertex outside", "stl", "solid\nvertex 0 0 0\n", {}, "STL 顶点不在三角面内"},
      {"fourth vertex", "stl", "solid\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 1\n", {},
       "STL 三角面顶点过多"},
      {"two corners", "stl", "solid\nfacet\nvertex 0 0 0\nvertex 1 0 0\nendfacet\n", {}, "STL 三角面被截断"},
      {"ends inside a facet", "stl", "solid\nfacet\nvertex 0 0 0\n", {}, "STL 三角面被截断"},
  });
}

// A unit cube: 8 corners and 6 quads.
const char* kFbxCube = R"(; FBX 7.3.0 project file
Objects:  {
	Geometry: 1, "Geometry::Cube", "Mesh" {
		Vertices: *24 {
			a: -1,-1,-1,1,-1,-1,1,1,-1,-1,1,-1,
			-1,-1,1,1,-1,1,1,1,1,-1,1,1 ; eight corners
		}
		PolygonVertexIndex: *24 {
			a: 0,3,2,-2,4,5,6,-8,0,1,5,-5,1,2,6,-6,2,3,7,-7,3,0,4,-8
		}
		Name: "brace } inside" ; and } in a comment
	}
}
)";

// Builds one Geometry block of the given kind, which the caller quotes. The "*3" counts are fixed,
// and the rows below pass with other numbers of entries, so the reader reads what follows "a:"
// without matching it to the count.
std::string fbx_geometry(std::string_view kind, std::string_view vertices, std::string_view indices) {
  return "Geometry: 2, \"Geometry::G\", " + std::string(kind) + " {\n Vertices: *3 {\n  a: " + std::string(vertices) +
         "\n }\n PolygonVertexIndex: *3 {\n  a: " + std::string(indices) + "\n }\n}\n";
}

// "0,0,…" with n entries.
std::string many_entries(int n) {
  // Used for the polygon limit: 512 zeros and -1 make 513 entries. 509 zeros and 1,2,-1 make 512
  // entries; -1 stands for vertex 0, so after repeats and the closing corner are dropped the
  // result is triangle 0,1,2.
  std::string out = "0";
  for (int i = 1; i < n; ++i) out += ",0";
  return out;
}

// Six quads give 12 triangles over 8 corners. The quoted brace and the one in the comment must not
// end the block. A negative index i closes its polygon as vertex −i−1, so −2 is vertex 1.
TEST(FbxAsciiReaderTest, MeshGeometry) {
  const auto cube = parse_preview_mesh_bytes("fbx", kFbxCube);
  ASSERT_TRUE(cube) << cube.error().display();
  EXPECT_EQ(cube->indices.size(), 12u * 3);
  EXPECT_EQ(cube->vertex_count(), 8u);

  // Two cubes concatenate their vertices, so the second cube's indices, from position 36 on, are
  // offset by 8.
  const std::string two = std::string(kFbxCube) + kFbxCube;
  const auto both = parse_preview_mesh_bytes("fbx", two);
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_EQ(both->vertex_count(), 16u);
  EXPECT_EQ(*std::min_element(both->indices.begin() + 36, both->indices.end()), 8u);

  const std::string tri = "0,0,0,1,0,0,0,1,0";
  // With three vertices, −3 closes on vertex 2 and −9 names vertex 8, which is past them. Blocks
  // whose kind is not "Mesh" are skipped. The binary header is built with an explicit length of 21
  // so its trailing NUL is kept.
  run_cases({
      {"negative ends a polygon", "fbx", fbx_geometry("\"Mesh\"", tri, "0,1,-3"), {0, 1, 2}},
      {"other geometry skipped", "fbx", fbx_geometry("\"Shape\"", tri, "0,1,-3"), {}, "模型中没有可预览的多边形面"},
      {"open polygon", "fbx", fbx_geometry("\"Mesh\"", tri, "0,1,2"), {}, "FBX 多边形索引被截断"},
      {"index past the vertices", "fbx", fbx_geometry("\"Mesh\"", tri, "0,1,-9"), {}, "FBX 面引用了无效顶点"},
      {"bad index", "fbx", fbx_geometry("\"Mesh\"", tri, "0,x,-3"), {}, "FBX 面索引格式无效: invalid digit found in string"},
      {"half a vertex", "fbx", fbx_geometry("\"Mesh\"", "0,0,0,1", "0,1,-3"), {}, "顶点坐标不足三项"},
      {"bad coordinate", "fbx", fbx_geometry("\"Mesh\"", "0,0,0,1,0,0,0,one,0", "0,1,-3"), {},
       "顶点坐标格式无效: invalid float literal"},
      {"polygon of 513 entries", "fbx", fbx_geometry("\"Mesh\"", tri, many_entries(512) + ",-1"), {},
       "FBX 单个多边形的顶点过多"},
      {"polygon of 512 entries", "fbx", fbx_geometry("\"Mesh\"", tri, many_entries(509) + ",1,2,-1"),
       {0, 1, 2}},
      {"no a:", "fbx", "Geometry: 1, \"Mesh\" {\n Vertices: *3 {\n 0,0,0\n }\n}\n", {}, "FBX 数组头部无效"},
      {"no indices", "fbx", "Geometry: 1, \"Mesh\" {\n Vertices: *3 {\n a: 0,0,0\n }\n}\n", {},
       "FBX 缺少 PolygonVertexIndex:"},
      {"unclosed block", "fbx", "Geometry: 1, \"Mesh\" {\n Vertices: *3 {\n", {}, "FBX 几何块被截断"},
      {"header without brace", "fbx", "Geometry: 1, \"Mesh\"\n", {}, "FBX 块头部没有左括号"},
      {"binary encoding", "fbx", std::string("Kaydara FBX Binary  \0", 21), {}, "目前仅支持 ASCII FBX 的静态几何预览"},
  });
}

// Edges are start, end and a flag. A face lists edge references and takes each edge's start
// vertex. The reader must pass over the uv "mu" line inside the face data, the comment holding a
// semicolon, and the quoted semicolon in another node's string.
const char* kMayaCube = R"(//Maya ASCII 2020 scene
requires maya "2020";
createNode transform -n "pCube1";
createNode mesh -n "pCubeShape1" -p "pCube1";
	setAttr -k off ".v";
	setAttr -s 8 ".vt[0:7]"  -0.5 -0.5 0.5 0.5 -0.5 0.5 -0.5 0.5 0.5 0.5 0.5 0.5
		 -0.5 0.5 -0.5 0.5 0.5 -0.5 -0.5 -0.5 -0.5 0.5 -0.5 -0.5;
	// a comment with ; inside
	setAttr -s 12 ".ed[0:11]"  0 1 0 2 3 0 4 5 0 6 7 0 0 2 0 1 3 0 2 4 0 3 5 0 4 6 0 5 7 0 6 0 0 7 1 0;
	setAttr ".pt[0]" -type "float3" 9 9 9;
	setAttr -s 6 -ch 24 ".fc[0:5]" -type "polyFaces"
		f 4 0 5 -2 -5
		mu 0 4 0 1 3 2
		f 4 1 7 -3 -7
		f 4 2 9 -4 -9
		f 4 3 11 -1 -11
		f 4 -12 -10 -8 -6
		f 4 10 4 6 8;
createNode lightLinker -s -n "lightLinker1";
	setAttr ".name" -type "string" "quoted ; semicolon";
)";

// Vertex and edge slots live in their mesh node. Each node's faces are resolved against that
// node's own slots.
TEST(MayaAsciiReaderTest, MeshNodes) {
  const auto cube = parse_preview_mesh_bytes("ma", kMayaCube);
  ASSERT_TRUE(cube) << cube.error().display();
  EXPECT_EQ(cube->indices.size(), 12u * 3);
  EXPECT_EQ(cube->vertex_count(), 8u);

  // Three vertices and three edges forming the cycle 0→1→2→0.
  const std::string head = "createNode mesh;\nsetAttr \".vt[0:2]\" 0 0 0 1 0 0 0 1 0;\n";
  const std::string edges = "setAttr \".ed[0:2]\" 0 1 0 1 2 0 2 0 0;\n";
  // A negative reference r means edge −r−1 traversed backwards, taking its end vertex: −3, −2, −1
  // give the ends of edges 2, 1, 0, which are 0, 2 and 1. A node with vertices but no faces adds
  // none of them, so the second node's triangle still starts at 0. Slots 3, 5 and 7 are renumbered
  // 0, 1 and 2 in index order, and the second value given for slot 5 replaces the first. An
  // attribute ended by ";" with no values adds nothing and is not checked against the vertex
  // limit.
  run_cases({
      {"edge reference backwards takes the end", "ma", head + edges + "setAttr \".fc[0]\" -type \"polyFaces\" f 3 -3 -2 -1;\n",
       {0, 2, 1}},
      {"hidden face", "ma", head + edges + "setAttr \".fc[0]\" -type \"polyFaces\" f 3 0 1 2 h;\n", {},
       "模型中没有可预览的多边形面"},
      {"no faces, no vertices", "ma", head + edges + "createNode mesh;\n" + head + edges + "setAttr \".fc[0]\" f 3 0 1 2;\n",
       {0, 1, 2}},
      {"vertex range too large", "ma", "createNode mesh;\nsetAttr \".vt[0:500000]\" 0 0 0;\n", {},
       "Maya 模型超过 50 万顶点的预览上限"},
      {"reversed range", "ma", "createNode mesh;\nsetAttr \".vt[3:1]\" 0 0 0;\n", {}, "Maya 属性数组超过预览容量"},
      {"bad range", "ma", "createNode mesh;\nsetAttr \".vt[a]\" 0 0 0;\n", {}, "Maya 属性索引无效: invalid digit found in string"},
      {"unclosed attribute", "ma", "createNode mesh;\nsetAttr \".vt[0\" 0 0 0;\n", {}, "Maya 属性数组无效"},
      {"short edge", "ma", "createNode mesh;\nsetAttr \".ed[0]\" 0 1;\n", {}, "Maya 边数据被截断"},
      {"short face", "ma", "createNode mesh;\nsetAttr \".fc[0]\" f 3 0 1;\n", {}, "Maya 面数据被截断"},
      {"face too large", "ma", "createNode mesh;\nsetAttr \".fc[0]\" f 513;\n", {}, "Maya 单个多边形的顶点过多"},
      {"missing edge", "ma", head + "setAttr \".fc[0]\" f 3 0 1 2;\n", {}, "Maya 面引用了无效的边"},
      {"missing vertex", "ma", "createNode mesh;\n" + edges + "setAttr \".fc[0]\" f 3 0 1 2;\n", {},
       "Maya 边引用了无效的顶点"},
      {"a ; right after the attribute or its type gives no values", "ma",
       "createNode mesh;\nsetAttr \".vt[0]\";\nsetAttr \".ed[0]\" ;\nsetAttr \".vt[1]\" -type \"float3\";\n"
       "setAttr \".vt[0:500000]\";\n" + head.substr(17) + edges + "setAttr \".fc[0]\" f 3 0 1 2;\n",
       {0, 1, 2}},
      {"slots number in index order, the last value of an index kept", "ma",
       "createNode mesh;\nsetAttr \".vt[7]\" 0 1 0;\nsetAttr \".vt[3]\" 0 0 0;\nsetAttr \".vt[5]\" 9 9 9;\n"
       "setAttr \".ed[2]\" 7 3 0;\nsetAttr \".ed[0:1]\" 3 5 0 5 7 0;\nsetAttr \".vt[5]\" 1 0 0;\n"
       "setAttr \".fc[0]\" f 3 1 2 0;\n",
       {1, 2, 0}},
      {"an index past every vertex slot", "ma", head + "setAttr \".ed[0:2]\" 0 1 0 1 99999999999 0 2 0 0;\n"
       "setAttr \".fc[0]\" f 3 0 -2 2;\n", {}, "Maya 边引用了无效的顶点"},
      {"short vertex values", "ma", "createNode mesh;\nsetAttr \".vt[0:1]\" 0 0 0 1 0;\n", {}, "顶点坐标不足三项"},
      {"bad vertex value", "ma", "createNode mesh;\nsetAttr \".vt[0]\" 0 x 0;\n", {},
       "顶点坐标格式无效: invalid float literal"},
      {"bad edge vertex", "ma", "createNode mesh;\nsetAttr \".ed[0]\" 0 -1 0;\n", {},
       "Maya 边索引无效: invalid digit found in string"},
      {"bad edge count", "ma", "createNode mesh;\nsetAttr \".fc[0]\" f x 0 1 2;\n", {},
       "Maya 多边形顶点数量无效: invalid digit found in string"},
      {"bad edge reference", "ma", "createNode mesh;\nsetAttr \".fc[0]\" f 3 0 y 2;\n", {},
       "Maya 面索引无效: invalid digit found in string"},
      {"face count without references", "ma", "createNode mesh;\nsetAttr \".fc[0]\" f;\n", {}, "Maya 面数据被截断"},
      {"index range past the attribute capacity", "ma", "createNode mesh;\nsetAttr \".ed[0:1500000]\";\n", {},
       "Maya 属性数组超过预览容量"},
  });
}

// One file's mesh nodes share one triangle estimate limit per node and the
// mesh limits over the file.
TEST(MayaAsciiReaderTest, TriangleLimits) {
  // 500,000 triangles by estimate in one node: a face of 502 edges repeated.
  auto node_with_faces = [](int faces, int edges_per_face) {
    // One node whose single face attribute repeats a face of `edges_per_face` references to edge
    // 0, and the node defines no edges.
    std::string text = "createNode mesh;\nsetAttr \".fc[0]\"";
    std::string face = " f " + std::to_string(edges_per_face);
    for (int i = 0; i < edges_per_face; ++i) face += " 0";
    for (int i = 0; i < faces; ++i) text += face;
    return text + ";\n";
  };
  // 996 faces of 504 edges: 996 × 502 = 499,992 triangles by estimate; one more face passes the limit.
  const auto at_limit = parse_preview_mesh_bytes("ma", node_with_faces(996, 504));
  // At 499,992 triangles the estimate passes and reading goes on to resolve edges. It fails only
  // because edge 0 does not exist, which shows the limit was not hit.
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().display(), "Maya 面引用了无效的边");
  // At 997 × 502 = 500,494 the estimate exceeds the limit and the node is refused before any edge
  // is looked up.
  const auto over = parse_preview_mesh_bytes("ma", node_with_faces(997, 504));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "Maya 模型超过 50 万三角面的预览上限");
}

// Mesh nodes that each name the last vertex and edge slot with one value:
// storage follows the values given, not the highest index, so a small file
// reads in little memory and time.
TEST(MayaAsciiReaderTest, HighSlotIndicesCostTheirValuesOnly) {
  // Nodes are added until the text reaches 14,000 bytes. Each names only the top vertex and edge
  // slot, and none has faces. The last node's three slots renumber to 0, 1 and 2.
  std::string text;
  for (int i = 0; text.size() < 14'000; ++i)
    text += "createNode mesh -n \"m" + std::to_string(i) +
            "\";\nsetAttr \".vt[499999]\" 0 0 0;\nsetAttr \".ed[1499999]\" 499999 0 0;\n";
  text += "createNode mesh;\nsetAttr \".vt[499997:499999]\" 0 0 0 1 0 0 0 1 0;\n"
          "setAttr \".ed[1499997:1499999]\" 499997 499998 0 499998 499999 0 499999 499997 0;\n"
          "setAttr \".fc[0]\" f 3 1499997 1499998 1499999;\n";
  // run_in_child returns the lambda's string, so an empty result means the parse finished within
  // 20 seconds and 64 MB of extra memory and gave the expected triangle.
  const std::string outcome = fixtures::run_in_child(
      [&]() -> std::string {
        const auto r = parse_preview_mesh_bytes("ma", text);
        if (!r) return r.error().display();
        if (r->indices != std::vector<std::uint32_t>{0, 1, 2}) return "wrong triangle";
        return "";
      },
      {.wall = std::chrono::seconds(20), .extra_memory = std::size_t{64} << 20});
  EXPECT_EQ(outcome, "");
}

// A coordinate takes one optional sign, in every reader that reads them.
TEST(MeshNumbersTest, OneOptionalSignInEveryReader) {
  // Each entry wraps one coordinate text into a minimal one-triangle file of its format, so the
  // same cases run through every reader.
  struct Reader {
    const char* ext;
    std::string (*file)(const std::string& x);  // one triangle whose first corner's x is `x`
  };
  const Reader readers[] = {
      {"obj", [](const std::string& x) { return "v " + x + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"; }},
      {"stl",
       [](const std::string& x) {
         return "solid s\nfacet normal 0 0 1\nouter loop\nvertex " + x +
                " 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid s\n";
       }},
      {"fbx",
       [](const std::string& x) { return fbx_geometry("\"Mesh\"", x + ",0,0,1,0,0,0,1,0", "0,1,-3"); }},
      {"ma",
       [](const std::string& x) {
         return "createNode mesh;\nsetAttr \".vt[0:2]\" " + x +
                " 0 0 1 0 0 0 1 0;\nsetAttr \".ed[0:2]\" 0 1 0 1 2 0 2 0 0;\nsetAttr \".fc[0]\" f 3 0 1 2;\n";
       }},
  };
  struct Case {
    const char* x;
    float value;  // when `error` is not set
    const char* error = nullptr;
  };
  // Expected for text that is not a float, including doubled or lone signs and a sign before
  // "inf".
  const char* kNotANumber = "顶点坐标格式无效: invalid float literal";
  // One sign is allowed on the mantissa and one on the exponent. "+inf" and "-NaN" parse as
  // numbers but are refused as non-finite coordinates.
  const Case cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"+0.5e+1", 5},
      {"-5e-1", -0.5f},
      {"+-5", 0, kNotANumber},
      {"-+5", 0, kNotANumber},
      {"++5", 0, kNotANumber},
      {"--5", 0, kNotANumber},
      {"+", 0, kNotANumber},
      {"-", 0, kNotANumber},
      {"+-inf", 0, kNotANumber},
      {"1e+-3", 0, kNotANumber},
      {"+inf", 0, "模型包含无效的顶点坐标"},
      {"-NaN", 0, "模型包含无效的顶点坐标"},
  };
  for (const Reader& reader : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.ext) + " " + c.x);
      const auto r = parse_preview_mesh_bytes(reader.ext, reader.file(c.x));
      if (c.error) {
        // When a read succeeds unexpectedly, the x it read replaces the message in the comparison,
        // so the failure shows the value.
        EXPECT_EQ(r ? "read x = " + std::to_string(r->positions[0]) : r.error().display(), c.error);
        continue;
      }
      EXPECT_TRUE(r) << r.error().display();
      if (!r) continue;
      EXPECT_EQ(r->indices.size(), 3u);
      // positions[0] is the first vertex's x, and each builder puts the tested corner first.
      EXPECT_EQ(r->positions[0], c.value);
    }
  }
}

// Every reader stops at the read's deadline with one message.
TEST(MeshReadDeadlineTest, EveryReaderStopsWhenTimeIsUp) {
  // A deadline already one second past. Each case first parses without one, so the later failure
  // can only come from the deadline.
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  struct Case {
    const char* ext;
    std::string text;
  };
  const Case cases[] = {
      {"obj", kTri + "f 1 2 3\n"},
      {"stl", "solid\n" + kFacet},
      {"stl", binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 1)},
      {"fbx", kFbxCube},
      {"ma", kMayaCube},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    ASSERT_TRUE(parse_preview_mesh_bytes(c.ext, c.text));
    const auto late = parse_preview_mesh_bytes(c.ext, c.text, past);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "模型读取超过时间上限");
  }
}

// Parses three vertices and one reversed face to check the offsets of the serialized counts,
// positions and indices.
TEST(MeshBytesTest, LayoutIsCountsThenLittleEndianArrays) {
  const auto r = parse_obj("v 1 2 3\nv 4 5 6\nv 7 8 9.5\nf 3 2 1\n");
  ASSERT_TRUE(r);
  const std::string bytes = serialize_mesh(*r);
  // 8 bytes of counts plus 4 bytes for each of 9 floats and 3 indices: 56 bytes.
  ASSERT_EQ(bytes.size(), 8u + 4 * (9 + 3));
  std::uint32_t counts[2];
  std::memcpy(counts, bytes.data(), 8);
  EXPECT_EQ(counts[0], 9u);
  EXPECT_EQ(counts[1], 3u);
  float last;
  // Float 8, the last position, begins at byte 8 + 4·8 = 40.
  std::memcpy(&last, bytes.data() + 8 + 4 * 8, 4);
  EXPECT_EQ(last, 9.5f);
  std::uint32_t first_index;
  std::memcpy(&first_index, bytes.data() + 8 + 4 * 9, 4);
  // Face "3 2 1" is stored zero-based, so the first index is 2.
  EXPECT_EQ(first_index, 2u);
}

}  // namespace
}  // namespace kavix::media::mesh
