/*
 * These tests check that importing a Kavix pack, which is a ZIP archive, refuses crafted archives
 * with a set message prefix and leaves the destination empty. The crafted archives cover bad entry
 * paths, links, duplicates and case twins, local records that disagree with or overlap the central
 * directory, size lies, expansion and size limits, the entry count, free space, and manifest or
 * metadata faults. Each pack is built by fixtures::build_raw_zip from RawZipEntry values, whose
 * fields can make headers disagree with the stored data. manifest() and metadata() supply the two
 * records a pack needs to be accepted. Each case writes its bytes into a fresh temporary folder
 * and calls import_pack_as_library. Further tests check which entry's failure is reported, the
 * exact entry-count limit, and that names without the UTF-8 flag are read as code page 437.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "packs/pack_import.hpp"
#include "packs_test_util.hpp"

namespace kavix::packs {
namespace {

using namespace kavix::packs_test;
using fixtures::RawZipEntry;

RawZipEntry manifest() { return {.name = "manifest.json", .data = std::string(kGoodManifest)}; }
RawZipEntry metadata() { return {.name = "library/metadata.json", .data = good_root_metadata()}; }

// The manifest and root metadata always come first, so any failure comes from the entries in rest.
std::string pack_of(std::vector<RawZipEntry> rest) {
  std::vector<RawZipEntry> all{manifest(), metadata()};
  for (auto& e : rest) all.push_back(std::move(e));
  return fixtures::build_raw_zip(all);
}

// A stored entry whose data is itself a whole local record of a second
// entry, which the central directory also lists: both headers agree with
// their records, but the second's data lies inside the first's.
std::string overlapping_pack() {
  // The inner entry is 4096 zero bytes.
  const RawZipEntry inner{.name = "library/inner.bin", .data = std::string(4096, '\0')};
  const std::string alone = fixtures::build_raw_zip({inner});
  // Everything before the first central-directory signature is the inner entry's complete local
  // header and data.
  const std::string inner_record = alone.substr(0, alone.find("PK\x01\x02"));
  // The outer entry is stored, not deflated, so the inner record appears byte for byte inside its
  // data.
  const RawZipEntry outer{.name = "library/outer.bin", .data = inner_record, .deflate = false};
  RawZipEntry shadow = inner;
  // A ZIP local header is 30 bytes before its name. With outer at offset 0, its data, and so the
  // copied inner record, starts at 30 plus the name length, provided the header has no extra
  // field.
  shadow.local_offset = 30 + outer.name.size();
  return fixtures::build_raw_zip({outer, manifest(), metadata(), shadow});
}

TEST(PackImportHostile, RefusedWithItsMessageAndNothingLeft) {
  // 32 MiB of zeros, which compresses very well and is used for the bomb and shared-record cases.
  const std::string zeros(32u << 20, '\0');  // deflates to a few tens of kilobytes
  struct Case {
    std::string label;
    std::string bytes;
    std::string error;
  };
  // An empty error means the import must succeed. The "absolute" entry lies outside library/ and
  // is skipped, not refused.
  const Case cases[] = {
      {"zip slip", pack_of({{.name = "library/images/../../evil.txt", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/../../evil.txt"},
      {"absolute below library", pack_of({{.name = "library//etc/passwd", .data = "x"}}),
       "Kavix 包中的文件路径无效：library//etc/passwd"},
      {"absolute", pack_of({{.name = "/library/x.txt", .data = "x"}}), ""},  // outside library/: skipped
      {"backslash", pack_of({{.name = "library/images\\..\\x.txt", .data = "x"}}),
       "Kavix 包中的文件路径无效："},
      {"dot piece", pack_of({{.name = "library/images/./x.txt", .data = "x"}}), "Kavix 包中的文件路径无效："},
      {"drive letter", pack_of({{.name = "library/C:/x.txt", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/C:/x.txt"},
      {"device name", pack_of({{.name = "library/images/x.info/con", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/x.info/con"},
      {"device name with an extension", pack_of({{.name = "library/images/COM1.info/x.jpg", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/COM1.info/x.jpg"},
      {"trailing dot", pack_of({{.name = "library/images/x.info/photo.", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/x.info/photo."},
      {"trailing space", pack_of({{.name = "library/images/a /b", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/a /b"},
      {"forbidden character", pack_of({{.name = "library/images/x.info/odd?name.txt", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/x.info/odd?name.txt"},
      {"control character", pack_of({{.name = "library/images/x.info/tab\tname", .data = "x"}}),
       "Kavix 包中的文件路径无效：library/images/x.info/tab\tname"},
      {"NUL in a name", pack_of({{.name = std::string("library/images/a\0b", 18), .data = "x"}}),
       "不是有效的 Kavix 包: ZIP 条目名称无效"},
      {"link entry", pack_of({{.name = "library/images/l", .data = "/etc/passwd", .unix_mode = 0120777}}),
       "Kavix 包中的文件路径无效：library/images/l"},
      {"duplicate", pack_of({{.name = "library/a.txt", .data = "1"}, {.name = "library/a.txt", .data = "2"}}),
       "Kavix 包含有重复的归档路径"},
      {"case twin",
       pack_of({{.name = "library/images/A/x", .data = "1"}, {.name = "library/images/a/y", .data = "2"}}),
       "无法解压 library/images/a/y，请检查是否存在重复路径或目录冲突"},
      {"file case twin",
       pack_of({{.name = "library/images/x.info/IMG.PNG", .data = "1"},
                {.name = "library/images/x.info/img.png", .data = "2"}}),
       "无法解压 library/images/x.info/img.png，请检查是否存在重复路径或目录冲突"},
      {"folder entry case twin", pack_of({{.name = "library/images/X.info/"}, {.name = "library/images/x.info/"}}),
       "无法解压 library/images/x.info/，请检查是否存在重复路径或目录冲突"},
      // A file where an earlier entry made a folder, and the reverse.
      {"file over a folder",
       pack_of({{.name = "library/images/x.info/"}, {.name = "library/images/x.info", .data = "1"}}),
       "无法解压 library/images/x.info，请检查是否存在重复路径或目录冲突: File exists"},
      {"folder below a file",
       pack_of({{.name = "library/images/x.info", .data = "1"}, {.name = "library/images/x.info/a", .data = "2"}}),
       "Not a directory"},
      // Four records naming one local record of zeros: each would inflate it again.
      {"records sharing one local record",
       pack_of({{.name = "library/z0.bin", .data = zeros},
                {.name = "library/z1.bin", .local_of = 2},
                {.name = "library/z2.bin", .local_of = 2},
                {.name = "library/z3.bin", .local_of = 2}}),
       "不是有效的 Kavix 包: ZIP 条目与其本地文件头不符：library/z1.bin"},
      {"local name differs", pack_of({{.name = "library/a.txt", .data = "x", .local_name = "library/b.txt"}}),
       "不是有效的 Kavix 包: ZIP 条目与其本地文件头不符：library/a.txt"},
      {"data inside another entry's data", overlapping_pack(),
       "不是有效的 Kavix 包: ZIP 条目的数据区相互重叠"},
      {"declared far beyond the pack's size",
       pack_of({{.name = "library/a.bin", .data = "x", .declared_size = 64u << 20}}),
       "Kavix 包的解压总大小超过包文件大小的 1100 倍"},
      {"size lie", pack_of({{.name = "library/a.bin", .data = std::string(5000, 'z'), .declared_size = 10}}),
       "Kavix 包中的文件大小与目录记录不符："},
      {"bomb", pack_of({{.name = "library/bomb.bin", .data = zeros, .declared_size = 1000}}),
       "Kavix 包中的文件大小与目录记录不符："},
      {"one file over 64 GiB",
       pack_of({{.name = "library/images/x.info/big.bin", .data = "x", .declared_size = (64ull << 30) + 1}}),
       "Kavix 包的单个文件超过大小上限：library/images/x.info/big.bin"},
      // At the limits of the format the expansion bound still holds.
      {"one file of 64 GiB",
       pack_of({{.name = "library/images/x.info/big.bin", .data = "x", .declared_size = 64ull << 30}}),
       "Kavix 包的解压总大小超过包文件大小的"},
      {"an item's metadata.json is no root record",
       pack_of(
           {{.name = "library/images/x.info/metadata.json", .data = "{}", .declared_size = (32u << 20) + 1}}),
       "Kavix 包的解压总大小超过包文件大小的"},
      // Each declares 64 GiB and holds one byte: the first one's lie decides
      // before the sum passes 1 TiB, as it would while being written.
      {"over 1 TiB in all", pack_of([] {
         std::vector<RawZipEntry> big;
         // There are 17 entries of 64 GiB each, 1088 GiB in all, which is more than 1 TiB (1024
         // GiB). Yet each holds one byte, so the first entry's size lie fails before the sum
         // matters.
         for (int i = 0; i < 17; ++i)
           big.push_back(
               {.name = "library/b" + std::to_string(i), .data = "x", .declared_size = 64ull << 30});
         return big;
       }()),
       "Kavix 包中的文件大小与目录记录不符："},
      {"newer format version",
       fixtures::build_raw_zip(
           {{.name = "manifest.json",
             .data = std::string(kGoodManifest)
                         .replace(kGoodManifest.find("\"formatVersion\":1"), 17, "\"formatVersion\":2")},
            metadata()}),
       "Kavix 包版本过新：2 > 1"},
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
                           // The path has 32 "d/" pieces below library/, one folder level for
                           // each.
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
         // Cutting 30 bytes removes the 22-byte end-of-central-directory record and part of the
         // central directory before it.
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
    // Each case gets its own temporary folder, so nothing left over from one case can affect the
    // next.
    fixtures::TempDir tmp;
    const fs::path pack = tmp.path() / "p.kavix";
    fixtures::write_file(pack, c.bytes);
    const fs::path dest = tmp.path() / "dest";
    auto r = import_pack_as_library(pack, dest);
    // The pack holds only the manifest and root metadata here, so the library is named after the
    // pack's stem and contains just metadata.json.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(dir_names(dest), std::vector<std::string>{"p.library"});
      EXPECT_EQ(tree_files(dest / "p.library"),
                (std::map<std::string, std::string>{{"metadata.json", good_root_metadata()}}));
      continue;
    }
    ASSERT_FALSE(r);
    // The check is a prefix match because many messages go on with a path or a system error text.
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    // The destination may be absent or empty, but nothing may remain in it. The evil.txt check
    // confirms that the zip-slip entry wrote nothing above the destination.
    EXPECT_TRUE(!fs::exists(dest) || fs::is_empty(dest));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
  }
}

// The entries are checked before anything is written, yet the first failing
// entry in archive order decides the message, as when each is checked while
// it is written: an earlier file whose data lies or is damaged comes first.
TEST(PackImportHostile, FirstFailingEntryInArchiveOrderDecides) {
  // This entry holds 5000 bytes but declares a size of 10.
  const RawZipEntry lie{
      .name = "library/images/x.info/lie.bin", .data = std::string(5000, 'z'), .declared_size = 10};
  const RawZipEntry bad_path{.name = "library/images/x.info/x\\y.txt", .data = "x"};
  const RawZipEntry honest{.name = "library/images/x.info/a.bin", .data = "honest"};
  const RawZipEntry file_a{.name = "library/images/a", .data = "1"};
  const RawZipEntry below_a{.name = "library/images/a/b", .data = "2"};
  const RawZipEntry too_big{
      .name = "library/images/x.info/big.bin", .data = "x", .declared_size = (64ull << 30) + 1};
  // A stored entry whose bytes were changed after its checksum was written.
  const std::string damaged = [&] {
    // The entry is stored, not deflated, so MARKER-DATA appears literally in the pack bytes.
    std::string bytes =
        pack_of({{.name = "library/images/x.info/d.bin", .data = "MARKER-DATA", .deflate = false}, bad_path});
    // One byte of the data changes after its CRC was written, so the CRC check fails before the
    // bad path that follows.
    bytes.replace(bytes.find("MARKER-DATA"), 11, "MARKER-DATX");
    return bytes;
  }();
  struct Case {
    std::string label;
    std::string bytes;
    std::string error;
  };
  // In every case the expected message belongs to the earliest failing entry in the archive,
  // whatever kind of failure comes later.
  const Case cases[] = {
      {"a size lie before a bad path", pack_of({lie, bad_path}), "Kavix 包中的文件大小与目录记录不符："},
      {"a bad path before a size lie", pack_of({bad_path, lie}),
       "Kavix 包中的文件路径无效：library/images/x.info/x\\y.txt"},
      {"damaged data before a bad path", damaged, "CRC error"},
      {"a size lie before a file over its limit", pack_of({lie, too_big}),
       "Kavix 包中的文件大小与目录记录不符："},
      {"a size lie before a folder below a file", pack_of({lie, file_a, below_a}),
       "Kavix 包中的文件大小与目录记录不符："},
      {"a folder below a file before a bad path", pack_of({file_a, below_a, bad_path}), "Not a directory"},
      {"honest data before a bad path", pack_of({honest, bad_path}),
       "Kavix 包中的文件路径无效：library/images/x.info/x\\y.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::TempDir tmp;
    const fs::path pack = tmp.path() / "p.kavix";
    fixtures::write_file(pack, c.bytes);
    const fs::path dest = tmp.path() / "dest";
    auto r = import_pack_as_library(pack, dest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    EXPECT_TRUE(!fs::exists(dest) || fs::is_empty(dest));
  }
  // The lie is named by the file's place in the staging folder.
  fixtures::TempDir tmp;
  fixtures::write_file(tmp.path() / "p.kavix", pack_of({lie, bad_path}));
  auto r = import_pack_as_library(tmp.path() / "p.kavix", tmp.path() / "dest");
  ASSERT_FALSE(r);
  const std::string shown = r.error().display();
  // fs::canonical needs dest to exist after the failed import. The staging folder inside it is
  // ".kavix-import-" followed by a 36-character suffix.
  const std::string prefix = "Kavix 包中的文件大小与目录记录不符：" +
                             fs::canonical(tmp.path() / "dest").string() + "/.kavix-import-";
  ASSERT_TRUE(shown.starts_with(prefix)) << shown;
  EXPECT_TRUE(is_import_staging_name(".kavix-import-" + shown.substr(prefix.size(), 36))) << shown;
  // library/ maps to the staging folder itself, so library/images/x.info/lie.bin is named as
  // /images/x.info/lie.bin below it.
  EXPECT_EQ(shown.substr(prefix.size() + 36), "/images/x.info/lie.bin");
}

TEST(PackImportLimits, EntryCount) {
  // Entries outside "library/" count but are not unpacked, so a pack at the
  // limit imports quickly.
  auto pack_with = [](size_t count) {
    // The count includes the manifest and metadata. The remaining entries are empty stored files
    // named "x/<i>", outside library/.
    std::vector<RawZipEntry> entries{manifest(), metadata()};
    entries.reserve(count);
    for (size_t i = entries.size(); i < count; ++i)
      entries.push_back({.name = "x/" + std::to_string(i), .deflate = false});
    return fixtures::build_raw_zip(entries);
  };
  fixtures::TempDir tmp;
  const fs::path pack = tmp.path() / "many.kavix";
  // 600,000 entries in total are accepted and 600,001 are refused, so the limit is exactly
  // 600,000.
  fixtures::write_file(pack, pack_with(600'000));
  auto ok = import_pack_as_library(pack, tmp.path() / "dest");
  ASSERT_TRUE(ok) << ok.error().display();
  // ok->path is the imported library folder, and only metadata.json was unpacked into it.
  EXPECT_EQ(dir_names(ok->path), std::vector<std::string>{"metadata.json"});

  fixtures::write_file(pack, pack_with(600'001));
  auto refused = import_pack_as_library(pack, tmp.path() / "dest2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Kavix 包的文件条目数超过上限");
}

// A pack honest in every other way whose files need more room than the
// target has is refused before anything is written. The pack file is sparse:
// its stored entries are holes and cost no disk.
TEST(PackImportLimits, MoreThanTheFreeSpaceIsRefusedFirst) {
  fixtures::TempDir tmp;
  struct statvfs st {};
  ASSERT_EQ(::statvfs(tmp.path().c_str(), &st), 0);
  // f_bavail counts the blocks available to an unprivileged user, and f_frsize is the size of each
  // block.
  const uint64_t free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  constexpr uint64_t kPiece = uint64_t{60} << 30;
  // This uses one more 60 GiB piece than the free space holds, so the total needs more room than
  // there is. Each piece stays under the 64 GiB per-file limit.
  const uint64_t pieces = free_bytes / kPiece + 1;
  // Above 1 TiB in all, the total-size limit rather than the free-space check would refuse the
  // pack.
  if (pieces * kPiece > (uint64_t{1} << 40)) GTEST_SKIP() << "more than 1 TiB free here";
  std::vector<RawZipEntry> entries{manifest(), metadata()};
  for (uint64_t i = 0; i < pieces; ++i)
    entries.push_back(
        {.name = "library/images/x.info/part" + std::to_string(i), .deflate = false, .hole = kPiece});
  const fs::path pack = tmp.path() / "huge.kavix";
  fixtures::write_raw_zip(pack, entries);
  auto r = import_pack_as_library(pack, tmp.path() / "dest");
  ASSERT_FALSE(r);
  // The space needed is every piece plus the size of the root metadata.
  EXPECT_TRUE(r.error().display().starts_with("目标磁盘空间不足，无法导入 Kavix 包: 需要 " +
                                              std::to_string(pieces * kPiece + good_root_metadata().size()) +
                                              " 字节，可用 "))
      << r.error().display();
  EXPECT_TRUE(fs::is_empty(tmp.path() / "dest"));
}

TEST(PackImportHostile, NamesWithoutTheUtf8FlagAreCodePage437) {
  fixtures::TempDir tmp;
  const fs::path pack = tmp.path() / "cp.kavix";
  // Byte 0x82 is é in code page 437, so the entry must unpack as café.txt.
  fixtures::write_file(pack, pack_of({{.name = "library/caf\x82.txt", .data = "x", .utf8_flag = false}}));
  // Here the temporary folder itself is the destination, and r->path is the library created inside
  // it.
  auto r = import_pack_as_library(pack, tmp.path());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(fixtures::read_file(fs::path(r->path) / "café.txt"), "x");
}

}  // namespace
}  // namespace kavix::packs
