/*
 * Exercises the library scanner against real folders built by LibraryBuilder in a TempDir: which
 * item folders are taken, which file becomes an item's main file, the id and size filled in
 * memory, the root metadata with its backup fallback, whole scans that reuse stamped records from
 * an earlier scan, and the per-folder stamp and its race. Each test builds the tree on disk, calls
 * scan_library, scan_library_items, read_item_metadata, read_root_metadata or load_item_parallel,
 * and checks the returned state together with the log lines captured from stderr. Log output is
 * compared as sorted lines, so the order in which folders were visited never matters.
 */
#include "library/scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/library_builder.hpp"
#include "library/path_hash.hpp"

namespace kavix::library {
namespace {

namespace fs = std::filesystem;
using fixtures::item_id;
using fixtures::item_meta;
using fixtures::LibraryBuilder;
using fixtures::TempDir;
using fixtures::write_file;

// Splits captured text at newlines and sorts the lines, so two logs compare equal whatever order
// the scan wrote them in; a trailing newline adds no empty last line because getline stops at the
// end of input.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// Collects the ids of all items into a set, so comparisons ignore item order.
std::set<std::string> ids_of(const LibraryState& state) {
  std::set<std::string> out;
  for (const auto& item : state.items) out.insert(item->meta.id);
  return out;
}

// Linear search that returns the raw pointer held by the item's shared_ptr, or nullptr when no
// item has the id; the pointer stays valid only while the state owning the item lives, and
// comparing two of them tells whether two states share one record.
const ItemRecord* find_item(const LibraryState& state, std::string_view id) {
  for (const auto& item : state.items) {
    if (item->meta.id == id) return item.get();
  }
  return nullptr;
}

// ---- item folder names

TEST(ScanFolderNames, TakesValidNamesAndLogsOnlyWrongLengths) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  // A 36-character name, taken like the 12-digit item_id names from the fixture.
  const std::string id36 = "0123456789abcdef0123456789abcdef0123";
  const std::string id12 = "K00000000009";
  // Thirteen bytes but only five characters; it is taken while cjk13, thirteen characters but 39
  // bytes, is logged as a wrong length, so the length check counts bytes.
  const std::string mixed13 = "\xe5\x9b\xbe\xe5\x9b\xbe\xe5\x9b\xbe\xe5\x9b\xbe" "a";  // 4 CJK + 1 = 13 bytes
  std::string cjk13;                                                                 // 13 characters, 39 bytes
  for (int i = 0; i < 13; ++i) cjk13 += "\xe5\x9b\xbe";

  lib.add_item(item_meta(item_id(1)));
  lib.add_item(item_meta(id36));
  // The item's id comes from its metadata, so the expected set holds "mixed" rather than the
  // folder name.
  lib.add_item_in(mixed13 + ".info", item_meta("mixed"));
  lib.add_item_in(id12 + ".info", item_meta("short"));
  lib.add_item_in(cjk13 + ".info", item_meta("cjk13"));
  // An upper-case ending is not an item folder; it is skipped without a log line, as the two
  // expected lines show.
  lib.add_item_in(item_id(2) + ".INFO", item_meta("upper"));
  // A name that is not valid UTF-8 is skipped silently as well.
  lib.add_item_in("K0000000000\xff" "3.info", item_meta("not-utf8"));  // 18 bytes, invalid UTF-8
  // A regular file with an item folder's name is skipped silently, unlike the folder link below.
  write_file(lib.images() / (item_id(4) + ".info"), "a file, not a folder");
  // A link to an item folder elsewhere counts as a folder; a dangling one does not.
  const fs::path outside = tmp.path() / "elsewhere" / "target";
  write_file(outside / "metadata.json", fixtures::item_meta_json(item_meta("linked")));
  fs::create_directory_symlink(outside, lib.images() / (item_id(5) + ".info"));
  fs::create_directory_symlink(tmp.path() / "missing", lib.images() / (item_id(6) + ".info"));

  ::testing::internal::CaptureStderr();
  // The null second argument gives a plain scan, which takes no stamps.
  auto outcome = scan_library_items(lib.root(), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  // Only these four pass; the short, the 39-byte, the upper-case, the non-UTF-8, the plain file
  // and the dangling link are all dropped.
  EXPECT_EQ(ids_of(outcome->state), (std::set<std::string>{item_id(1), id36, "mixed", "linked"}));
  EXPECT_EQ(lines_of(err), lines_of("[kavix] 跳过 ID 长度异常的目录 " + id12 + ".info\n" +
                                    "[kavix] 跳过 ID 长度异常的目录 " + cjk13 + ".info\n"));
}

// ---- main file and in-memory fill-ins

struct MainFileCase {
  // Names the instantiated test through the lambda passed to INSTANTIATE_TEST_SUITE_P, so each
  // label must be a valid test name.
  const char* label;
  std::string name;
  std::string ext;
  std::vector<std::string> files;
  // The file name expected as main file inside the item folder, or nullopt when no file may be
  // chosen.
  std::optional<std::string> expected;
};

class MainFile : public ::testing::TestWithParam<MainFileCase> {};

// Writes metadata with the case's name and extension, then each listed file with content "x", and
// reads the folder alone with no scan around it.
TEST_P(MainFile, ChoosesByNameThenExtensionThenAnyFile) {
  const MainFileCase& c = GetParam();
  TempDir tmp;
  const fs::path dir = tmp.path() / (item_id(1) + ".info");
  write_file(dir / "metadata.json", fixtures::item_meta_json(item_meta(item_id(1), c.name, c.ext)));
  for (const auto& f : c.files) write_file(dir / f, "x");

  auto record = read_item_metadata(dir.native());
  ASSERT_TRUE(record.has_value()) << record.error().display();
  if (c.expected) {
    ASSERT_TRUE(record->filePath.has_value());
    EXPECT_EQ(*record->filePath, (dir / *c.expected).native());
  } else {
    // gtest evaluates the streamed message only when the expectation fails, and then filePath does
    // hold a value, so dereferencing it here is only done in that case.
    EXPECT_FALSE(record->filePath.has_value()) << *record->filePath;
  }
}

// Priority shown by the cases: "<name>.<ext>" with the extension compared without case, then a
// file with the item's extension, then any file; "_thumbnail" stems in any case, metadata.json in
// any case and ".kavix-tmp" leftovers are never candidates. Only the last extension is split off,
// so "photo.tar"+"gz" matches exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainFile,
    ::testing::Values(
        MainFileCase{"exact_match_ignores_ext_case", "photo", "jpg", {"photo.JPG", "photo_thumbnail.png"}, "photo.JPG"},
        MainFileCase{"exact_match_wins_over_other_candidates", "a", "png", {"b.png", "a.png", "c.txt"}, "a.png"},
        MainFileCase{"name_compared_byte_for_byte", "Photo", "png", {"photo.png"}, "photo.png"},
        MainFileCase{"first_with_extension", "a", "png", {"b.png", "c.txt"}, "b.png"},
        MainFileCase{"any_file_as_fallback", "a", "png", {"c.txt"}, "c.txt"},
        MainFileCase{"thumbnails_and_metadata_only", "a", "png", {"x_THUMBNAIL.jpg", "METADATA.JSON"}, std::nullopt},
        MainFileCase{"thumbnail_without_extension", "a", "png", {"a_thumbnail"}, std::nullopt},
        MainFileCase{"last_extension_only", "photo.tar", "gz", {"photo.tar.gz"}, "photo.tar.gz"},
        // A stem that is not text is not taken for a thumbnail.
        MainFileCase{"non_utf8_stem_not_a_thumbnail", "a", "png", {"\xff_thumbnail.jpg"}, "\xff_thumbnail.jpg"},
        MainFileCase{"interrupted_write_leftover", "a", "png", {"metadata.0b1c-uuid.kavix-tmp"}, std::nullopt},
        MainFileCase{"no_files", "a", "png", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// Candidates are taken by what a path read follows to: a link to a file counts, a folder with the
// exact name and a dangling link do not.
TEST(MainFile, CountsLinksToFilesButNotFoldersOrDanglingLinks) {
  TempDir tmp;
  const fs::path dir = tmp.path() / (item_id(1) + ".info");
  write_file(dir / "metadata.json", fixtures::item_meta_json(item_meta(item_id(1), "a", "png")));
  fs::create_directories(dir / "a.png");  // a folder with the exact name is no file
  fs::create_symlink(tmp.path() / "gone.png", dir / "dangling.png");
  write_file(tmp.path() / "real.bin", "12345");
  // The link's own name has the item's extension, so it is chosen as the first file with that
  // extension.
  fs::create_symlink(tmp.path() / "real.bin", dir / "linked.png");

  auto record = read_item_metadata(dir.native());
  ASSERT_TRUE(record.has_value()) << record.error().display();
  ASSERT_TRUE(record->filePath.has_value());
  EXPECT_EQ(*record->filePath, (dir / "linked.png").native());
  EXPECT_EQ(record->meta.size, 5u);  // the link's target length
}

// An empty id in metadata.json is filled from the folder name and a zero size from the main file,
// but only in the returned record; reading one folder takes no stamp.
TEST(ReadItemMetadata, FillsIdAndSizeInMemoryOnly) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  auto meta = item_meta("", "photo", "png");
  // The options give the main file's content, here 1234 bytes, which becomes the size.
  const fs::path dir = lib.add_item_in(item_id(7) + ".info", meta, {.main = std::string(1234, 'p')});
  const std::string on_disk = fixtures::read_file(dir / "metadata.json");

  auto record = read_item_metadata(dir.native());
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->meta.id, item_id(7));
  EXPECT_EQ(record->meta.size, 1234u);
  EXPECT_EQ(record->infoDir, dir.native());
  EXPECT_FALSE(record->stamp.has_value());
  // The file is byte-for-byte what it was before the read, so the fill-ins never reach the disk.
  EXPECT_EQ(fixtures::read_file(dir / "metadata.json"), on_disk);

  // A stored size stays; without a main file a size of 0 stays 0.
  auto sized = item_meta(item_id(8), "photo", "png");
  // A nonzero stored size wins over the 10-byte main file.
  sized.size = 99;
  const fs::path sized_dir = lib.add_item(sized, {.main = std::string(10, 'p')});
  // No main file and no thumbnail: the size has nothing to be taken from and stays 0.
  const fs::path bare_dir = lib.add_item(item_meta(item_id(9)), {.main = std::nullopt, .thumbnail = false});
  EXPECT_EQ(read_item_metadata(sized_dir.native())->meta.size, 99u);
  EXPECT_EQ(read_item_metadata(bare_dir.native())->meta.size, 0u);
}

// The folder name is not valid UTF-8, so the id cannot come from it; the read still succeeds with
// an empty id.
TEST(ReadItemMetadata, EmptyIdStaysEmptyWhenTheFolderNameIsNotText) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "K0000000000\xff" "1.info";
  write_file(dir / "metadata.json", fixtures::item_meta_json(item_meta("")));
  auto record = read_item_metadata(dir.native());
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->meta.id, "");
}

// ---- root metadata and its backup

TEST(RootMetadata, FallsBackToBackupWithOneLogLine) {
  // A version of only white space counts as missing, which the blank_version case below relies on.
  const std::string blank = LibraryBuilder::root_metadata_json(" \xe3\x80\x80\\t");  // space, ideographic space, escaped tab
  struct Case {
    const char* label;
    std::optional<std::string> own;  // none: no file
    std::string expected_cause;      // of the own file; {path} is replaced
  };
  // Both causes hold the "{path}" placeholder once, so the find below never returns npos.
  const Case cases[] = {
      {"missing", std::nullopt, "无法读取 {path}: No such file or directory"},
      {"blank_version", blank, "资源库文件异常：{path} 缺少 applicationVersion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    LibraryBuilder lib(tmp.path() / "lib");
    // The backup carries a distinct version so the test can tell which file was parsed.
    const std::string backup = LibraryBuilder::root_metadata_json("3.0.1");
    lib.backup_metadata(backup);
    if (c.own) {
      lib.root_metadata(*c.own);
    } else {
      fs::remove(lib.root() / "metadata.json");
    }
    std::string cause = c.expected_cause;
    // Replaces the 6-character placeholder with the own file's path, as the log line names it.
    cause.replace(cause.find("{path}"), 6, (lib.root() / "metadata.json").native());

    ::testing::internal::CaptureStderr();
    auto read = read_root_metadata(lib.root());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_TRUE(read->restoredFromBackup);
    EXPECT_EQ(read->metadata.applicationVersion, "3.0.1");
    // The backup's bytes are returned unchanged, not re-serialised from the parsed metadata.
    EXPECT_EQ(read->bytes, backup);
    // Exactly one line, naming the own file's cause and that the backup was read.
    EXPECT_EQ(err, "[kavix] 根元数据不可用（" + cause + "），已读取 backup/metadata.json\n");
  }
}

// Truncated JSON in the own file: the log starts with the parse failure and path, then the
// parser's own message, whose wording is not fixed, so only head, tail and the single newline are
// checked.
TEST(RootMetadata, UnparsableOwnFileNamesTheParseFailure) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  // The builder's setters return the builder, so calls chain.
  lib.root_metadata("{\"folders\": [").backup_metadata(LibraryBuilder::root_metadata_json());
  ::testing::internal::CaptureStderr();
  auto read = read_root_metadata(lib.root());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read.has_value());
  const std::string head = "[kavix] 根元数据不可用（无法解析 " + (lib.root() / "metadata.json").native() + ": ";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  EXPECT_TRUE(err.ends_with("），已读取 backup/metadata.json\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// Surrounding white space does not stop the own file from parsing; its exact bytes come back, the
// backup is ignored and nothing is logged.
TEST(RootMetadata, OwnFileIsPreferredAndReturnedByteForByte) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  const std::string own = "  " + LibraryBuilder::root_metadata_json("4.1") + "\n";
  lib.root_metadata(own).backup_metadata(LibraryBuilder::root_metadata_json("3.0"));
  ::testing::internal::CaptureStderr();
  auto read = read_root_metadata(lib.root());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->restoredFromBackup);
  EXPECT_EQ(read->metadata.applicationVersion, "4.1");
  EXPECT_EQ(read->bytes, own);
}

// When both files fail, the failure is returned instead of logged: message() names only the own
// file's cause, and display() appends the backup's cause after ": ".
TEST(RootMetadata, BothFailingGivesTwoLevelsOfContextAndNoLogLine) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  fs::remove(lib.root() / "metadata.json");
  // A file where the backup folder should be makes the backup unreadable.
  write_file(lib.root() / "backup", "not a folder");
  const std::string own_path = (lib.root() / "metadata.json").native();
  const std::string backup_path = (lib.root() / "backup" / "metadata.json").native();

  ::testing::internal::CaptureStderr();
  auto scan = scan_library_items(lib.root(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The scan fails as a whole, since no root metadata is usable.
  ASSERT_FALSE(scan.has_value());
  const std::string first = "无法读取 " + own_path + ": No such file or directory";
  EXPECT_EQ(scan.error().message(), "根元数据不可用：" + first + "；备份也不可用");
  EXPECT_EQ(scan.error().display(),
            "根元数据不可用：" + first + "；备份也不可用: 无法读取 " + backup_path + ": Not a directory");
}

// An empty own version sends the read to the backup; the scan still lists its items and carries
// the restoredFromBackup flag into the state.
TEST(RootMetadata, ScanOfARestoredLibraryIsFlagged) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  lib.root_metadata(LibraryBuilder::root_metadata_json("")).backup_metadata(LibraryBuilder::root_metadata_json());
  lib.add_item(item_meta(item_id(1)));
  ::testing::internal::CaptureStderr();
  auto scan = scan_library_items(lib.root(), nullptr);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(scan.has_value()) << scan.error().display();
  EXPECT_TRUE(scan->state.restoredFromBackup);
  EXPECT_EQ(scan->state.items.size(), 1u);
}

// ---- whole scans

TEST(Scan, WithoutImagesFolderIsAnEmptyUnchangedLibrary) {
  // A missing images folder and an images path that is a file both give an empty library, counted
  // as nothing reused, nothing read and no change.
  for (bool images_is_file : {false, true}) {
    SCOPED_TRACE(images_is_file ? "images is a file" : "no images");
    TempDir tmp;
    LibraryBuilder lib(tmp.path() / "lib");
    if (images_is_file) write_file(lib.images(), "x");
    // An empty list of earlier records, so this scan has nothing to reuse.
    auto scan = scan_library(lib.root(), {});
    ASSERT_TRUE(scan.has_value()) << scan.error().display();
    EXPECT_TRUE(scan->state.items.empty());
    EXPECT_EQ(scan->reused, 0u);
    EXPECT_EQ(scan->reread, 0u);
    EXPECT_FALSE(scan->changed);
    EXPECT_EQ(scan->state.root, lib.root().native());
  }
}

// Three broken folders, one good one: each broken folder is skipped with one log line naming it,
// and only the good folder counts as read.
TEST(Scan, BrokenItemFoldersAreSkippedWithTheirReason) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  lib.add_item(item_meta(item_id(1)));
  const fs::path no_meta = lib.item_dir(item_id(2));
  fs::create_directories(no_meta);
  const fs::path meta_is_folder = lib.item_dir(item_id(3));
  // metadata.json is itself a folder, so reading it fails with "Is a directory".
  fs::create_directories(meta_is_folder / "metadata.json");
  const fs::path bad_json = lib.item_dir(item_id(4));
  // Valid JSON whose id is a number, so the failure is in parsing, not in reading.
  write_file(bad_json / "metadata.json", "{\"id\": 5}");

  ::testing::internal::CaptureStderr();
  auto scan = scan_library_items(lib.root(), nullptr);
  const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(scan.has_value()) << scan.error().display();
  EXPECT_EQ(ids_of(scan->state), (std::set<std::string>{item_id(1)}));
  EXPECT_EQ(scan->reread, 1u);

  // Each line has the shape "head folder: reason"; it is split at the first ": " after the head.
  std::map<std::string, std::string> by_folder;  // folder -> rest of its line
  for (const auto& line : lines) {
    const std::string head = "[kavix] 跳过 ";
    ASSERT_EQ(line.substr(0, head.size()), head) << line;
    const size_t sep = line.find(": ", head.size());
    ASSERT_NE(sep, std::string::npos) << line;
    by_folder[line.substr(head.size(), sep - head.size())] = line.substr(sep + 2);
  }
  // One line per broken folder, none for the good one.
  ASSERT_EQ(by_folder.size(), 3u);
  EXPECT_EQ(by_folder[no_meta.native()],
            "无法读取 " + (no_meta / "metadata.json").native() + ": No such file or directory");
  EXPECT_EQ(by_folder[meta_is_folder.native()],
            "无法读取 " + (meta_is_folder / "metadata.json").native() + ": Is a directory");
  const std::string parse_head = "无法解析 " + (bad_json / "metadata.json").native() + ": ";
  EXPECT_EQ(by_folder[bad_json.native()].substr(0, parse_head.size()), parse_head);
  EXPECT_GT(by_folder[bad_json.native()].size(), parse_head.size());  // the reader's own reason follows
}

// Interrupted edits leave "<stem>.<uuid>.kavix-tmp" files in item folders; a
// scan that lists the folder removes those no writer can still own.
TEST(Scan, ListingAnItemFolderRemovesItsStaleTemporaries) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  auto meta = item_meta(item_id(1), "photo", "png");
  const fs::path dir = lib.add_item(meta);
  // Both names follow the "<stem>.<uuid>.kavix-tmp" pattern; only the stale one gets an old time
  // below.
  const fs::path stale = dir / "metadata.0b1c2d3e-0000-4000-8000-000000000000.kavix-tmp";
  const fs::path fresh = dir / "metadata.1b1c2d3e-0000-4000-8000-000000000000.kavix-tmp";
  const fs::path old_other = dir / "notes.tmp";
  // Same ending, but no name the atomic write makes: someone's own file.
  const fs::path old_foreign = dir / "draft.kavix-tmp";
  for (const fs::path& p : {stale, fresh, old_other, old_foreign}) write_file(p, "{}");
  // Access and modification times both set two hours back; "fresh" keeps the current time and must
  // survive.
  const timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const fs::path& p : {stale, old_other, old_foreign}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), two_hours_ago, 0), 0);
  }

  auto scan = scan_library_items(lib.root(), nullptr);
  ASSERT_TRUE(scan.has_value()) << scan.error().display();
  const ItemRecord* item = find_item(scan->state, item_id(1));
  ASSERT_NE(item, nullptr);
  // Leftover files do not disturb the choice of the main file.
  EXPECT_EQ(item->filePath, (dir / "photo.png").native());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(old_other));  // not a name our writers use
  EXPECT_TRUE(fs::exists(old_foreign));
}

// With no earlier records passed, every item is counted as read, the scan counts as a change, and
// no record gets a stamp.
TEST(Scan, PlainScanTakesNoStampsAndCountsEverythingAsRead) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  for (unsigned i = 1; i <= 3; ++i) lib.add_item(item_meta(item_id(i)));
  auto scan = scan_library_items(lib.root(), nullptr);
  ASSERT_TRUE(scan.has_value()) << scan.error().display();
  EXPECT_EQ(scan->reused, 0u);
  EXPECT_EQ(scan->reread, 3u);
  EXPECT_TRUE(scan->changed);
  for (const auto& item : scan->state.items) EXPECT_FALSE(item->stamp.has_value()) << item->meta.id;
}

TEST(Scan, RescanReusesUnchangedFoldersAndRereadsEditedOnes) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  // Distinct names so an edited record can be told from a reused one.
  for (unsigned i = 1; i <= 4; ++i) lib.add_item(item_meta(item_id(i), "item" + std::to_string(i)));

  // scan_library takes stamps, which later scans need before they can reuse a record.
  auto first = scan_library(lib.root(), {});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(first->reused, 0u);
  EXPECT_EQ(first->reread, 4u);
  EXPECT_TRUE(first->changed);
  for (const auto& item : first->state.items) ASSERT_TRUE(item->stamp.has_value()) << item->meta.id;

  // The edit changes the file's length, so its stamp differs whatever the clock.
  auto edited = item_meta(item_id(2), "renamed item two");
  // Only item 2 is edited; its longer metadata.json changes the stamp's length.
  lib.rewrite_item_meta(edited);

  // A check's scan that finds a change builds the whole state all the same.
  auto second = scan_library(lib.root(), first->state.items, UnchangedScan::leave_bare);
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(second->reused, 3u);
  EXPECT_EQ(second->reread, 1u);
  EXPECT_TRUE(second->changed);
  EXPECT_TRUE(second->finished);
  EXPECT_EQ(second->state.itemIndex.size(), 4u);
  EXPECT_EQ(find_item(second->state, item_id(2))->meta.name, "renamed item two");
  EXPECT_TRUE(find_item(second->state, item_id(2))->stamp.has_value());
  // Pointer equality shows the unchanged record is the very object from the first scan.
  EXPECT_EQ(find_item(second->state, item_id(1)), find_item(first->state, item_id(1)));  // shared, not reread

  // Default mode with no edit since the second scan: all four reused, nothing read, no change.
  auto third = scan_library(lib.root(), second->state.items);
  ASSERT_TRUE(third.has_value()) << third.error().display();
  EXPECT_EQ(third->reused, 4u);
  EXPECT_EQ(third->reread, 0u);
  EXPECT_FALSE(third->changed);

  // Without a change it is left bare; finished, it equals the whole scan.
  auto bare = scan_library(lib.root(), second->state.items, UnchangedScan::leave_bare);
  ASSERT_TRUE(bare.has_value()) << bare.error().display();
  EXPECT_FALSE(bare->changed);
  EXPECT_FALSE(bare->finished);
  EXPECT_TRUE(bare->state.itemIndex.empty());
  const int64_t scanned_at = bare->state.scannedAt;
  const LibraryState whole = finish_library_state(std::move(bare->state));
  EXPECT_EQ(whole.items, third->state.items);
  EXPECT_EQ(whole.itemIndex, third->state.itemIndex);
  EXPECT_EQ(whole.stats, third->state.stats);
  EXPECT_EQ(whole.searchText.text, third->state.searchText.text);
  EXPECT_EQ(whole.scannedAt, scanned_at);

  // A folder that disappeared is a change even though nothing was read.
  fs::remove_all(lib.item_dir(item_id(4)));
  auto fourth = scan_library(lib.root(), third->state.items);
  ASSERT_TRUE(fourth.has_value()) << fourth.error().display();
  EXPECT_EQ(fourth->reused, 3u);
  EXPECT_EQ(fourth->reread, 0u);
  EXPECT_TRUE(fourth->changed);
  EXPECT_EQ(ids_of(fourth->state), (std::set<std::string>{item_id(1), item_id(2), item_id(3)}));
}

// Scanned records must equal what reading each folder alone gives: main file, size and stamp.
TEST(Scan, ItemsFoundThroughTheImagesFolderMatchReadingEachFolderAlone) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  const fs::path plain = lib.add_item(item_meta(item_id(1), "a", "png"));
  write_file(plain / "a.png", "123");
  // Enough long names that the folder cannot be listed in one go; the only
  // file with the item's extension must still be found.
  const fs::path crowded = lib.add_item(item_meta(item_id(2), "wanted", "jpg"));
  fs::remove(crowded / "wanted.jpg");
  // Eight bytes, so the chosen file's size shows it was found among the 400 other names.
  write_file(crowded / "other.jpg", "12345678");
  for (int i = 0; i < 400; ++i) write_file(crowded / (std::string(100, 'n') + std::to_string(i) + ".txt"), "x");
  // An item folder that is a link to a folder kept elsewhere.
  const fs::path elsewhere = tmp.path() / "elsewhere" / (item_id(3) + ".info");
  write_file(elsewhere / "metadata.json", fixtures::item_meta_json(item_meta(item_id(3), "b", "gif")));
  write_file(elsewhere / "b.gif", "12");
  // The item folder is a link to a folder outside the library.
  fs::create_symlink(elsewhere, lib.item_dir(item_id(3)));

  auto scan = scan_library(lib.root(), {});
  ASSERT_TRUE(scan.has_value()) << scan.error().display();
  ASSERT_EQ(ids_of(scan->state), (std::set<std::string>{item_id(1), item_id(2), item_id(3)}));
  for (const auto& item : scan->state.items) {
    auto alone = read_item_metadata(item->infoDir);
    ASSERT_TRUE(alone.has_value()) << alone.error().display();
    EXPECT_EQ(item->filePath, alone->filePath) << item->infoDir;
    EXPECT_EQ(item->meta.size, alone->meta.size) << item->infoDir;
    ASSERT_TRUE(item->stamp.has_value()) << item->infoDir;
    EXPECT_EQ(item->stamp, read_item_stamp(item->infoDir)) << item->infoDir;
  }
  const ItemRecord* two = find_item(scan->state, item_id(2));
  EXPECT_EQ(two->filePath, (crowded / "other.jpg").native());
  EXPECT_EQ(two->meta.size, 8u);
  const ItemRecord* three = find_item(scan->state, item_id(3));
  // Paths keep the link's spelling under images rather than the target's.
  EXPECT_EQ(three->infoDir, lib.item_dir(item_id(3)).native());
  EXPECT_EQ(three->filePath, (lib.item_dir(item_id(3)) / "b.gif").native());
  EXPECT_EQ(three->meta.size, 2u);
  // The folder's stamp is the linked folder's, as a path read follows links.
  EXPECT_EQ(three->stamp, read_item_stamp(elsewhere.native()));
}

// Folders are loaded in batches while the listing goes on; the items still
// come in listing order, which decides the order of items with equal times.
TEST(Scan, ItemsOfManyBatchesKeepTheListingOrder) {
  // 700 folders, of which 97, 194 … 679 have no metadata; those seven are skipped with one log
  // line each.
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  for (unsigned n = 1; n <= 700; ++n) {
    if (n % 97 == 0) {
      fs::create_directories(lib.item_dir(item_id(n)));  // no metadata: skipped
    } else {
      lib.add_item(item_meta(item_id(n)));
    }
  }
  std::vector<std::string> listed;
  // The expected order is the one the directory listing yields, keeping only folders that hold
  // metadata.json.
  for (const auto& entry : fs::directory_iterator(lib.images())) {
    const std::string id = entry.path().stem().native();
    if (fs::exists(entry.path() / "metadata.json")) listed.push_back(id);
  }
  // 700 folders minus the seven without metadata.
  ASSERT_EQ(listed.size(), 693u);

  ::testing::internal::CaptureStderr();
  auto scan = scan_library(lib.root(), {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(scan.has_value()) << scan.error().display();
  std::vector<std::string> ids;
  for (const auto& item : scan->state.items) ids.push_back(item->meta.id);
  // Items keep listing order though folders are loaded in batches.
  EXPECT_EQ(ids, listed);
  EXPECT_EQ(scan->reread, 693u);
  EXPECT_EQ(lines_of(err).size(), 7u);
}

// ---- one folder: stamps and their race

TEST(LoadItemFolder, StampedRecordIsTakenOverWithoutOpeningFiles) {
  // A stamped earlier record whose stamp still matches the folder is taken over without reading;
  // its stale name shows no file was opened.
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  const fs::path dir = lib.add_item(item_meta(item_id(1), "on disk"));
  const auto stamp = read_item_stamp(dir.native());
  ASSERT_TRUE(stamp.has_value());

  // The earlier record says something the file does not, and is keyed by
  // another spelling of the same folder.
  ItemRecord earlier{item_meta(item_id(1), "remembered"), dir.native() + "//", std::nullopt, stamp};
  const PreviousRecords previous = previous_records_of({std::make_shared<const ItemRecord>(earlier)});

  // The true argument asks for stamps; the earlier records are matched by folder despite the other
  // spelling.
  auto loaded = load_item_parallel(dir.native(), true, &previous);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->reused);
  EXPECT_EQ(loaded->record->meta.name, "remembered");

  // Without a stamp on the earlier record, the folder is read.
  earlier.stamp.reset();
  const PreviousRecords unstamped = previous_records_of({std::make_shared<const ItemRecord>(earlier)});
  auto reread = load_item_parallel(dir.native(), true, &unstamped);
  ASSERT_TRUE(reread.has_value());
  EXPECT_FALSE(reread->reused);
  EXPECT_EQ(reread->record->meta.name, "on disk");
  EXPECT_EQ(reread->record->stamp, stamp);
}

// The hook replaces metadata.json with longer content while the folder is being read; the record
// read before the swap is kept but without a stamp, so a later scan cannot reuse it.
TEST(LoadItemFolder, FolderChangedWhileReadKeepsItsRecordButNoStamp) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  const fs::path dir = lib.add_item(item_meta(item_id(1), "before"));
  const StampRaceHook replace = [&](const std::string& folder) {
    const fs::path tmp_file = fs::path(folder) / "metadata.json.tmp";
    write_file(tmp_file, fixtures::item_meta_json(item_meta(item_id(1), "after the race, longer")));
    fs::rename(tmp_file, fs::path(folder) / "metadata.json");
  };
  auto loaded = load_item_parallel(dir.native(), true, nullptr, replace);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->reused);
  EXPECT_EQ(loaded->record->meta.name, "before");
  EXPECT_FALSE(loaded->record->stamp.has_value());

  // Left alone, the same folder gets its stamp; without stamps the hook is not run.
  auto calm = load_item_parallel(dir.native(), true, nullptr);
  ASSERT_TRUE(calm.has_value());
  EXPECT_EQ(calm->record->stamp, read_item_stamp(dir.native()));
  bool called = false;
  // false asks for no stamps, so the race check and its hook are skipped.
  auto unstamped = load_item_parallel(dir.native(), false, nullptr, [&](const std::string&) { called = true; });
  ASSERT_TRUE(unstamped.has_value());
  EXPECT_FALSE(unstamped->record->stamp.has_value());
  EXPECT_FALSE(called);
}

// Stamp times keep only whole 100 ns ticks, and a stamp needs both the folder and its
// metadata.json.
TEST(ReadItemStamp, TruncatesTimesTo100NsAndNeedsBothEntries) {
  TempDir tmp;
  LibraryBuilder lib(tmp.path() / "lib");
  const fs::path dir = lib.add_item(item_meta(item_id(1)));
  const fs::path meta = dir / "metadata.json";
  // Access time then modification time; only the latter appears in the stamp.
  const struct timespec times[2] = {{1600000000, 987654321}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, meta.c_str(), times, 0), 0);

  const auto stamp = read_item_stamp(dir.native());
  ASSERT_TRUE(stamp.has_value());
  // 123456789 ns becomes 123456700: the last two digits are dropped, not rounded.
  EXPECT_EQ(stamp->metadata.modified, (FileTime{1700000000, 123456700}));
  EXPECT_EQ(stamp->metadata.len, fs::file_size(meta));
  for (const auto& created : {stamp->directory.created, stamp->metadata.created}) {
    // Creation times are optional, as a file system may not record them; when present they are
    // whole ticks too.
    if (created) {
      EXPECT_EQ(created->nanos % 100, 0u);
    }
  }

  // Without metadata.json, or without the folder at all, there is no stamp.
  fs::remove(meta);
  EXPECT_FALSE(read_item_stamp(dir.native()).has_value());
  EXPECT_FALSE(read_item_stamp((tmp.path() / "no-such.info").native()).has_value());
}

}  // namespace
}  // namespace kavix::library
