/*
 * Tests the plug-in side. check_plugin_id and validate_plugin_manifest judge ids and fields,
 * read_plugin_manifest parses strictly, and install_plugin_package unpacks a zip into a folder
 * named by the id. list_installed_plugins lists valid plug-ins, serve_plugin_asset answers URL
 * paths with a status, body and headers, and remove_plugin deletes one. Packages are built entry
 * by entry with build_raw_zip, so tests can declare wrong sizes, link modes and repeated names.
 */
#include "packs/plugins.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "packs_test_util.hpp"

namespace kavix::packs {
namespace {

using namespace kavix::packs_test;
using fixtures::RawZipEntry;

// extra is pasted just before the closing brace, so it must begin with a comma to add fields.
std::string manifest_json(std::string_view id, std::string_view name = "Demo",
                          std::string_view main = "index.js", std::string_view extra = "") {
  return R"({"format":"kavix.plugin","formatVersion":1,"id":")" + std::string(id) + R"(","name":")" +
         std::string(name) + R"(","version":"1.0","main":")" + std::string(main) + "\"" + std::string(extra) +
         "}";
}

TEST(PluginManifest, IdsAndValidation) {
  // 128 characters pass and 129 are refused, so the length limit is inclusive.
  const std::string long_id(128, 'a');
  for (const auto& id : {std::string("my-plugin_1.0"), long_id, std::string("A9")}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(check_plugin_id(id));
  }
  // Refused ids: a trailing dot, a leading "-" or "_", the reserved name "con" with or without an
  // extension, non-ASCII letters, path separators, ".." and the empty string. The message is a
  // fixed prefix followed by the id as given.
  for (const auto& id : {long_id + "a", std::string("my.plugin."), std::string("-x"), std::string("_x"),
                         std::string("con"), std::string("con.js"), std::string("插件"), std::string("a/b"),
                         std::string("../x"), std::string("")}) {
    SCOPED_TRACE(id);
    auto r = check_plugin_id(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "非法插件 id：" + id);
  }
  struct Case {
    std::string json;
    std::string error;  // empty: valid
  };
  // The C++ literal "C:\\\\x.js" becomes C:\\x.js in the JSON text, which decodes to C:\x.js with
  // a single backslash. A name padded with spaces passes, while a name of only spaces counts as
  // missing. The format string is compared case-sensitively.
  const Case cases[] = {
      {manifest_json("demo", " A "), ""},
      {manifest_json("demo", "A", "dist/index.js"), ""},
      {manifest_json("demo", "   "), "插件缺少 name 或 version"},
      {R"({"format":"Kavix.plugin","formatVersion":1,"id":"d","name":"n","version":"v","main":"m"})",
       "不是 Kavix 插件：format=Kavix.plugin"},
      {R"({"format":"kavix.plugin","formatVersion":2,"id":"d","name":"n","version":"v","main":"m"})",
       "插件格式版本过新：2 > 1"},
      {manifest_json("demo", "A", "./index.js"), "插件 main 必须是包内相对路径"},
      {manifest_json("demo", "A", "../index.js"), "插件 main 必须是包内相对路径"},
      {manifest_json("demo", "A", "index.js/"), "插件 main 必须是包内相对路径"},
      {manifest_json("demo", "A", "a//b.js"), "插件 main 必须是包内相对路径"},
      {manifest_json("demo", "A", "C:\\\\x.js"), "插件 main 必须是包内相对路径"},
      {manifest_json("demo", "A", "\\\\x.js"), "插件 main 必须是包内相对路径"},
      {manifest_json("demo", "A", "dist\\\\index.js"), "插件 main 必须是包内相对路径"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = read_plugin_manifest(c.json);
    // Parsing succeeds for every case; each refusal here comes from validation, which runs
    // separately.
    ASSERT_TRUE(m) << m.error().display();
    auto v = validate_plugin_manifest(*m);
    if (c.error.empty()) {
      EXPECT_TRUE(v) << v.error().display();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().display(), c.error);
    }
  }
}

TEST(PluginManifest, ReaderIsStrict) {
  // Refused by the entry reader: a repeated id, null for description, a fractional formatVersion,
  // a leading UTF-8 byte order mark, and an array of seven elements.
  for (const auto& text :
       {manifest_json("d", "n", "m", R"(,"id":"e")"), manifest_json("d", "n", "m", R"(,"description":null)"),
        std::string(
            R"({"format":"kavix.plugin","formatVersion":1.5,"id":"d","name":"n","version":"v","main":"m"})"),
        "\xEF\xBB\xBF" + manifest_json("d"), std::string(R"(["kavix.plugin",1,"d","n","v","",""])")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_plugin_manifest_entry(text));
  }
  // The array form takes nine elements in this order: format, formatVersion, id, name, version,
  // description, author, main, capabilities.
  auto m = read_plugin_manifest(R"(["kavix.plugin",1,"d","n","v","","","m",["image-gen"]])");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->capabilities, std::vector<std::string>{"image-gen"});
  // Fields the manifest leaves out come out as empty strings and empty arrays, and keys follow a
  // fixed order rather than sorted order.
  EXPECT_EQ(plugin_info_json(plugin_info_from_manifest(*read_plugin_manifest(manifest_json("d")))),
            R"({"id":"d","name":"Demo","version":"1.0","description":"","author":"","main":"index.js",)"
            R"("capabilities":[],"permissions":[]})");
}

class PluginHost : public ::testing::Test {
 protected:
  fs::path plugins() const { return tmp.path() / "plugins"; }
  // Writes the raw zip into tmp under the given name, so two packages in one test need different
  // names.
  fs::path package(const std::vector<RawZipEntry>& entries, std::string name = "p.kavixplugin") {
    const fs::path p = tmp.path() / name;
    fixtures::write_file(p, fixtures::build_raw_zip(entries));
    return p;
  }
  fixtures::TempDir tmp;
};

TEST_F(PluginHost, InstallListServeUninstall) {
  const auto pkg =
      package({{.name = "manifest.json",
                .data = manifest_json("demo", "Zed", "index.js", R"(,"capabilities":["image-gen"])")},
               {.name = "sub/", .data = ""},
               {.name = "index.js", .data = "export default 1;"},
               {.name = "sub/a b.css", .data = "body{}"},
               {.name = "图 片.png", .data = "png"},
               {.name = "data", .data = "raw"}});
  auto info = install_plugin_package(plugins(), pkg);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->capabilities, std::vector<std::string>{"image-gen"});
  EXPECT_EQ(dir_names(plugins()), std::vector<std::string>{"demo"});
  // A second plug-in whose name sorts first by bytes ("B" < "Z" < "a").
  ASSERT_TRUE(install_plugin_package(plugins(),
                                     package({{.name = "manifest.json", .data = manifest_json("other", "B")},
                                              {.name = "index.js", .data = ""}},
                                             "o.kavixplugin")));
  // A plug-in folder whose manifest does not parse and a loose file at the top level are both left
  // out of the list without making it fail.
  fixtures::write_file(plugins() / "broken" / "manifest.json", "{");
  fixtures::write_file(plugins() / "loose.json", manifest_json("loose"));
  auto list = list_installed_plugins(plugins());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  // The list is sorted by name bytes: "B" for other comes before "Zed" for demo.
  EXPECT_EQ((*list)[0].id, "other");
  EXPECT_EQ((*list)[1].id, "demo");

  auto again = install_plugin_package(plugins(), pkg);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "插件 demo 已安装，请先卸载或升级");

  // Leading slashes collapse, so "///demo/index.js" finds the same file as "/demo/index.js".
  const auto js = serve_plugin_asset(plugins(), "///demo/index.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "export default 1;");
  EXPECT_EQ(js.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/javascript"},
                                                              {"Cache-Control", "no-cache"},
                                                              {"Access-Control-Allow-Origin", "*"}}));
  // The engine sends a space or a Chinese name percent-encoded.
  EXPECT_EQ(
      serve_plugin_asset(plugins(), raw_uri_path("kavixplugin://localhost/demo/sub//a%20b.css?v=2")).body,
      "body{}");
  // Percent escapes decode in either letter case; %20 is a space.
  const auto png = serve_plugin_asset(plugins(), "/demo/%E5%9B%BE%20%e7%89%87.png");
  EXPECT_EQ(png.status, 200) << png.body;
  EXPECT_EQ(png.body, "png");
  // A file without an extension is served as application/octet-stream.
  EXPECT_EQ(serve_plugin_asset(plugins(), "/demo/data").headers[0].second, "application/octet-stream");

  ASSERT_TRUE(remove_plugin(plugins(), "demo"));
  EXPECT_EQ(serve_plugin_asset(plugins(), "/demo/index.js").status, 404);
  auto missing = remove_plugin(plugins(), "demo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "插件 demo 未安装");
  // The id check comes before any lookup, so "../x" is refused as an id rather than reported as
  // not installed.
  auto bad = remove_plugin(plugins(), "../x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "非法插件 id：../x");
}

TEST_F(PluginHost, SchemeRefusals) {
  fixtures::write_file(plugins() / "demo" / "index.js", "ok");
  fixtures::write_file(plugins() / "demo" / "sub" / "x.js", "sub");
  fixtures::write_file(plugins() / "other" / "secret.js", "secret");
  fixtures::write_file(tmp.path() / "outside.js", "outside");
  // leak.js links outside the plug-ins folder, hop links into another plug-in, and linked is a
  // top-level folder link to demo.
  fs::create_symlink(tmp.path() / "outside.js", plugins() / "demo" / "leak.js");
  fs::create_symlink(plugins() / "other", plugins() / "demo" / "hop");
  fs::create_directory_symlink(plugins() / "demo", plugins() / "linked");
  struct Case {
    std::string path;
    std::string body;  // of the 404
  };
  // A doubled "/" or a "." right after the id is refused, while the same piece further down is
  // passed over, as the loop below shows. Links are refused whether they point outside or into a
  // sibling plug-in, and a folder is refused as an asset. "%" without hex digits is looked up as a
  // literal name and reported as not found, with the system's reason after it.
  const Case cases[] = {
      {"/demo", "plugin asset not found"},
      {"/demo/", "plugin asset not found"},
      {"/", "plugin asset not found"},
      {"/x!y/index.js", "非法插件 id：x!y"},
      {"/demo/../other/secret.js", "非法插件资源路径"},
      {"/demo/./index.js", "非法插件资源路径"},
      {"/demo//index.js", "非法插件资源路径"},
      {"/demo/sub\\..\\..\\other\\secret.js", "非法插件资源路径"},
      {"/demo/leak.js", "非法插件资源路径"},
      {"/demo/hop/secret.js", "非法插件资源路径"},
      {"/demo/sub", "非法插件资源路径"},
      // Pieces are decoded, then judged.
      {"/demo/%2e%2e/other/secret.js", "非法插件资源路径"},
      {"/demo/%2E/index.js", "非法插件资源路径"},
      {"/demo/sub/./../index.js", "非法插件资源路径"},
      {"/demo/sub/.", "非法插件资源路径"},  // the folder sub
      {"/demo/..%2fother/secret.js", "非法插件资源路径"},
      {"/demo/sub%2f..%2f..%2fother%2fsecret.js", "非法插件资源路径"},
      {"/demo/sub%5c..%5c..%5cother%5csecret.js", "非法插件资源路径"},
      {"/demo/index.js%00.png", "非法插件资源路径"},
      {"/demo/%", "插件资源不存在：%: "},
      {"/nope/index.js", "插件 nope 目录不存在: "},
      // Not listed, so not served either.
      {"/linked/index.js", "插件 linked 目录不存在: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = serve_plugin_asset(plugins(), c.path);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.starts_with(c.body)) << r.body;
    // Refusals carry only a plain-text type and the open-origin header, with no cache header.
    EXPECT_EQ(r.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain; charset=utf-8"},
                                                                {"Access-Control-Allow-Origin", "*"}}));
  }
  // A doubled "/" and a "." between names are passed over.
  for (const auto& path :
       {"/demo/sub//x.js", "/demo/sub/./x.js", "/demo/sub/%2E/x.js", "/demo/sub/.//./x.js"}) {
    SCOPED_TRACE(path);
    const auto r = serve_plugin_asset(plugins(), path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "sub");
    EXPECT_EQ(r.headers[0].second, "text/javascript");
  }
  // %64 decodes to "d" and %75 to "u", so the id piece is decoded before it is checked.
  EXPECT_EQ(serve_plugin_asset(plugins(), "/%64emo/s%75b/x.js").body, "sub");
}

TEST_F(PluginHost, HostilePackagesLeaveNothing) {
  // Each case starts from a valid manifest and main file, so only the added entries cause the
  // refusal.
  const RawZipEntry manifest{.name = "manifest.json", .data = manifest_json("demo")};
  const RawZipEntry main{.name = "index.js", .data = "1"};
  struct Case {
    std::string label;
    std::vector<RawZipEntry> entries;
    std::string error;
  };
  // 0120777 is the Unix symlink type with all permission bits set, so that entry would unpack as a
  // link. INDEX.js differs from index.js only in letter case and is refused as a path. The size
  // lie declares 3 bytes for 4,096.
  const Case cases[] = {
      {"climbing", {manifest, main, {.name = "a/b/../c.js", .data = "x"}}, "插件包内路径无效：a/b/../c.js"},
      {"link",
       {manifest, main, {.name = "l.js", .data = "/etc/passwd", .unix_mode = 0120777}},
       "插件包内路径无效：l.js"},
      {"backslash", {manifest, main, {.name = "a\\b.js", .data = "x"}}, "插件包内路径无效：a\\b.js"},
      {"case twin", {manifest, main, {.name = "INDEX.js", .data = "x"}}, "插件包内路径无效：INDEX.js"},
      {"duplicate", {manifest, main, main}, "插件包条目数超过上限或含有重复路径"},
      {"size lie",
       {manifest, main, {.name = "big.bin", .data = std::string(4096, 'x'), .declared_size = 3}},
       "插件文件大小与目录记录不符："},
      // Checked before anything is written, reported in archive order.
      {"a size lie before a bad path",
       {manifest,
        main,
        {.name = "big.bin", .data = std::string(4096, 'x'), .declared_size = 3},
        {.name = "x\\y.js", .data = "x"}},
       "插件文件大小与目录记录不符："},
      {"a bad path before a size lie",
       {manifest,
        main,
        {.name = "x\\y.js", .data = "x"},
        {.name = "big.bin", .data = std::string(4096, 'x'), .declared_size = 3}},
       "插件包内路径无效：x\\y.js"},
      {"a folder below a file",
       {manifest, main, {.name = "a", .data = "1"}, {.name = "a/b.js", .data = "2"}},
       "Not a directory"},
      {"a file over a folder", {manifest, main, {.name = "a/"}, {.name = "a", .data = "1"}}, "File exists"},
      {"missing main", {manifest}, "插件入口不存在：index.js"},
      {"manifest in a folder",
       {{.name = "plugin/manifest.json", .data = manifest_json("demo")}, main},
       ".kavixplugin 缺少 manifest.json"},
      {"manifest too large",
       {{.name = "manifest.json", .data = "{}", .declared_size = (1u << 20) + 1}},
       "插件 manifest.json 无效或超过大小上限"},
      {"bad manifest", {{.name = "manifest.json", .data = "{"}, main}, "manifest.json 解析失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(plugins());
    auto r = install_plugin_package(plugins(), package(c.entries));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    EXPECT_TRUE(!fs::exists(plugins()) || fs::is_empty(plugins()));
  }
  // A file that is not a zip is refused with the package prefix followed by the reader's reason.
  auto not_zip = install_plugin_package(plugins(), [&] {
    fixtures::write_file(tmp.path() / "x.kavixplugin", "not a zip");
    return tmp.path() / "x.kavixplugin";
  }());
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().display().starts_with("不是有效的 .kavixplugin 包: "))
      << not_zip.error().display();
}

TEST_F(PluginHost, PackageLimits) {
  const RawZipEntry manifest{.name = "manifest.json", .data = manifest_json("demo")};
  const RawZipEntry main{.name = "index.js", .data = "1"};
  // Returns count entries in all: the manifest, the main file, and count minus two empty stored
  // files.
  auto with_files = [&](size_t count) {
    std::vector<RawZipEntry> entries{manifest, main};
    for (size_t i = 2; i < count; ++i) entries.push_back({.name = "f" + std::to_string(i), .deflate = false});
    return entries;
  };
  auto sparse = [&](uint64_t bytes) {
    const fs::path p = tmp.path() / "sparse.kavixplugin";
    fixtures::write_file(p, "");
    fs::resize_file(p, bytes);
    return p;
  };
  std::string padded = manifest_json("demo");
  // The spaces go right after the opening brace. The inserted count is 2^20 minus the original
  // length, so the manifest ends up exactly 1 MiB long, the largest size allowed.
  padded.insert(1, std::string((1u << 20) - padded.size(), ' '));
  struct Case {
    std::string label;
    std::function<fs::path()> make;
    std::string error;  // empty: installs
  };
  // The package size limit is inclusive: a sparse all-zero file of exactly 2 GiB passes it and
  // then fails as not a zip, while one byte more is refused on size.
  const Case cases[] = {
      {"8,000 entries", [&] { return package(with_files(8000)); }, ""},
      {"8,001 entries", [&] { return package(with_files(8001)); }, "插件包条目数超过上限或含有重复路径"},
      {"a package of 2 GiB passes the size test", [&] { return sparse(uint64_t{2} << 30); },
       "不是有效的 .kavixplugin 包: "},
      {"one byte more", [&] { return sparse((uint64_t{2} << 30) + 1); }, "插件包超过大小上限"},
      {"a manifest of exactly 1 MiB",
       [&] {
         return package({{.name = "manifest.json", .data = padded}, main});
       },
       ""},
      // Refused before anything is written, though the first entries fit.
      {"over 2 GiB declared in all",
       [&] {
         // The declared sizes add up to 2^31 + 1: the manifest, the main file, a.bin's 3 bytes and
         // rest + 1 for b.bin.
         const uint64_t rest = (uint64_t{2} << 30) - manifest.data.size() - main.data.size() - 3;
         return package({manifest,
                         main,
                         {.name = "a.bin", .data = "abc"},
                         {.name = "b.bin", .data = "x", .declared_size = rest + 1}});
       },
       "插件解压总大小超过上限"},
      // The earlier file's lie decides, as it would while being written.
      {"over 2 GiB declared in all after a file that lies",
       [&] {
         // Each file declares 3 << 29 bytes, 1.5 GiB, for 3 GiB in all. Yet a.bin's mismatch is
         // reported instead of the total.
         return package({manifest,
                         main,
                         {.name = "a.bin", .data = "x", .declared_size = uint64_t{3} << 29},
                         {.name = "b.bin", .data = "x", .declared_size = uint64_t{3} << 29}});
       },
       "插件文件大小与目录记录不符："},
      {"exactly 2 GiB declared in all reaches the copy",
       [&] {
         // The declared sizes sum to exactly 2^31, which the total check lets through; the install
         // then stops on a.bin's mismatch.
         const uint64_t rest = (uint64_t{2} << 30) - manifest.data.size() - main.data.size();
         return package({{.name = "a.bin", .data = "x", .declared_size = rest}, manifest, main});
       },
       "插件文件大小与目录记录不符："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(plugins());
    auto r = install_plugin_package(plugins(), c.make());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(fs::exists(plugins() / "demo" / "index.js"));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    // Failures found during the copy must also leave the plug-ins folder absent or empty.
    EXPECT_TRUE(!fs::exists(plugins()) || fs::is_empty(plugins()));
  }
}

}  // namespace
}  // namespace kavix::packs
