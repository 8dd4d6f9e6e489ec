/*
 * Runs the kavix_call tool as a shell pipeline, with a JSON-lines script that opens a library and
 * then asks for four media answers: a layered image's thumbnail and raster, a model mesh, and a
 * broken STL. Each status line goes to stdout and each body goes to its own file. The test pairs
 * status lines with body files by request order and checks content types, lengths and headers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "fixtures/library_builder.hpp"
#include "fixtures/psd_writer.hpp"

namespace {

using kavix::fixtures::read_file;
using kavix::fixtures::TempDir;
using kavix::fixtures::write_file;
namespace fixtures = kavix::fixtures;

// Single quotes keep temporary paths with spaces as one shell word.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Media answers through the scheme's handler of the program, for a library
// with a layered image and a model.
TEST(KavixCallMedia, AnswersEveryKindThroughTheSchemeHandler) {
  TempDir tmp;
  const std::string psd_id = fixtures::item_id(1), obj_id = fixtures::item_id(2), bad_id = fixtures::item_id(3);
  fixtures::LibraryBuilder lib(tmp.path() / "lib.library");
  fixtures::PsdSpec spec;
  spec.width = 1000;
  spec.height = 500;
  spec.compression = 1;
  lib.add_item(fixtures::item_meta(psd_id, "layers", "psd"), {.main = fixtures::write_psd(spec), .thumbnail = false});
  lib.add_item(fixtures::item_meta(obj_id, "tri", "obj"),
               {.main = std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 4 3\n"), .thumbnail = false});
  lib.add_item(fixtures::item_meta(bad_id, "bad", "stl"), {.main = std::string("solid x\nvertex 0 0 0\n"), .thumbnail = false});

  const auto out = tmp.path() / "body";
  std::string in = "{\"cmd\": \"open_library\", \"args\": {\"path\": \"" + lib.root().string() + "\"}}\n";
  const std::string query = "?library=" + lib.root().string();
  for (const std::string& request : {"/thumb/" + psd_id, "/raster/" + psd_id, "/model/" + obj_id, "/model/" + bad_id}) {
    // The current script length is the suffix of the body file. It grows with each request, so the
    // suffixes are unique and rise in request order.
    const std::string name = std::to_string(in.size());
    in += "{\"media\": \"" + request + query + "\", \"out\": \"" + (out.string() + name) + "\"}\n";
  }
  write_file(tmp.path() / "in.jsonl", in);
  const std::string command = "KAVIX_DESKTOP_PROFILE=" + quoted(tmp.path() / "profile") + " " +
                              quoted(std::filesystem::path(KAVIX_TOOLS_DIR) / "kavix_call") + " < " +
                              quoted(tmp.path() / "in.jsonl") + " > " + quoted(tmp.path() / "out.jsonl") +
                              " 2>/dev/null";
  // KAVIX_DESKTOP_PROFILE points the tool at a profile inside the temporary folder. Its stderr is
  // dropped, and only the exit status and stdout are checked.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream lines(read_file(tmp.path() / "out.jsonl"));
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("{\"status\"")) answers.push_back(line);
  ASSERT_EQ(answers.size(), 4u) << read_file(tmp.path() / "out.jsonl");

  std::vector<std::string> bodies;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    if (e.path().filename().string().starts_with("body")) bodies.push_back(e.path().string());
  // The sort is by the number after "body", not by the text, because "body100" would come before
  // "body99" as text.
  std::sort(bodies.begin(), bodies.end(), [](const std::string& a, const std::string& b) {
    return std::stoul(a.substr(a.rfind("body") + 4)) < std::stoul(b.substr(b.rfind("body") + 4));
  });
  ASSERT_EQ(bodies.size(), 4u);

  const std::string thumb = read_file(bodies[0]);
  EXPECT_TRUE(answers[0].starts_with(R"({"status":200,"contentType":"image/jpeg","length":)")) << answers[0];
  EXPECT_EQ(answers[0], R"({"status":200,"contentType":"image/jpeg","length":)" + std::to_string(thumb.size()) + "}");
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_TRUE(thumb.starts_with("\xFF\xD8"));
  const std::string png = read_file(bodies[1]);
  EXPECT_EQ(answers[1], R"({"status":200,"contentType":"image/png","length":)" + std::to_string(png.size()) + "}");
  // The PNG header's width and height: the full stored size.
  ASSERT_GT(png.size(), 24u);
  // The width 0x3E8 is 1000 and the height 0x1F4 is 500, matching the spec. Both are big-endian at
  // bytes 16 to 23.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x03\xE8\0\0\x01\xF4", 8));

  const std::string mesh = read_file(bodies[2]);
  EXPECT_EQ(answers[2], R"({"status":200,"contentType":"application/octet-stream","length":80})");
  std::uint32_t counts[2] = {};
  // The mesh is two uint32 counts in 8 bytes, then 4 bytes per value. The quad's 4 vertices give
  // 12 coordinates, and its split into 2 triangles gives 6 indices, so the size is 8 + 4 × 18 =
  // 80.
  ASSERT_EQ(mesh.size(), 8u + 4 * (12 + 6));
  std::memcpy(counts, mesh.data(), 8);
  EXPECT_EQ(counts[0], 12u);
  EXPECT_EQ(counts[1], 6u);
  // A failed model parse answers 415, with the parser's message as the body.
  EXPECT_EQ(read_file(bodies[3]), "STL 顶点不在三角面内");
  EXPECT_TRUE(answers[3].starts_with(R"({"status":415,)")) << answers[3];
}

}  // namespace
