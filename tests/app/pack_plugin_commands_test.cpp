// The pack and plug-in commands through the dispatcher: their arguments,
// their checks of the open library, and their answers as the page gets them.
#include <gtest/gtest.h>

#include "app/command_handlers.hpp"
#include "app_fixture.hpp"
#include "fixtures/library_builder.hpp"
#include "fixtures/raw_zip.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using testing::call;
using testing::object;
using testing::TestApp;

// Parses JSON text written in these tests, which is expected to be valid.
json::Value parse(std::string_view text) { return json::parse_value_text(text).value(); }

TEST(PackCommands, ExportNeedsTheOpenLibraryAndImportDoesNot) {
  TestApp t;
  fixtures::LibraryBuilder lib(t.tmp.path() / "Src.library");
  lib.add_item(fixtures::item_meta(fixtures::item_id(1), "a", "png"));
  lib.add_item(fixtures::item_meta(fixtures::item_id(2), "b", "png"));
  const auto pack = (t.tmp.path() / "out" / "p.kavix").string();
  const json::Value args = object({{"output", json::Value(pack)}, {"params", parse(R"({"view":"all"})")}});

  // Export reads the open library, so it fails until open_library has run; a params value of the
  // wrong type is refused by argument checking, with the key named in the message.
  EXPECT_EQ(call(t.app, "export_pack", args).error(), "尚未打开素材库");
  ASSERT_TRUE(call(t.app, "open_library", object({{"path", json::Value(lib.root().string())}})));
  auto bad = call(t.app, "export_pack", object({{"output", json::Value(pack)}, {"params", json::Value(5)}}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `params` for command `export_pack`")) << bad.error();

  auto exported = call(t.app, "export_pack", args);
  ASSERT_TRUE(exported) << exported.error();
  const auto e = parse(*exported);
  // The answer gives the pack path, the item count of the "all" view and the byte size of the file
  // on disk.
  EXPECT_EQ(*exported, R"({"path":")" + pack + R"(","itemCount":2,"bytes":)" +
                           std::to_string(std::filesystem::file_size(pack)) + "}");
  EXPECT_EQ(e.as_object().find("itemCount")->as_u64(), 2u);
  // An empty ids list selects nothing even with params {}, so export refuses instead of writing an
  // empty pack; a null includeDeleted is accepted.
  auto only = call(t.app, "export_pack",
                   object({{"output", json::Value(pack)},
                           {"params", parse("{}")},
                           {"includeDeleted", json::Value(nullptr)},
                           {"ids", parse(R"([])")}}));
  EXPECT_EQ(only.error(), "当前筛选没有可导出的条目");

  const auto parent = t.tmp.path() / "dest";
  // Import needs no open library: it builds the library inside parent and names the folder after
  // the pack's file stem, p.library, while "name" gives the source library's folder name,
  // Src.library.
  auto imported = call(t.app, "import_pack",
                       object({{"pack", json::Value(pack)}, {"parent", json::Value(parent.string())}}));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported,
            R"({"path":")" + (parent / "p.library").string() + R"(","itemCount":2,"name":"Src.library"})");
  auto missing =
      call(t.app, "import_pack",
           object({{"pack", json::Value("/nope.kavix")}, {"parent", json::Value(parent.string())}}));
  ASSERT_FALSE(missing);
  // A pack that cannot be opened fails with its path at the start of the message.
  EXPECT_TRUE(missing.error().starts_with("无法打开 /nope.kavix: ")) << missing.error();
}

// The task reads the open root when called; the job that exports runs later
// on the blocking pool, and another library may be open by then.
TEST(PackCommands, ExportJobRefusesALibraryOpenedAfterTheCall) {
  // Both libraries are opened in turn, so B is the open one when the job runs below.
  TestApp t;
  fixtures::LibraryBuilder a(t.tmp.path() / "A.library");
  a.add_item(fixtures::item_meta(fixtures::item_id(1), "a", "png"));
  fixtures::LibraryBuilder b(t.tmp.path() / "B.library");
  b.add_item(fixtures::item_meta(fixtures::item_id(2), "b", "png"));
  ASSERT_TRUE(call(t.app, "open_library", object({{"path", json::Value(a.root().string())}})));
  ASSERT_TRUE(call(t.app, "open_library", object({{"path", json::Value(b.root().string())}})));

  const auto pack = t.tmp.path() / "p.kavix";
  commands::ExportRequest request;
  request.output = pack.string();
  request.params.view = "all";
  // With A as seen_root while B is open, the job refuses and writes no pack file.
  request.seen_root = a.root().string();
  EXPECT_EQ(commands::export_pack_job(*t.app, request), CommandResult(std::unexpected(
                                                            "素材库已切换，请重新选择要导出的素材")));
  EXPECT_FALSE(std::filesystem::exists(pack));

  request.seen_root = b.root().string() + "/./";  // compared component by component
  auto exported = commands::export_pack_job(*t.app, request);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_TRUE(std::filesystem::exists(pack));
}

TEST(PluginCommands, InstallListUninstallInTheProfile) {
  TestApp t;
  // A fresh profile has no plug-ins, so the list is an empty JSON array.
  EXPECT_EQ(call(t.app, "list_plugins", object({})).value(), "[]");
  const auto pkg = t.tmp.path() / "demo.kavixplugin";
  // The package is a zip that holds a manifest and the main script the manifest names.
  fixtures::write_file(
      pkg, fixtures::build_raw_zip(
               {{.name = "manifest.json",
                 .data = R"({"format":"kavix.plugin","formatVersion":1,"id":"demo","name":"Demo",)"
                         R"("version":"1","main":"index.js","permissions":["net"]})"},
                {.name = "index.js", .data = "export {};"}}));
  // Install answers with the manifest's fields, fills description, author and capabilities as
  // empty, and leaves the format keys out.
  const std::string info = R"({"id":"demo","name":"Demo","version":"1","description":"","author":"",)"
                           R"("main":"index.js","capabilities":[],"permissions":["net"]})";
  EXPECT_EQ(call(t.app, "install_plugin", object({{"path", json::Value(pkg.string())}})).value(), info);
  // The package's files are unpacked under the profile's plugins folder, in a folder named by the
  // plug-in id.
  EXPECT_EQ(fixtures::read_file(t.profile() / "plugins" / "demo" / "index.js"), "export {};");
  EXPECT_EQ(call(t.app, "list_plugins", object({})).value(), "[" + info + "]");
  // Uninstall answers null, and a second uninstall of the same id is an error; afterwards the
  // plugins folder is left empty.
  EXPECT_EQ(call(t.app, "uninstall_plugin", object({{"id", json::Value("demo")}})).value(), "null");
  EXPECT_EQ(call(t.app, "uninstall_plugin", object({{"id", json::Value("demo")}})).error(),
            "插件 demo 未安装");
  EXPECT_TRUE(std::filesystem::is_empty(t.profile() / "plugins"));
}

}  // namespace
}  // namespace kavix::app
