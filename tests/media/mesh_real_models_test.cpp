// Models that no test of ours wrote: the sample models of Debian's assimp
// test package (scripts/bootstrap installs them), read by our readers and
// counted again by a small independent reader in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "fixtures/library_builder.hpp"
#include "media/mesh/readers.hpp"

namespace kavix::media::mesh {
namespace {

namespace fs = std::filesystem;

// Where the sample models are expected; each test skips when a model is missing.
const fs::path kModels = "/usr/share/assimp/models";
const fs::path kPython = "/usr/bin/python3";

// Prints "triangles min_x min_y min_z max_x max_y max_z". Polygons are counted
// as n - 2 triangles after dropping repeated and closing corners, the way a
// fan or ear clipping splits them.
constexpr const char* kCounter = R"PY(
import re, struct, sys
kind, path = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
points, triangles = [], 0

def polygon(corners):
    kept = [c for i, c in enumerate(corners) if i == 0 or c != corners[i - 1]]
    if len(kept) >= 2 and kept[0] == kept[-1]:
        kept.pop()
    return len(kept) - 2 if len(kept) >= 3 else 0

if kind == 'obj':
    for line in data.decode('utf-8', 'replace').splitlines():
        words = line.split('#')[0].split()
        if not words:
            continue
        if words[0] == 'v':
            points.append(tuple(float(w) for w in words[1:4]))
        elif words[0] == 'f':
            corners = []
            for w in words[1:]:
                i = int(w.split('/')[0])
                corners.append(i - 1 if i > 0 else len(points) + i)
            triangles += polygon(corners)
elif kind == 'stl' and len(data) >= 84 and len(data) == 84 + 50 * struct.unpack('<I', data[80:84])[0]:
    triangles = struct.unpack('<I', data[80:84])[0]
    for t in range(triangles):
        values = struct.unpack('<9f', data[84 + 50 * t + 12:84 + 50 * t + 48])
        points += [values[0:3], values[3:6], values[6:9]]
elif kind == 'stl':
    for line in data.decode().splitlines():
        words = line.split()
        if words and words[0] == 'vertex':
            points.append(tuple(float(w) for w in words[1:4]))
        elif words and words[0] == 'endfacet':
            triangles += 1
elif kind == 'fbx':
    text = data.decode('utf-8', 'replace')
    for head in re.finditer(r'^\s*Geometry:[^\n{]*"Mesh"\s*\{', text, re.M):
        depth, end = 1, head.end()
        while depth:
            depth += {'{': 1, '}': -1}.get(text[end], 0)
            end += 1
        block = text[head.end():end]
        def array(name):
            body = re.search(name + r':\s*\*\d+\s*\{\s*a:([^}]*)\}', block).group(1)
            return [w for w in re.split(r'[\s,]+', body) if w]
        xyz = [float(w) for w in array('Vertices')]
        points += [tuple(xyz[i:i + 3]) for i in range(0, len(xyz), 3)]
        corners = []
        for w in array('PolygonVertexIndex'):
            i = int(w)
            corners.append(i if i >= 0 else ~i)
            if i < 0:
                triangles += polygon(corners)
                corners = []
print(triangles, *[min(p[a] for p in points) for a in range(3)], *[max(p[a] for p in points) for a in range(3)])
)PY";

// Bounds are min x, y, z then max x, y, z, in the order the script prints them.
struct Counted {
  std::size_t triangles = 0;
  std::array<double, 6> bounds{};
};

// Writes the script into `dir` on each call and runs it through the shell with single-quoted
// paths, sending its output to count.txt. It then reads back the triangle count and six bounds.
Counted count_independently(const fs::path& dir, const std::string& kind, const fs::path& model) {
  const fs::path script = dir / "count.py";
  const fs::path out = dir / "count.txt";
  std::ofstream(script) << kCounter;
  const std::string command =
      kPython.string() + " '" + script.string() + "' " + kind + " '" + model.string() + "' > '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Counted c;
  std::ifstream in(out);
  in >> c.triangles;
  for (double& b : c.bounds) in >> b;
  // The stream fails when fewer than seven numbers were read, for example after the script exited
  // with an error.
  EXPECT_TRUE(in) << "no count printed for " << model;
  return c;
}

// Minimums start at the largest double and maximums at the lowest, so the first coordinate
// replaces both. Positions are interleaved x, y, z, so i % 3 picks the axis.
std::array<double, 6> bounds_of(const PreviewMesh& mesh) {
  std::array<double, 6> b{};
  for (int a = 0; a < 3; ++a) {
    b[a] = std::numeric_limits<double>::max();
    b[a + 3] = std::numeric_limits<double>::lowest();
  }
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    const int a = static_cast<int>(i % 3);
    b[a] = std::min<double>(b[a], mesh.positions[i]);
    b[a + 3] = std::max<double>(b[a + 3], mesh.positions[i]);
  }
  return b;
}

struct ModelCase {
  const char* file;
  const char* kind;
};

// Both sides count a polygon of n corners as n − 2 triangles after repeats are dropped. Bounds may
// differ by a relative 1e-5, or an absolute 1e-5 below magnitude 1, because our positions are
// floats and the script's are doubles.
TEST(MeshRealModels, TriangleCountsAndBoundsMatchAnIndependentReader) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "missing " << kPython;
  const ModelCase cases[] = {
      {"OBJ/box.obj", "obj"},
      {"OBJ/concave_polygon.obj", "obj"},  // one polygon with a hole joined by a bridge
      {"OBJ/spider.obj", "obj"},
      {"OBJ/WusonOBJ.obj", "obj"},
      {"STL/Wuson.stl", "stl"},
      {"STL/Spider_binary.stl", "stl"},
      {"STL/3DSMaxExport.STL", "stl"},
      {"STL/Spider_ascii.stl", "stl"},
      {"STL/sphereWithHole.stl", "stl"},
      {"FBX/box_orphant_embedded_texture.fbx", "fbx"},
      {"FBX/cubes_with_names.fbx", "fbx"},
      {"FBX/maxPbrMaterial_metalRough.fbx", "fbx"},
  };
  fixtures::TempDir tmp;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file);
    const fs::path model = kModels / tc.file;
    // GTEST_SKIP returns from the whole test, so one missing model also skips the models after it.
    if (!fs::exists(model)) GTEST_SKIP() << "missing " << model << ": run scripts/bootstrap to install it";
    const auto mesh = parse_preview_mesh(model);
    ASSERT_TRUE(mesh) << mesh.error().display();
    const Counted want = count_independently(tmp.path(), tc.kind, model);
    // A zero count would let the index comparison pass with an empty mesh.
    EXPECT_GT(want.triangles, 0u);
    EXPECT_EQ(mesh->indices.size(), want.triangles * 3);
    // Every index must address an existing vertex, or the preview would read past the positions.
    for (std::uint32_t i : mesh->indices) ASSERT_LT(i, mesh->vertex_count());
    const auto got = bounds_of(*mesh);
    for (int a = 0; a < 6; ++a)
      EXPECT_NEAR(got[a], want.bounds[a], 1e-5 * std::max(1.0, std::abs(want.bounds[a]))) << "bound " << a;
  }
}

// Reads the file in binary mode so cutting it keeps the exact bytes.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One model, the share of its bytes to keep, and the message its reader must give.
struct CutCase {
  const char* file;
  double keep;  // share of the file kept
  const char* error;
};

// A copy cut short fails with the reader's message instead of a partial mesh.
TEST(MeshRealModels, TruncatedCopiesFailCleanly) {
  // Cut binary STL no longer matches its declared count, so it is read as text and fails on its
  // bytes. The ASCII STL ends inside a facet, and the FBX files end inside a Geometry block.
  const CutCase cases[] = {
      {"STL/Spider_binary.stl", 0.5, "STL 格式无效，或二进制模型被截断: invalid utf-8 sequence"},
      {"STL/Wuson.stl", 0.9, "STL 格式无效，或二进制模型被截断: invalid utf-8 sequence"},
      {"STL/Spider_ascii.stl", 0.5, "STL 三角面被截断"},
      {"FBX/cubes_with_names.fbx", 0.3, "FBX 几何块被截断"},
      {"FBX/maxPbrMaterial_metalRough.fbx", 0.5, "FBX 几何块被截断"},
  };
  fixtures::TempDir tmp;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file);
    const fs::path model = kModels / tc.file;
    if (!fs::exists(model)) GTEST_SKIP() << "missing " << model << ": run scripts/bootstrap to install it";
    const std::string bytes = read_all(model);
    const fs::path cut = tmp.path() / model.filename();
    // The copy keeps the model's file name so its extension picks the same reader. The kept length
    // is the byte count times `keep`, rounded down.
    fixtures::write_file(cut, std::string_view(bytes).substr(0, static_cast<std::size_t>(bytes.size() * tc.keep)));
    const auto mesh = parse_preview_mesh(cut);
    // The streamed count is evaluated only when the read wrongly succeeds, so `mesh` then holds a
    // mesh.
    ASSERT_FALSE(mesh) << "read " << mesh->indices.size() / 3 << " triangles";
    EXPECT_EQ(mesh.error().display(), tc.error);
  }
}

}  // namespace
}  // namespace kavix::media::mesh
