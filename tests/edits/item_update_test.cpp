/*
 * Tests for update_item_metadata and is_full_http_url. Each library test builds a library under a
 * temporary directory with LibraryBuilder, opens it through scan_library, then applies one
 * ItemPatch to a list of item ids. It then checks the outcome in four places: the result's updated
 * and failed lists, the names in the item's folder, the bytes of metadata.json, and the record and
 * revision held in the open LibraryState. The helpers above the fixture turn directories and
 * results into sorted, comparable strings.
 */
#include "edits/item_update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/library_builder.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "library/scan.hpp"
#include "records/item_meta.hpp"

namespace kavix::edits {
namespace {

namespace fs = std::filesystem;
using fixtures::item_id;
using fixtures::item_meta;
using fixtures::LibraryBuilder;
using fixtures::read_file;
using fixtures::write_file;
using ::testing::ElementsAre;

// Sorts names bytewise so assertions do not depend on directory iteration order. Folders are
// listed alongside files. Uppercase sorts before lowercase and '.' sorts before '_'. UTF-8 names
// such as "新 名字.jpg" sort after every ASCII name.
std::vector<std::string> list_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Joins each failure as "id -> error" in r.failed order, so one string comparison checks both
// which id failed and its message.
std::vector<std::string> failure_texts(const records::UpdateItemsResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.failed) out.push_back(f.id + " -> " + f.error);
  return out;
}

// Scans with default options. On failure it records a non-fatal expectation with the error text
// and returns an empty state, so the test reports the scan error instead of dereferencing an empty
// result.
library::LibraryState open_at(const LibraryBuilder& lib) {
  auto scanned = library::scan_library(lib.root(), {});
  EXPECT_TRUE(scanned.has_value()) << scanned.error().display();
  return scanned ? std::move(scanned->state) : library::LibraryState{};
}

// Every test using this fixture gets a fresh library whose root metadata holds folder F1 with
// child F2. Folder patches are checked against that tree: F2 is accepted as a nested id, and X9 is
// rejected.
class ItemUpdate : public ::testing::Test {
 protected:
  // tmp_ must stay declared before lib_. Members are built in declaration order, and this
  // initializer already reads tmp_.path().
  ItemUpdate() : lib_(tmp_.path() / "lib") {
    lib_.root_metadata(LibraryBuilder::root_metadata_json(
        "4.0.0", R"([{"id":"F1","name":"One","children":[{"id":"F2","name":"Two","children":[]}]}])"));
  }

  library::LibraryState open() { return open_at(lib_); }

  // The metadata file sits directly in the item's folder, next to the main file and thumbnails.
  fs::path meta_path(unsigned n) const { return lib_.item_dir(item_id(n)) / "metadata.json"; }

  // Reads what is on disk, not the in-memory record, so tests can compare the two. A parse failure
  // is recorded and yields an empty object.
  json::Object file_object(unsigned n) const {
    auto v = json::parse_value_bytes(read_file(meta_path(n)));
    EXPECT_TRUE(v.has_value() && v->is_object());
    return v && v->is_object() ? std::move(v->as_object()) : json::Object();
  }

  // Looks up the item's position through itemIndex and dereferences the pointer stored there.
  // After an update, this returns whichever record the state now holds.
  const library::ItemRecord& record(const library::LibraryState& state, unsigned n) const {
    return *state.items[state.itemIndex.at(item_id(n))];
  }

  fixtures::TempDir tmp_;
  LibraryBuilder lib_;
};

TEST_F(ItemUpdate, RenameMovesMainFileAndThumbnailsAndUpdatesTheLibrary) {
  auto meta = item_meta(item_id(1), "photo", "jpg");
  const fs::path dir = lib_.add_item(meta);
  // A differently cased stem still counts as a thumbnail of "photo", so this file is renamed too
  // and keeps its contents.
  write_file(dir / "PHOTO_thumbnail.webp", "second thumbnail");
  // Text after "_thumbnail" other than an extension means this is not a thumbnail of the item, so
  // it keeps its name.
  write_file(dir / "photo_thumbnail_old.png", "not a thumbnail of photo");
  auto state = open();
  const uint64_t revision = state.revision;

  ItemPatch patch;
  // Only the outer spaces are trimmed. The stored and file names become "新 名字", with the inner
  // space kept.
  patch.name = "  新 名字 ";
  auto r = update_item_metadata(state, {item_id(1)}, patch);
  EXPECT_THAT(r.updated, ElementsAre(item_id(1)));
  EXPECT_TRUE(r.failed.empty()) << ::testing::PrintToString(failure_texts(r));

  // The jpg main file, the builder's png thumbnail and the extra webp thumbnail all carry the new
  // stem, with their extensions unchanged.
  EXPECT_THAT(list_names(dir), ElementsAre("metadata.json", "photo_thumbnail_old.png", "新 名字.jpg",
                                           "新 名字_thumbnail.png", "新 名字_thumbnail.webp"));
  EXPECT_EQ(read_file(dir / "新 名字_thumbnail.webp"), "second thumbnail");
  EXPECT_EQ(file_object(1).find("name")->as_string(), "新 名字");

  const auto& rec = record(state, 1);
  EXPECT_EQ(rec.meta.name, "新 名字");
  EXPECT_EQ(rec.filePath, (dir / "新 名字.jpg").string());
  // One updated item raises the revision by exactly one.
  EXPECT_EQ(state.revision, revision + 1);
}

// The patch touches only the annotation and lastModified. Unknown keys, nested objects and
// non-ASCII strings must come back unchanged in value.
TEST_F(ItemUpdate, KeysThePatchDoesNotOwnSurvive) {
  const fs::path dir = lib_.add_item(item_meta(item_id(1)));
  write_file(dir / "metadata.json",
             R"({"zeta":{"nested":{"b":1,"a":[1.50,2e3,-2.5E-3]},"s":"中"},"id":"K000000000001","name":"item",)"
             R"("ext":"png","size":12,"count":1E2,"modificationTime":5,"kavixCaptureFingerprintV1":"00ff",)"
             R"("annotation":"old","tags":["t"],"lastModified":1})");
  auto state = open();

  ItemPatch patch;
  patch.annotation = " new note ";
  auto r = update_item_metadata(state, {item_id(1)}, patch);
  ASSERT_THAT(r.updated, ElementsAre(item_id(1))) << ::testing::PrintToString(failure_texts(r));

  json::Object written = file_object(1);
  // lastModified must be written as an unsigned integer. Any other kind becomes 0 and fails the
  // next check.
  const int64_t last_modified = written.find("lastModified")->kind() == json::Kind::U64
                                    ? static_cast<int64_t>(written.find("lastModified")->as_u64())
                                    : 0;
  // A threshold of 1.6e12 rejects the old value 1 and a seconds count, so only a
  // milliseconds-scale clock value passes. The value read back is spliced into the expected text.
  EXPECT_GT(last_modified, 1'600'000'000'000);
  // Only key order and number spelling change; the owned keys take new values.
  EXPECT_EQ(read_file(meta_path(1)),
            R"({"annotation":" new note ","count":100.0,"ext":"png","id":"K000000000001",)"
            R"("kavixCaptureFingerprintV1":"00ff","lastModified":)" +
                std::to_string(last_modified) +
                R"(,"modificationTime":5,"name":"item","size":12,"tags":["t"],)"
                R"("zeta":{"nested":{"a":[1.5,2000.0,-0.0025],"b":1},"s":"中"}})");
}

// Each number here would change if parsed into a double or a 64-bit integer and written again.
// Examples are a 30-digit integer, one below the smallest signed 64-bit value, more digits than a
// double holds, an exponent that underflows, and one past the largest unsigned 64-bit value. Such
// numbers must keep their original spelling.
TEST_F(ItemUpdate, NumbersTheWrittenFormWouldChangeSurviveAsTheyWere) {
  const fs::path dir = lib_.add_item(item_meta(item_id(1)));
  write_file(dir / "metadata.json",
             R"({"id":"K000000000001","name":"item","ext":"png","big":123456789012345678901234567890,)"
             R"("low":-9223372036854775809,"fine":0.1000000000000000055511151231257827,"tiny":1e-400,)"
             R"("deep":{"x":[18446744073709551616,1.50]},"rawMetas":{"exposure":1.00000000000000001}})");
  auto state = open();
  ItemPatch patch;
  patch.annotation = "x";
  auto r = update_item_metadata(state, {item_id(1)}, patch);
  ASSERT_THAT(r.updated, ElementsAre(item_id(1))) << ::testing::PrintToString(failure_texts(r));

  const std::string written = read_file(meta_path(1));
  // Preservation applies per number, not per container. The 1.50 beside the oversized integer in
  // "deep" is still rewritten as 1.5.
  for (const char* kept : {R"("big":123456789012345678901234567890,)", R"("low":-9223372036854775809,)",
                           R"("fine":0.1000000000000000055511151231257827,)", R"("tiny":1e-400})",
                           R"("deep":{"x":[18446744073709551616,1.5]})",
                           R"("rawMetas":{"exposure":1.00000000000000001})"}) {
    EXPECT_THAT(written, ::testing::HasSubstr(kept));
  }
  // The record in memory writes them the same way.
  std::string record_json;
  // Serialising the in-memory record must give the same spelling, so the record carries the
  // original number text and not a rounded value.
  records::ser_item_meta_json(record(state, 1).meta, record_json);
  EXPECT_THAT(record_json, ::testing::HasSubstr(R"("big":123456789012345678901234567890)"));
  EXPECT_THAT(record_json, ::testing::HasSubstr(R"("rawMetas":{"exposure":1.00000000000000001})"));
}

// Interrupted writes leave temporaries behind; the next write of the folder
// removes those old enough to belong to no live writer, and nothing else.
TEST_F(ItemUpdate, AWriteRemovesStaleTemporariesOfItsFileOnly) {
  const fs::path dir = lib_.add_item(item_meta(item_id(1)));
  // Opened first: the open's scan clears stale temporaries of its own.
  auto state = open();
  // Of the four entries, only the stale one matches the metadata file's temporary pattern, is a
  // regular file and is two hours old, so only it is removed.
  const std::string stale = "metadata.0f8e2c1a-3b4d-4e5f-8a6b-7c8d9e0f1a2b.kavix-tmp";
  // Same pattern but just written, so it may belong to a writer still running and must stay.
  const std::string fresh = "metadata.1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d.kavix-tmp";
  // Old, but a temporary of another file, so it must stay.
  const std::string foreign = "notes.kavix-tmp";
  // Matches the pattern and is old, but it is a directory, so it must stay.
  const std::string folder = "metadata.2a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d.kavix-tmp";
  for (const auto& name : {stale, fresh, foreign}) write_file(dir / name, "{\"partial\":");
  fs::create_directory(dir / folder);
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& name : {stale, foreign, folder}) fs::last_write_time(dir / name, two_hours_ago);

  ItemPatch patch;
  patch.pinned = true;
  auto r = update_item_metadata(state, {item_id(1)}, patch);
  ASSERT_THAT(r.updated, ElementsAre(item_id(1))) << ::testing::PrintToString(failure_texts(r));
  // Bytewise order: after "metadata." the digits '1' and '2' sort before 'j', so fresh and folder
  // come before metadata.json. The stale name is absent.
  EXPECT_THAT(list_names(dir), ElementsAre("item.png", "item_thumbnail.png", fresh, folder, "metadata.json", foreign));
}

TEST_F(ItemUpdate, FieldsChangeOnlyTheirKeys) {
  struct Case {
    const char* what;
    std::function<void(ItemPatch&)> patch;
    const char* key;
    const char* expected;  // compact JSON, or nullptr when the key must be gone
  };
  // Every case starts from tags a,b,c, folder F1, star 2, pinned, and trashed with deletedTime 77.
  // Only the key named in the case is checked.
  const Case cases[] = {
      {"star capped", [](ItemPatch& p) { p.star = 9; }, "star", "5"},
      {"star kept", [](ItemPatch& p) { p.star = 3; }, "star", "3"},
      {"star 0 removes", [](ItemPatch& p) { p.star = 0; }, "star", nullptr},
      {"pinned", [](ItemPatch& p) { p.pinned = false; }, "pinned", "false"},
      {"tags replaced, trimmed, once each",
       [](ItemPatch& p) { p.tags = {{" x ", "", "y", "x", "  "}}; }, "tags", R"(["x","y"])"},
      {"empty tag list clears", [](ItemPatch& p) { p.tags = StringList{}; }, "tags", "[]"},
      {"removals do not filter additions",
       [](ItemPatch& p) {
         // Removals apply to the current list before additions. Example: a,b,c minus a,b leaves c;
         // adding "c" (already present) and "a" gives ["c","a"].
         p.addTags = {{"c", "a "}};
         p.removeTags = {{" a", "b"}};
       },
       "tags", R"(["c","a"])"},
      {"replacement ignores the current list",
       [](ItemPatch& p) {
         // A replacement discards a,b,c, then additions apply to the new list: n plus m gives
         // ["n","m"].
         p.tags = {{"n"}};
         p.addTags = {{"m"}};
       },
       "tags", R"(["n","m"])"},
      {"annotation verbatim", [](ItemPatch& p) { p.annotation = "  two\nlines "; }, "annotation",
       R"("  two\nlines ")"},
      {"url trimmed, not normalised", [](ItemPatch& p) { p.url = " HTTP://Example.COM/a b "; }, "url",
       R"("HTTP://Example.COM/a b")"},
      {"blank url clears", [](ItemPatch& p) { p.url = " \u3000 "; }, "url", R"("")"},
      {"folders added from the tree", [](ItemPatch& p) { p.addFolders = {{" F2 ", ""}}; }, "folders",
       R"(["F1","F2"])"},
      {"folders removed", [](ItemPatch& p) { p.removeFolders = {{"F1"}}; }, "folders", "[]"},
      {"restored from trash", [](ItemPatch& p) { p.isDeleted = false; }, "deletedTime", nullptr},
  };
  // Each case re-adds item 1 from the same starting metadata and opens afresh, so it starts from
  // that metadata, not from the previous case's edit.
  for (const auto& c : cases) {
    auto meta = item_meta(item_id(1));
    meta.tags = {"a", "b", "c"};
    meta.folders = {"F1"};
    meta.star = 2;
    meta.pinned = true;
    meta.isDeleted = true;
    meta.deletedTime = 77;
    lib_.add_item(meta);
    auto state = open();
    ItemPatch patch;
    c.patch(patch);
    auto r = update_item_metadata(state, {item_id(1)}, patch);
    ASSERT_THAT(r.updated, ElementsAre(item_id(1))) << c.what << ::testing::PrintToString(failure_texts(r));
    const json::Object written = file_object(1);
    const json::Value* v = written.find(c.key);
    if (c.expected == nullptr) {
      EXPECT_EQ(v, nullptr) << c.what;
    } else {
      ASSERT_NE(v, nullptr) << c.what;
      EXPECT_EQ(json::to_json(*v), c.expected) << c.what;
    }
    // What reached memory is what reached the disk (the size aside, which memory fills in).
    auto from_disk = records::item_meta_from_value(json::Value(written));
    ASSERT_TRUE(from_disk.has_value()) << c.what;
    from_disk->size = record(state, 1).meta.size;
    EXPECT_EQ(*from_disk, record(state, 1).meta) << c.what;
  }
}

TEST_F(ItemUpdate, TrashingStampsDeletedTimeWithLastModified) {
  lib_.add_item(item_meta(item_id(1)));
  auto state = open();
  ItemPatch patch;
  patch.isDeleted = true;
  auto r = update_item_metadata(state, {item_id(1)}, patch);
  ASSERT_THAT(r.updated, ElementsAre(item_id(1)));
  const json::Object written = file_object(1);
  EXPECT_EQ(json::to_json(*written.find("isDeleted")), "true");
  // deletedTime and lastModified take the same stamp from one write, so comparing the two JSON
  // values proves they match exactly.
  EXPECT_EQ(*written.find("deletedTime"), *written.find("lastModified"));
  EXPECT_TRUE(record(state, 1).meta.isDeleted);
  // Trashing also updates the library's trash count without a reopen.
  EXPECT_EQ(state.stats.trashCount, 1u);
}

TEST_F(ItemUpdate, MemoryGetsTheSizeTheFileLacks) {
  // No thumbnail is made, so the folder holds only the 1234-byte main file and metadata.json.
  lib_.add_item(item_meta(item_id(1)), {.main = std::string(1234, 'x'), .thumbnail = false});
  auto state = open();
  ItemPatch patch;
  patch.pinned = true;
  ASSERT_THAT(update_item_metadata(state, {item_id(1)}, patch).updated, ElementsAre(item_id(1)));
  EXPECT_EQ(record(state, 1).meta.size, 1234u);
  EXPECT_EQ(json::to_json(*file_object(1).find("size")), "0");
}

TEST_F(ItemUpdate, RepeatedIdsAreHandledOnceInRequestOrder) {
  lib_.add_item(item_meta(item_id(1)));
  lib_.add_item(item_meta(item_id(2)));
  auto state = open();
  const uint64_t revision = state.revision;
  ItemPatch patch;
  patch.addTags = {{"t"}};
  // The ids are handled once each, in first-appearance order: 2 then 1. "nope" appears twice but
  // fails once, and its message repeats the id.
  auto r = update_item_metadata(state, {item_id(2), "nope", item_id(1), item_id(2), "nope"}, patch);
  EXPECT_THAT(r.updated, ElementsAre(item_id(2), item_id(1)));
  EXPECT_THAT(failure_texts(r), ElementsAre("nope -> 找不到条目 nope"));
  // Two updated items give two revision steps, one per written item, not one per batch.
  EXPECT_EQ(state.revision, revision + 2);
  EXPECT_EQ(json::to_json(*file_object(2).find("tags")), R"(["t"])");
}

TEST_F(ItemUpdate, UnknownAddedFolderFailsEveryItem) {
  lib_.add_item(item_meta(item_id(1)));
  lib_.add_item(item_meta(item_id(2)));
  auto state = open();
  const std::string before = read_file(meta_path(1));
  ItemPatch patch;
  // The blank-trimmed " X9 " is the unknown folder. The patch is rejected for every id before any
  // item is touched.
  patch.addFolders = {{"F1", " X9 "}};
  patch.annotation = "changed";
  auto r = update_item_metadata(state, {item_id(1), item_id(2), "missing"}, patch);
  EXPECT_TRUE(r.updated.empty());
  // "missing" reports the folder error, not a not-found error, so the folder check runs before the
  // item lookup.
  EXPECT_THAT(failure_texts(r), ElementsAre(item_id(1) + " -> 找不到文件夹 X9", item_id(2) + " -> 找不到文件夹 X9",
                                            "missing -> 找不到文件夹 X9"));
  EXPECT_EQ(read_file(meta_path(1)), before);
}

// Each failing item leaves its file, its files' names and the open library as they were.
TEST_F(ItemUpdate, FailuresLeaveEverythingAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare;
    std::function<void(ItemPatch&)> patch;
    std::function<std::string(const fs::path& dir)> expected;
    bool prefix = false;       // the reader's own wording follows
    bool before_open = false;  // prepared before the library is opened
  };
  // Several messages embed the metadata file's full path, so each expected text is built from the
  // case's own folder.
  const auto meta_file = [](const fs::path& dir) { return (dir / "metadata.json").string(); };
  // Failures cover reading and parsing, name and URL checks, field types, validation after the
  // edit, a changed id, and rename collisions. The last case renames the main file first, then
  // hits a taken thumbnail name and must rename the main file back.
  const Case cases[] = {
      {"not JSON", [](const fs::path& d) { write_file(d / "metadata.json", "{\"id\":"); },
       [](ItemPatch& p) { p.pinned = true; },
       [&](const fs::path& d) { return "无法解析 " + meta_file(d) + ": "; }, true},
      {"not an object", [](const fs::path& d) { write_file(d / "metadata.json", "[1]"); },
       [](ItemPatch& p) { p.pinned = true; }, [](const fs::path&) { return std::string("条目元数据必须为 JSON 对象"); }},
      {"file gone", [](const fs::path& d) { fs::remove(d / "metadata.json"); },
       [](ItemPatch& p) { p.pinned = true; },
       [&](const fs::path& d) { return "无法读取 " + meta_file(d) + ": No such file or directory"; }},
      {"refused name", [](const fs::path&) {}, [](ItemPatch& p) { p.name = " a/b "; },
       [](const fs::path&) { return std::string("此名称不能用作素材文件名"); }},
      {"thumbnail name", [](const fs::path&) {}, [](ItemPatch& p) { p.name = "x_thumbnail"; },
       [](const fs::path&) { return std::string("此名称不能用作素材文件名"); }},
      {"tags not a list",
       [](const fs::path& d) { write_file(d / "metadata.json", R"({"id":"K000000000001","name":"item","tags":"x"})"); },
       [](ItemPatch& p) { p.addTags = {{"y"}}; },
       [](const fs::path&) { return std::string("标签格式无效: invalid type: string \"x\", expected a sequence"); }},
      {"folders hold a number",
       [](const fs::path& d) { write_file(d / "metadata.json", R"({"id":"K000000000001","name":"item","folders":[1]})"); },
       [](ItemPatch& p) { p.removeFolders = {{"F1"}}; },
       [](const fs::path&) { return std::string("文件夹格式无效: invalid type: integer `1`, expected a string"); }},
      {"bad url", [](const fs::path&) {}, [](ItemPatch& p) { p.url = "ftp://example.com/x"; },
       [](const fs::path&) { return std::string("请输入完整的 HTTP 或 HTTPS 来源网址"); }},
      {"record invalid after the edit",
       [](const fs::path& d) { write_file(d / "metadata.json", R"({"id":"K000000000001","name":"item","width":"wide"})"); },
       [](ItemPatch& p) { p.annotation = "x"; },
       [](const fs::path&) { return std::string("条目元数据格式无效: invalid type: string \"wide\""); }, true},
      {"id changed in the file",
       [](const fs::path& d) { write_file(d / "metadata.json", R"({"id":"K000000000009","name":"item"})"); },
       [](ItemPatch& p) { p.annotation = "x"; },
       [](const fs::path&) { return std::string("条目 ID 已变更，请重新打开素材库"); }},
      {"main file of another format", [](const fs::path& d) { fs::rename(d / "item.png", d / "item.gif"); },
       [](ItemPatch& p) { p.name = "new"; }, [](const fs::path&) { return std::string("找不到对应格式的素材原文件"); },
       false, true},
      {"main file gone since the open", [](const fs::path& d) { fs::remove(d / "item.png"); },
       [](ItemPatch& p) { p.name = "new"; }, [](const fs::path&) { return std::string("No such file or directory"); }},
      {"rename target taken", [](const fs::path& d) { write_file(d / "new.png", "someone else's"); },
       [](ItemPatch& p) { p.name = "new"; },
       [](const fs::path& d) { return "无法使用目标文件名 " + (d / "new.png").string() + ": File exists"; }},
      {"thumbnail target taken: main file renamed back",
       [](const fs::path& d) { write_file(d / "new_thumbnail.png", "someone else's"); },
       [](ItemPatch& p) { p.name = "new"; },
       [](const fs::path& d) { return "无法使用目标文件名 " + (d / "new_thumbnail.png").string() + ": File exists"; }},
  };
  for (const auto& c : cases) {
    // Each case gets its own temporary library, so file damage from one case cannot reach the
    // next.
    fixtures::TempDir tmp;
    LibraryBuilder lib(tmp.path() / "lib");
    const fs::path dir = lib.add_item(item_meta(item_id(1)));
    // For "main file of another format", the scan must already see item.gif, so the record is
    // built from that folder.
    if (c.before_open) c.prepare(dir);
    auto state = open_at(lib);
    // The ItemPtr is kept to check identity later: a failed update must leave the same record
    // object in the state, not merely an equal one.
    const library::ItemPtr record_before = state.items.at(0);
    const uint64_t revision = state.revision;
    if (!c.before_open) c.prepare(dir);
    const auto names_before = list_names(dir);
    // When the case removed metadata.json, the empty text is never compared because the check
    // below is skipped.
    const std::string file_before = fs::exists(dir / "metadata.json") ? read_file(dir / "metadata.json") : "";

    ItemPatch patch;
    c.patch(patch);
    auto r = update_item_metadata(state, {item_id(1)}, patch);
    EXPECT_TRUE(r.updated.empty()) << c.what;
    const std::string expected = item_id(1) + " -> " + c.expected(dir);
    // Parser and validator messages end with the library's own wording, so only the prefix is
    // fixed for those cases.
    if (c.prefix) {
      EXPECT_THAT(failure_texts(r), ElementsAre(::testing::StartsWith(expected))) << c.what;
    } else {
      EXPECT_THAT(failure_texts(r), ElementsAre(expected)) << c.what;
    }
    EXPECT_EQ(list_names(dir), names_before) << c.what;
    if (fs::exists(dir / "metadata.json")) {
      EXPECT_EQ(read_file(dir / "metadata.json"), file_before) << c.what;
    }
    EXPECT_EQ(state.revision, revision) << c.what;
    EXPECT_EQ(state.items.at(0), record_before) << c.what;
  }
}

// A main file that the open passes over would leave the item without a file
// after the next open, and later renames would leave the file behind.
TEST_F(ItemUpdate, NamesWhoseFileTheOpenPassesOverAreRefused) {
  struct Case {
    const char* ext;   // the item's format; "" for a main file without extension
    const char* name;  // the new name, before trimming
    bool refused;
  };
  const Case cases[] = {
      {"json", "METADATA", true},       {"json", "Metadata", true},     {"json", " metadata ", true},
      {"JSON", "mEtAdAtA", true},       {"", "METADATA.JSON", true},     {"", "x.kavix-tmp", true},
      {"", "shot_Thumbnail.v2", true},  {"png", "metadata", false},      {"json", "metadata2", false},
      {"json", "my metadata", false},   {"", "notes.txt", false},        {"", "metadata", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " / " + c.name);
    fixtures::TempDir tmp;
    LibraryBuilder lib(tmp.path() / "lib");
    // Without an extension, the main file is plain "photo".
    const std::string main_name = *c.ext ? std::string("photo.") + c.ext : std::string("photo");
    // The builder adds no main file; the next line writes it under exactly main_name, including
    // the extensionless case.
    const fs::path dir = lib.add_item(item_meta(item_id(1), "photo", c.ext), {.main = std::nullopt});
    write_file(dir / main_name, "M");
    auto state = open_at(lib);
    // The scan must first take this file as the item's file, or the later comparison would prove
    // nothing.
    ASSERT_EQ(state.items.at(0)->filePath, (dir / main_name).string());
    const std::string file_before = read_file(dir / "metadata.json");

    ItemPatch patch;
    patch.name = c.name;
    auto r = update_item_metadata(state, {item_id(1)}, patch);
    if (c.refused) {
      EXPECT_THAT(failure_texts(r), ElementsAre(item_id(1) + " -> 此名称不能用作素材文件名"));
      EXPECT_THAT(list_names(dir), ElementsAre("metadata.json", main_name, "photo_thumbnail.png"));
      EXPECT_EQ(read_file(dir / "metadata.json"), file_before);
      continue;
    }
    ASSERT_THAT(r.updated, ElementsAre(item_id(1))) << ::testing::PrintToString(failure_texts(r));
    // Opened again, the item still has its file.
    auto reopened = open_at(lib);
    ASSERT_EQ(reopened.items.size(), 1u);
    const std::string renamed = c.name + std::string(*c.ext ? "." : "") + c.ext;
    EXPECT_EQ(reopened.items.at(0)->filePath, (dir / renamed).string());
  }
}

TEST_F(ItemUpdate, UndoneRenameRestoresEveryFileName) {
  const fs::path dir = lib_.add_item(item_meta(item_id(1)), {.main = std::string("M"), .thumbnail = true});
  // With two thumbnails and new_thumbnail.jpg taken, the rename fails partway through the set of
  // files.
  write_file(dir / "item_thumbnail.jpg", "T2");
  write_file(dir / "new_thumbnail.jpg", "someone else's");
  auto state = open();
  ItemPatch patch;
  patch.name = "new";
  auto r = update_item_metadata(state, {item_id(1)}, patch);
  ASSERT_EQ(r.failed.size(), 1u);
  // Every file renamed before the failure is back under its old name with its contents intact, and
  // the existing file at the target keeps its contents.
  EXPECT_THAT(list_names(dir), ElementsAre("item.png", "item_thumbnail.jpg", "item_thumbnail.png", "metadata.json",
                                           "new_thumbnail.jpg"));
  EXPECT_EQ(read_file(dir / "item.png"), "M");
  EXPECT_EQ(read_file(dir / "item_thumbnail.jpg"), "T2");
  EXPECT_EQ(read_file(dir / "new_thumbnail.jpg"), "someone else's");
}

TEST_F(ItemUpdate, NameWithoutRenames) {
  struct Case {
    const char* what;
    std::string file_name;  // the name the metadata.json holds
    std::optional<std::string> main;
    std::string new_name;
    std::vector<std::string> files_after;
  };
  const Case cases[] = {
      {"same name: files stay even when they differ", "same", std::string("M"), "same",
       {"item.png", "item_thumbnail.png", "metadata.json"}},
      {"no main file: only the record", "item", std::nullopt, "other", {"item_thumbnail.png", "metadata.json"}},
      {"letter case only", "item", std::string("M"), "Item",
       {"Item.png", "Item_thumbnail.png", "metadata.json"}},
  };
  for (const auto& c : cases) {
    fixtures::TempDir tmp;
    LibraryBuilder lib(tmp.path() / "lib");
    const fs::path dir = lib.add_item(item_meta(item_id(1)), {.main = c.main, .thumbnail = true});
    // Only the stored name changes; the files keep the stem "item" that the builder gave them.
    if (c.file_name != "item") {
      auto meta = item_meta(item_id(1), c.file_name);
      lib.rewrite_item_meta(meta);
    }
    auto state = open_at(lib);
    ItemPatch patch;
    patch.name = c.new_name;
    auto r = update_item_metadata(state, {item_id(1)}, patch);
    ASSERT_THAT(r.updated, ElementsAre(item_id(1))) << c.what << ::testing::PrintToString(failure_texts(r));
    EXPECT_EQ(list_names(dir), c.files_after) << c.what;
    EXPECT_EQ(state.items.at(0)->meta.name, c.new_name) << c.what;
  }
}

TEST(HttpUrl, WhatBrowsersWouldOpen) {
  struct Case {
    std::string url;
    bool ok;
  };
  // Accepted: IDN hosts, userinfo, bracketed IPv6 (with an embedded IPv4 tail), hex IPv4
  // shorthand, missing or backslash separators, an empty port, and '-' or '_' in labels. Rejected:
  // other or missing schemes, empty hosts, spaces and forbidden host characters, bad or
  // slash-encoding escapes, ports over 65535 or non-numeric, malformed IPv6, out-of-range or
  // overlong IPv4, control characters including U+0085, and invalid UTF-8.
  const Case cases[] = {
      {"http://example.com", true},
      {"HTTPS://Example.COM:443/p?q=1#f", true},
      {"http://中文.例子/路径 空格", true},
      {"http://user:pw@host.example/", true},
      {"http://[::1]:8080/x", true},
      {"http://[2001:db8::1.2.3.4]/", true},
      {"http://127.0.0.1/", true},
      {"http://0x7f.1/", true},
      {"http:example.com", true},  // slashes are optional for web schemes
      {"http:\\\\example.com\\a", true},
      {"http://example.com:/", true},
      {"http://a-.b_c.com", true},
      {"", false},
      {"example.com", false},
      {"//example.com", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"http://", false},
      {"http:///", false},
      {"http:///path", true},  // extra slashes are skipped: the host is "path"
      {"http://user@", false},
      {"http://:80/", false},
      {"http://exa mple.com", false},
      {"http://exa<mple.com", false},
      {"http://%zz.com", false},
      {"http://a%2Fb.com", false},
      {"http://example.com:65536", false},
      {"http://example.com:8a", false},
      {"http://[::1", false},
      {"http://[1:2:3]/", false},
      {"http://[::1::2]/", false},
      {"http://1.2.3.256", false},
      {"http://1.2.3.4.5", false},
      {"http://999999999999", false},
      {"http://example.com/\x01", false},
      {"http://example.com/\u0085", false},
      {"http://\xFF.com", false},
  };
  // The URL is streamed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(is_full_http_url(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace kavix::edits
