/*
 * Exercises export_pack_to_file and import_pack_as_library against a three-item library that SetUp
 * builds. Exported packs must rebuild the same file tree and honour id selection. A failed export
 * must leave no partial output, and links that leave the library must be refused. Imports pick a
 * free folder name next to existing ones and refuse entry names that some file systems reject.
 * manifest_of opens a written pack with ZipReader to inspect its manifest directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/file_error.hpp"
#include "library/scan.hpp"
#include "packs/pack_export.hpp"
#include "packs/pack_import.hpp"
#include "packs/pack_manifest.hpp"
#include "packs/zip_archive.hpp"
#include "packs_test_util.hpp"

namespace kavix::packs {
namespace {

using namespace kavix::packs_test;
using fixtures::item_id;
using fixtures::item_meta;

class PackRoundTrip : public ::testing::Test {
 protected:
  // Item 1 carries an unknown metadata key that must survive the trip. Item 2 holds a nested
  // binary file and an empty folder. Item 3 is marked deleted, so the trash view and the "all"
  // view differ.
  void SetUp() override {
    fixtures::LibraryBuilder lib(root());
    lib.tags(R"({"historyTags":["夜景"],"starredTags":[]})");
    auto a = item_meta(item_id(1), "夜景", "jpg");
    ASSERT_TRUE(a.set_extra("unknownKey", json::Value("kept")));
    lib.add_item(a);
    const auto b_dir = lib.add_item(item_meta(item_id(2), "b", "png"));
    // The four bytes include a NUL, so the content must not be handled as a C string anywhere
    // along the way.
    fixtures::write_file(b_dir / "sub" / "deep.bin", std::string("\0\1\2\3", 4));
    fs::create_directories(b_dir / "empty");
    auto c = item_meta(item_id(3), "trashed", "txt");
    c.isDeleted = true;
    lib.add_item(c);
  }

  fs::path root() const { return tmp.path() / "Lib.library"; }

  // A failed scan is recorded as a test failure; the state is moved out of the result, which is
  // not read again.
  library::LibraryState open() {
    auto scanned = library::scan_library(root(), {});
    EXPECT_TRUE(scanned) << scanned.error().display();
    return std::move(scanned->state);
  }

  PackManifest manifest_of(const fs::path& pack) {
    auto archive = ZipReader::open(UniqueFd(::open(pack.c_str(), O_RDONLY)));
    EXPECT_TRUE(archive);
    // find is dereferenced unchecked, so the pack must hold manifest.json; the entry is read with
    // a cap of 1 << 20 bytes.
    auto bytes = archive->read_entry(*archive->find("manifest.json"), 1 << 20);
    EXPECT_TRUE(bytes);
    auto m = read_pack_manifest(*bytes);
    EXPECT_TRUE(m);
    return *m;
  }

  fixtures::TempDir tmp;
};

TEST_F(PackRoundTrip, WholeLibraryComesBackByteForByte) {
  const auto state = open();
  const fs::path pack = tmp.path() / "out" / "Lib.kavix";
  // The folder "out" does not exist yet, so the export has to create it.
  auto exported = export_pack_to_file(state, pack, {.view = "all"}, true, std::nullopt);
  ASSERT_TRUE(exported) << exported.error().display();
  EXPECT_EQ(exported->itemCount, 3u);
  // bytes equals the size of the finished file, and the folder holding it contains only the pack,
  // so no temporary file is left beside it.
  EXPECT_EQ(exported->bytes, fs::file_size(pack));
  EXPECT_EQ(dir_names(pack.parent_path()), std::vector<std::string>{"Lib.kavix"});

  auto imported = import_pack_as_library(pack, tmp.path() / "dest");
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->path, (tmp.path() / "dest" / "Lib.library").string());
  EXPECT_EQ(imported->itemCount, 3u);
  EXPECT_EQ(imported->name, "Lib.library");
  // tree_files maps every regular file by relative path to its content, so this compares all
  // files, the trashed item and the nested binary included.
  EXPECT_EQ(tree_files(imported->path), tree_files(root()));
  EXPECT_NE(
      fixtures::read_file(fs::path(imported->path) / "images" / (item_id(1) + ".info") / "metadata.json")
          .find("unknownKey"),
      std::string::npos);
  // The empty sub-folder leaves no trace.
  EXPECT_FALSE(fs::exists(fs::path(imported->path) / "images" / (item_id(2) + ".info") / "empty"));
  // The imported folder opens as a library with the same items.
  auto reopened = library::scan_library(imported->path, {});
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_EQ(reopened->state.items.size(), 3u);
}

TEST_F(PackRoundTrip, IdsAloneSelectInTheirOrder) {
  const auto state = open();
  const fs::path pack = tmp.path() / "sel.kavix";
  // The list names item 3 twice and includes an id that no item has.
  const std::vector<std::string> ids{item_id(3), "missing", item_id(1), item_id(3)};
  // The view would select nothing, and item 3 is in the trash: ids still win.
  auto exported =
      export_pack_to_file(state, pack, {.query = std::string("zzz"), .view = "trash"}, false, ids);
  ASSERT_TRUE(exported) << exported.error().display();
  // Two items result: the unknown id is skipped and the repeat of item 3 is dropped. First-seen
  // order is kept, so the manifest lists item 3 before item 1.
  EXPECT_EQ(exported->itemCount, 2u);
  const auto m = manifest_of(pack);
  EXPECT_EQ(m.items, (std::vector<std::string>{item_id(3), item_id(1)}));
  ASSERT_TRUE(m.filters.is_object());
  // The manifest's filters record the request as given: all four ids, including the repeat and the
  // unknown one, plus the query.
  EXPECT_EQ(m.filters.as_object().find("ids")->as_array().size(), 4u);
  EXPECT_EQ(*m.filters.as_object().find("query"), json::Value("zzz"));

  auto imported = import_pack_as_library(pack, tmp.path() / "dest");
  ASSERT_TRUE(imported) << imported.error().display();
  // dir_names sorts, so this order says nothing about pack order; it shows that exactly the two
  // chosen items were unpacked.
  EXPECT_EQ(dir_names(fs::path(imported->path) / "images"),
            (std::vector<std::string>{item_id(1) + ".info", item_id(3) + ".info"}));
  for (const auto& id : {item_id(1), item_id(3)}) {
    EXPECT_EQ(tree_files(fs::path(imported->path) / "images" / (id + ".info")),
              tree_files(root() / "images" / (id + ".info")));
  }
}

TEST_F(PackRoundTrip, NothingSelectedWritesNothing) {
  const auto state = open();
  const fs::path pack = tmp.path() / "none" / "x.kavix";
  // An empty id list and a list of only unknown ids both select nothing.
  for (const auto& ids : {std::optional<std::vector<std::string>>(std::vector<std::string>{}),
                          std::optional<std::vector<std::string>>(std::vector<std::string>{"nope"})}) {
    auto r = export_pack_to_file(state, pack, {}, false, ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kNothingToExport);
  }
  // The refusal comes before any writing, so even the output's parent folder is never created.
  EXPECT_FALSE(fs::exists(pack.parent_path()));
}

TEST_F(PackRoundTrip, FailedExportKeepsTheOldOutputAndLeavesNoTemporary) {
  const auto state = open();
  const fs::path pack = tmp.path() / "keep.kavix";
  fixtures::write_file(pack, "old pack");
  // Both root records turn unusable after the open: the export fails after
  // its temporary file exists.
  fixtures::write_file(root() / "metadata.json", "{broken");
  // The state was scanned before the root metadata was broken, so the export only meets the damage
  // while reading the library.
  auto r = export_pack_to_file(state, pack, {.view = "all"}, true, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(fixtures::read_file(pack), "old pack");
  // Only the library and the untouched old pack remain; dir_names sorts, hence this order.
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"Lib.library", "keep.kavix"}));
}

TEST_F(PackRoundTrip, ExportRefusesALinkOutOfTheLibrary) {
  const fs::path outside = tmp.path() / "outside.txt";
  fixtures::write_file(outside, "secret");
  // The link sits inside item 1's folder but points to a file outside the library root.
  fs::create_symlink(outside, root() / "images" / (item_id(1) + ".info") / "leak.txt");
  const auto state = open();
  const fs::path pack = tmp.path() / "out" / "x.kavix";
  auto r = export_pack_to_file(state, pack, {.view = "all"}, true, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("链接指向素材库之外"), std::string::npos) << r.error().display();
  // The refusal leaves not even the output folder behind.
  EXPECT_FALSE(fs::exists(pack.parent_path()));
}

// Export carries every file under its name as it stands; a pack holding a
// name that other systems refuse, or two paths that differ only in letter
// case, is then refused at import and leaves nothing.
TEST_F(PackRoundTrip, NamesOtherSystemsRefuseExportAndAreRefusedAtImport) {
  // Pack entry names use "/" and begin with library/images/<id>.info/, which is the path the error
  // messages quote.
  const std::string prefix = "library/images/" + item_id(2) + ".info/";
  struct Case {
    std::vector<std::string> files;  // below the item folder
    std::string error;
  };
  const Case cases[] = {
      {{"odd?name.txt"}, "Kavix 包中的文件路径无效：" + prefix + "odd?name.txt"},
      {{"con"}, "Kavix 包中的文件路径无效：" + prefix + "con"},
      {{"ends with dot."}, "Kavix 包中的文件路径无效：" + prefix + "ends with dot."},
      {{"back\\slash.txt"}, "Kavix 包中的文件路径无效：" + prefix + "back\\slash.txt"},
      {{"IMG.PNG", "img.png"}, "无法解压 " + prefix + "img.png，请检查是否存在重复路径或目录冲突"},
      {{"Dir/x", "dir/y"}, "无法解压 " + prefix + "dir/y，请检查是否存在重复路径或目录冲突"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.front());
    // Each case gets its own scratch folder for the pack and the destination. The library is wiped
    // and rebuilt by calling SetUp again, so one case's files never reach the next.
    fixtures::TempDir scratch;
    fs::remove_all(root());
    SetUp();
    for (const auto& f : c.files)
      fixtures::write_file(root() / "images" / (item_id(2) + ".info") / f, "bytes of " + f);
    const auto state = open();
    const fs::path pack = scratch.path() / "odd.kavix";
    auto exported = export_pack_to_file(state, pack, {.view = "all"}, true, std::nullopt);
    // Export succeeds in every case, because it does not judge names.
    ASSERT_TRUE(exported) << exported.error().display();

    auto archive = ZipReader::open(UniqueFd(::open(pack.c_str(), O_RDONLY)));
    ASSERT_TRUE(archive) << archive.error().display();
    for (const auto& f : c.files) {
      const auto index = archive->find(prefix + f);
      ASSERT_TRUE(index) << f;
      auto bytes = archive->read_entry(*index, 1 << 20);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, "bytes of " + f);
    }

    const fs::path dest = scratch.path() / "dest";
    auto imported = import_pack_as_library(pack, dest);
    ASSERT_FALSE(imported);
    // For the letter-case pairs, the message names the second, lower-case entry, the one that
    // collides with what was unpacked before it.
    EXPECT_TRUE(imported.error().display().starts_with(c.error)) << imported.error().display();
    // fs::is_empty throws on a missing path, so dest must exist after the failed import, and it
    // must hold nothing.
    EXPECT_TRUE(fs::is_empty(dest));
  }
}

TEST_F(PackRoundTrip, LinkInsideTheLibraryIsFollowed) {
  const fs::path item_dir = root() / "images" / (item_id(1) + ".info");
  fixtures::write_file(root() / "shared" / "s.txt", "shared bytes");
  // The link points to a folder inside the library root, so export follows it and stores its files
  // under the link's name.
  fs::create_directory_symlink(root() / "shared", item_dir / "linked");
  const auto state = open();
  const fs::path pack = tmp.path() / "l.kavix";
  auto r = export_pack_to_file(state, pack, {}, false, std::vector<std::string>{item_id(1)});
  ASSERT_TRUE(r) << r.error().display();
  auto imported = import_pack_as_library(pack, tmp.path() / "dest");
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(
      fixtures::read_file(fs::path(imported->path) / "images" / (item_id(1) + ".info") / "linked" / "s.txt"),
      "shared bytes");
}

TEST_F(PackRoundTrip, ImportsTakeTheNextFreeNameAndNeverReplace) {
  const auto state = open();
  const fs::path pack = tmp.path() / " Lib .kavix";
  ASSERT_TRUE(export_pack_to_file(state, pack, {}, false, std::vector<std::string>{item_id(1)}));
  const fs::path dest = tmp.path() / "dest";
  // A folder named Lib-2.library, holding a file of its own, already sits in the destination.
  fixtures::write_file(dest / "Lib-2.library" / "mine.txt", "not yours");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto r = import_pack_as_library(pack, dest);
    ASSERT_TRUE(r) << r.error().display();
    names.push_back(fs::path(r->path).filename().string());
  }
  // The first import takes the plain name and the second skips the occupied Lib-2 for Lib-3. The
  // third lands in Lib-4, and Lib-2 keeps only its own file.
  EXPECT_EQ(names, (std::vector<std::string>{"Lib.library", "Lib-3.library", "Lib-4.library"}));
  EXPECT_EQ(tree_files(dest / "Lib-2.library"),
            (std::map<std::string, std::string>{{"mine.txt", "not yours"}}));
}

TEST_F(PackRoundTrip, PackFromAnotherToolImports) {
  // Python's zipfile writes its own headers (no Unix link bits, its own
  // directory entries); the import must not depend on ours.
  const fs::path pack = tmp.path() / "Other.kavix";
  const fs::path script = tmp.path() / "make.py";
  fixtures::write_file(script,
                       "import sys, os, zipfile\n"
                       "root, out, manifest = sys.argv[1], sys.argv[2], sys.argv[3]\n"
                       "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "    z.writestr('manifest.json', open(manifest).read())\n"
                       "    for d, dirs, files in os.walk(root):\n"
                       "        rel = os.path.relpath(d, root)\n"
                       "        if rel != '.': z.writestr('library/' + rel + '/', '')\n"
                       "        for f in files:\n"
                       "            p = os.path.join(d, f)\n"
                       "            z.write(p, 'library/' + os.path.relpath(p, root))\n");
  // kGoodManifest lists no items and a count of zero, yet the import brings back the whole tree,
  // so it unpacks what the archive holds rather than what the manifest lists.
  fixtures::write_file(tmp.path() / "manifest.json", std::string(kGoodManifest));
  const std::string cmd = "python3 " + script.string() + " " + root().string() + " " + pack.string() + " " +
                          (tmp.path() / "manifest.json").string();
  // The command needs python3; a non-zero status fails the test before any import.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = import_pack_as_library(pack, tmp.path() / "dest");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(tree_files(r->path), tree_files(root()));
}

}  // namespace
}  // namespace kavix::packs
