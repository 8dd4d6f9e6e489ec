#include <gtest/gtest.h>

#include "packs/pack_import.hpp"
#include "packs_test_util.hpp"

namespace kavix::packs {
namespace {

using namespace kavix::packs_test;
using fixtures::RawZipEntry;

RawZipEntry manifest() { return {.name = "manifest.json", .data = std::string(kGoodManifest)}; }
RawZipEntry metadata() { return {.name = "library/metadata.json", .data = good_root_metadata()}; }

std::string pack_of(std::vector<RawZipEntry> rest) {
  std::vector<RawZipEntry> all{manifest(), metadata()};
  for (auto& e : rest) all.push_back(std::move(e));
  return fixtures::build_raw_zip(all);
}

TEST(PackImportHostile, RefusedWithItsMessageAndNothingLeft) {
  const std::string zeros(32u << 20, '\0');  // deflates to a few tens of kilobytes
  struct Case {
    std::string label;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"zip slip", pack_of({{.name = "library/images/../../evil.txt", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/../../evil.txt"},
      {"absolute below library", pack_of({{.name = "library//etc/passwd", .data = "x"}}),
       "Kavix 包中的文件路径无效：library//etc/passwd"},
      {"absolute", pack_of({{.name = "/library/x.txt", .data = "x"}}), ""},  // outside library/: skipped
      {"backslash", pack_of({{.name = "library/images\\..\\x.txt", .data = "x"}}),
       "Kavix 包中的文件路径无效："},
      {"device name", pack_of({{.name = "library/images/aux.png", .data = "x"}}),
       "Kavix 包中的文件路径无效："},
      {"trailing space", pack_of({{.name = "library/images/a /b", .data = "x"}}),
       "Kavix 包中的文件路径无效："},
      {"link entry", pack_of({{.name = "library/images/l", .data = "/etc/passwd", .unix_mode = 0120777}}),
       "Kavix 包中的文件路径无效：library/images/l"},
      {"duplicate", pack_of({{.name = "library/a.txt", .data = "1"}, {.name = "library/a.txt", .data = "2"}}),
       "Kavix 包含有重复的归档路径"},
      {"case twin",
       pack_of({{.name = "library/images/A/x", .data = "1"}, {.name = "library/images/a/y", .data = "2"}}),
       "无法解压 library/images/a/y，请检查是否存在重复路径或目录冲突"},
      {"size lie", pack_of({{.name = "library/a.bin", .data = std::string(5000, 'z'), .declared_size = 10}}),
       "Kavix 包中的文件大小与目录记录不符："},
      {"bomb", pack_of({{.name = "library/bomb.bin", .data = zeros, .declared_size = 1000}}),
       "Kavix 包中的文件大小与目录记录不符："},
      {"metadata over its cap",
       fixtures::build_raw_zip(
           {manifest(), {.name = "library/METADATA.json", .data = "{}", .declared_size = (32u << 20) + 1}}),
       "Kavix 包的单个文件超过大小上限：library/METADATA.json"},
      {"directory with data", pack_of({{.name = "library/d/", .data = "abc", .deflate = false}}),
       "Kavix 包中的目录包含文件数据：library/d/"},
      {"too deep",
       pack_of({{.name = "library/" +
                         [] {
                           std::string s;
                           for (int i = 0; i < 32; ++i) s += "d/";
                           return s;
                         }() +
                         "f",
                 .data = "x"}}),
       "Kavix 包中的文件路径无效："},
      {"invalid UTF-8 under the UTF-8 flag", pack_of({{.name = "library/\xff\xfe.txt", .data = "x"}}),
       "不是有效的 Kavix 包"},
      {"truncated",
       [&] {
         auto b = pack_of({{.name = "library/a.txt", .data = "abc"}});
         b.resize(b.size() - 30);
         return b;
       }(),
       "不是有效的 Kavix 包"},
      {"no manifest", fixtures::build_raw_zip({metadata()}), "Kavix 包缺少 manifest.json"},
      {"wrong format",
       fixtures::build_raw_zip(
           {{.name = "manifest.json", .data = std::string(kGoodManifest).replace(11, 10, "other.pack")},
            metadata()}),
       "不是 Kavix 包：format=other.pack"},
      {"manifest size lie",
       fixtures::build_raw_zip(
           {{.name = "manifest.json", .data = std::string(kGoodManifest), .declared_size = 5}}),
       "Kavix 包的 manifest.json 大小与目录记录不符"},
      {"no metadata", fixtures::build_raw_zip({manifest()}), "Kavix 包缺少 library/metadata.json"},
      {"blank application version",
       fixtures::build_raw_zip(
           {manifest(),
            {.name = "library/metadata.json", .data = fixtures::LibraryBuilder::root_metadata_json(" ")}}),
       "Kavix 包中的 metadata.json 缺少 applicationVersion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::TempDir tmp;
    const fs::path pack = tmp.path() / "p.kavix";
    fixtures::write_file(pack, c.bytes);
    const fs::path dest = tmp.path() / "dest";
    auto r = import_pack_as_library(pack, dest);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(dir_names(dest), std::vector<std::string>{"p.library"});
      EXPECT_EQ(tree_files(dest / "p.library"),
                (std::map<std::string, std::string>{{"metadata.json", good_root_metadata()}}));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    EXPECT_TRUE(!fs::exists(dest) || fs::is_empty(dest));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
  }
}

TEST(PackImportHostile, NamesWithoutTheUtf8FlagAreCodePage437) {
  fixtures::TempDir tmp;
  const fs::path pack = tmp.path() / "cp.kavix";
  fixtures::write_file(pack, pack_of({{.name = "library/caf\x82.txt", .data = "x", .utf8_flag = false}}));
  auto r = import_pack_as_library(pack, tmp.path());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(fixtures::read_file(fs::path(r->path) / "café.txt"), "x");
}

}  // namespace
}  // namespace kavix::packs
