/*
 * Tests the on-disk library index. index_cache_path names one file per canonical library root
 * inside cache/library-index; write_library_index writes items to a temporary file that
 * commit_index_file renames into place; read_library_index reads it back into a LibraryState,
 * whole or streamed, sequentially or in parallel parts. IndexFileTest creates a library folder
 * with its root record and works out the index location in SetUp. Most tests either round-trip
 * records through write and commit, or write JSON text directly and check the exact error. Others
 * cover size limits, cleanup of temporary files, closing the folder for writes at exit, and path
 * comparison.
 */
#include "library/index_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixtures/library_builder.hpp"
#include "json/writer.hpp"

namespace kavix::library {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

// Sorted file names in dir, or an empty list when it cannot be listed. Tests can then compare a
// folder's contents as a whole.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The JSON string literal for s, with quotes and escapes, as the writer emits it. It is used to
// embed the root path in index texts.
std::string json_text(std::string_view s) {
  std::string out;
  json::StringOut w{out};
  json::write_string(w, s);
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Each search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not replaced again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Arguments follow FileStamp's fields: modification time as seconds and nanoseconds, optional
// creation time, then length.
FileStamp file_stamp(uint64_t secs, uint32_t nanos, std::optional<FileTime> created, uint64_t len) {
  return FileStamp{FileTime{secs, nanos}, created, len};
}

// A library folder with its root record, and a cache folder beside it.
class IndexFileTest : public ::testing::Test {
 protected:
  // LibraryBuilder sets up root_, including the metadata.json that reading needs. The cache folder
  // is left uncreated.
  void SetUp() override {
    root_ = tmp_.path() / "lib";
    cache_ = tmp_.path() / "cache";
    fixtures::LibraryBuilder lib(root_);
    // The location comes from the canonical root, so root_ must already exist when it is worked
    // out.
    auto loc = index_cache_path(cache_, root_);
    ASSERT_TRUE(loc) << loc.error().display();
    loc_ = *loc;
  }

  // The name, lastModified and infoDir under root_/images are filled in. When file is given, it is
  // a name inside infoDir and becomes filePath.
  ItemPtr item(std::string id, int64_t last_modified, std::optional<std::string> file,
               std::optional<ItemStamp> stamp) const {
    auto r = std::make_shared<ItemRecord>();
    r->meta.id = id;
    r->meta.name = "条目" + id;
    r->meta.lastModified = last_modified;
    r->infoDir = root_.native() + "/images/" + id + ".info";
    if (file) r->filePath = r->infoDir + "/" + *file;
    r->stamp = stamp;
    return r;
  }

  // An index text with %R standing for the canonical root, %D for a valid
  // item folder name and %M for a minimal item record.
  std::string fill(std::string text) const {
    replace_all(text, "%R", json_text(loc_.canonicalRoot.native()));
    replace_all(text, "%D", "\"LX0000000001A.info\"");
    replace_all(text, "%M", R"({"id":"LX0000000001A"})");
    return text;
  }

  // Write to a temporary file, commit it by rename, then read back with read_limits. The first
  // step that fails supplies the returned error.
  Result<LibraryState> write_and_read(std::vector<ItemPtr> items, const IndexLimits& read_limits = {}) {
    auto pending = write_library_index(loc_, items);
    if (!pending) return std::unexpected(pending.error());
    if (auto done = commit_index_file(std::move(*pending)); !done) return std::unexpected(done.error());
    return read_library_index(loc_, root_, read_limits);
  }

  TempDir tmp_;
  fs::path root_;
  fs::path cache_;
  IndexLocation loc_;
};

TEST_F(IndexFileTest, LocationIsHashedCanonicalRootInIndexFolder) {
  EXPECT_EQ(loc_.canonicalRoot, fs::canonical(root_));
  EXPECT_EQ(loc_.indexPath.parent_path(), cache_ / "library-index");
  const std::string name = loc_.indexPath.filename().string();
  // Sixteen lower-case hex digits plus ".json" make 21 bytes.
  ASSERT_EQ(name.size(), 16u + 5u);
  EXPECT_TRUE(name.ends_with(".json"));
  EXPECT_EQ(name.substr(0, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(fs::exists(cache_)) << "working out the location creates nothing";

  // Other spellings of the same folder share one index file.
  fs::create_directory_symlink(root_, tmp_.path() / "link");
  // A trailing "/./", a symlink and a ".." detour all canonicalise to root_, so each one maps to
  // the same index file.
  for (const fs::path& other : {fs::path(root_.native() + "/./"), tmp_.path() / "link", tmp_.path() / "lib/../lib"}) {
    auto again = index_cache_path(cache_, other);
    ASSERT_TRUE(again) << other;
    EXPECT_EQ(again->indexPath, loc_.indexPath) << other;
  }
  fs::create_directories(tmp_.path() / "other");
  EXPECT_NE(index_cache_path(cache_, tmp_.path() / "other")->indexPath, loc_.indexPath);

  // A root that does not exist fails with the system's ENOENT text, because canonicalising it
  // fails.
  auto missing = index_cache_path(cache_, tmp_.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), std::error_code(ENOENT, std::system_category()).message());
}

TEST_F(IndexFileTest, RoundTripKeepsEveryRecordField) {
  // The nanoseconds are multiples of 100, so they survive the reader's cut to 100 ns unchanged and
  // the records compare equal.
  auto a = std::make_shared<ItemRecord>(*item("LX0000000001A", 300, "晨光.png",
                                              ItemStamp{file_stamp(1'700'000'000, 123'456'700, FileTime{1'600'000'000, 100}, 4096),
                                                        file_stamp(1'700'000'001, 0, std::nullopt, 321)}));
  a->meta.ext = "png";
  a->meta.tags = {"a", "标签"};
  a->meta.star = 4;
  // Unknown metadata keys are kept as extras and must be written back inside the record.
  ASSERT_TRUE(a->meta.set_extra("customKey", json::Object::from_members({{"x", json::Array{1, "二"}}})));
  ASSERT_TRUE(a->meta.set_extra("zLast", nullptr));
  const std::vector<ItemPtr> items = {
      a,
      item("0a1b2c3d-0000-4000-8000-00000000000f", 200, std::nullopt, std::nullopt),
      item("LX0000000003C", 100, "with\"quote\"and\\.txt", ItemStamp{}),
  };

  // A maxInMemoryBytes of 0 forces the streamed reader even for this small file. Both paths must
  // give records equal to those written.
  for (const uint64_t in_memory : {IndexLimits{}.maxInMemoryBytes, uint64_t{0}}) {
    SCOPED_TRACE(in_memory == 0 ? "streamed" : "in memory");
    auto state = write_and_read(items, IndexLimits{.maxInMemoryBytes = in_memory});
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_TRUE(state->indexPending);
    EXPECT_FALSE(state->indexDirty);
    EXPECT_EQ(state->root, root_.native());
    EXPECT_EQ(state->rootMetadata.applicationVersion, "4.0.0");
    ASSERT_EQ(state->items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(*state->items[i], *items[i]) << i;
  }

  const std::string text = read_file(loc_.indexPath);
  // The writer's layout: keys in a fixed order, dir as the folder's last component, and original
  // as the main file's name only.
  EXPECT_TRUE(text.starts_with(R"({"version":1,"root":)" + json_text(loc_.canonicalRoot.native()) + R"(,"items":[{"dir":"LX0000000001A.info","original":"晨光.png","metadata":{"id":)"))
      << text;
  EXPECT_THAT(text, HasSubstr(R"("stamp":{"directory":{"modified":{"secs_since_epoch":1700000000,"nanos_since_epoch":123456700},"created":{"secs_since_epoch":1600000000,"nanos_since_epoch":100},"len":4096},"metadata":{"modified":{"secs_since_epoch":1700000001,"nanos_since_epoch":0},"created":null,"len":321}})"));
  EXPECT_EQ(text.find_first_of("\n\t "), std::string::npos);
  EXPECT_TRUE(text.ends_with("]}"));

  struct stat st{};
  ASSERT_EQ(::stat(loc_.indexPath.c_str(), &st), 0);
  // The committed index has mode 0600, and no temporary file is left beside it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(files_in(loc_.indexPath.parent_path()), std::vector<std::string>{loc_.indexPath.filename().string()});
}

TEST_F(IndexFileTest, EmptyLibraryWritesEmptyItemList) {
  auto state = write_and_read({});
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_TRUE(state->items.empty());
  EXPECT_EQ(read_file(loc_.indexPath), R"({"version":1,"root":)" + json_text(loc_.canonicalRoot.native()) + R"(,"items":[]})");
}

// The reader accepts objects or positional arrays, keys in any order, unknown keys and surrounding
// white space. Each text must give the one item LX0000000001A with the listed stamp and main file.
TEST_F(IndexFileTest, AcceptsEveryFormTheReaderAllows) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<ItemStamp> stamp;
    std::optional<std::string> original;
  };
  const ItemStamp five{file_stamp(5, 100, std::nullopt, 7), file_stamp(6, 0, FileTime{1, 0}, 8)};
  // In the carry case, [3,2000000199] reads as 3+2 = 5 seconds with 199 ns cut to 100 ns, which
  // equals five's directory time.
  const Case cases[] = {
      {"keys in any order, unknown keys skipped",
       R"({"items":[{"stamp":null,"zz":[1,{"a":"\u00e9"}],"metadata":%M,"dir":%D}],"extra":{"q":[]},"root":%R,"version":1})",
       std::nullopt, std::nullopt},
      {"optional keys missing", R"({"version":1,"root":%R,"items":[{"dir":%D,"metadata":%M}]})", std::nullopt, std::nullopt},
      {"positional records",
       R"([1,%R,[[%D,"a.png",%M,[[[5,100],null,7],[{"secs_since_epoch":6,"nanos_since_epoch":0},[1,0],8]]]]])", five,
       "a.png"},
      {"unknown keys in stamps",
       R"({"version":1,"root":%R,"items":[{"dir":%D,"metadata":%M,"stamp":{"x":1,"directory":{"len":7,"modified":{"nanos_since_epoch":100,"secs_since_epoch":5},"y":null},"metadata":[[6,0],[1,0],8]}}]})",
       five, std::nullopt},
      {"nanoseconds carry into seconds and are cut to 100 ns",
       R"({"version":1,"root":%R,"items":[{"dir":%D,"metadata":%M,"stamp":[[[3,2000000199],null,7],[[6,0],[1,0],8]]}]})",
       five, std::nullopt},
      {"white space around the value", " \n\t{\"version\":1,\"root\":%R,\"items\":[{\"dir\":%D,\"metadata\":%M}]}\r\n ",
       std::nullopt, std::nullopt},
      {"id in the record differs from the folder name",
       R"({"version":1,"root":%R,"items":[{"dir":"LX0000000009Z.info","metadata":%M}]})", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(loc_.indexPath, fill(c.text));
    auto state = read_library_index(loc_, root_);
    ASSERT_TRUE(state) << state.error().display();
    ASSERT_EQ(state->items.size(), 1u);
    const ItemRecord& r = *state->items[0];
    EXPECT_EQ(r.meta.id, "LX0000000001A");
    // The folder comes from dir, joined under root/images. In the last case dir names another
    // folder, yet the id from the record is kept.
    EXPECT_EQ(fs::path(r.infoDir).parent_path(), root_ / "images");
    EXPECT_EQ(r.stamp, c.stamp);
    EXPECT_EQ(r.filePath, c.original ? std::optional(r.infoDir + "/" + *c.original) : std::nullopt);
  }

  // A root that differs only by a trailing separator is the same root.
  write_file(loc_.indexPath, fill(R"({"version":1,"root":)" + json_text(loc_.canonicalRoot.native() + "/") +
                                  R"(,"items":[]})"));
  EXPECT_TRUE(read_library_index(loc_, root_));
}

// Every text must fail. Version or root mismatches and invalid entries must give exactly their
// constants; the JSON reader's messages are matched by a part only.
TEST_F(IndexFileTest, RejectsEveryInvalidFile) {
  std::string upper_root = loc_.canonicalRoot.native();
  // Upper-casing the canonical root tests that the root is compared by bytes, so a difference in
  // case alone is a mismatch.
  for (char& ch : upper_root) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string wrong_case = R"({"version":1,"root":)" + json_text(upper_root) + R"(,"items":[]})";
  struct Case {
    std::string text;
    std::string message;  // the whole message, or for the JSON reader's errors a part of it
  };
  const std::string mismatch(kIndexVersionOrRootMismatch);
  const std::string invalid(kIndexEntryInvalid);
  auto one = [](std::string entry) { return R"({"version":1,"root":%R,"items":[)" + entry + "]}"; };
  // Invalid entries include an id of the wrong length, a separator, a wrong or NUL-damaged ".info"
  // suffix, an empty or missing id, one folder twice, and an original that is not a single plain
  // name. In the numeric cases, 2^63 seconds or a nanosecond carry past the largest u64 is out of
  // range, 2^32 is too big for u32, and 65536 is too big for u16.
  const Case cases[] = {
      {R"({"version":2,"root":%R,"items":[]})", mismatch},
      {R"({"version":0,"root":%R,"items":[]})", mismatch},
      {wrong_case, mismatch},
      {R"({"version":1,"root":"/elsewhere","items":[]})", mismatch},
      {one(R"({"dir":"LX000000001A.info","metadata":%M})"), invalid},    // 12-byte id
      {one(R"({"dir":"LX00000/00001A.info","metadata":%M})"), invalid},  // two components
      {one(R"({"dir":"LX0000000001A.INFO","metadata":%M})"), invalid},
      {one(R"({"dir":"LX0000000001A\u0000info","metadata":%M})"), invalid},
      {one(R"({"dir":"LX0000000001A.inf\u0000","metadata":%M})"), invalid},
      {one(R"({"dir":%D,"metadata":{"id":""}})"), invalid},
      {one(R"({"dir":%D,"metadata":{}})"), invalid},
      {one(R"({"dir":%D,"metadata":%M},{"dir":%D,"metadata":{"id":"other"}})"), invalid},
      {one(R"({"dir":%D,"original":"sub/a.png","metadata":%M})"), invalid},
      {one(R"({"dir":%D,"original":"","metadata":%M})"), invalid},
      {one(R"({"dir":%D,"original":"..","metadata":%M})"), invalid},
      {R"({"version":1,"version":1,"root":%R,"items":[]})", "duplicate field `version`"},
      {one(R"({"dir":%D,"metadata":%M,"stamp":null,"stamp":null})"), "duplicate field `stamp`"},
      {R"({"version":1,"items":[]})", "missing field `root`"},
      {one(R"({"metadata":%M})"), "missing field `dir`"},
      {one(R"({"dir":%D})"), "missing field `metadata`"},
      {one(R"({"dir":%D,"metadata":%M,"stamp":{"directory":[[1,0],null,1]}})"), "missing field `metadata`"},
      {one(R"({"dir":%D,"metadata":%M,"stamp":[{"modified":[1,0]},[[1,0],null,1]]})"), "missing field `len`"},
      {one(R"({"dir":%D,"metadata":%M,"stamp":[{"len":1},[[1,0],null,1]]})"), "missing field `modified`"},
      {one(R"({"dir":%D,"metadata":%M,"stamp":[[{"secs_since_epoch":1},null,1],[[1,0],null,1]]})"),
       "missing field `nanos_since_epoch`"},
      {one(R"({"dir":%D,"metadata":%M,"stamp":[[{"secs_since_epoch":1,"nanos_since_epoch":0,"x":0},null,1],[[1,0],null,1]]})"),
       "unknown field `x`"},
      {one(R"({"dir":%D,"metadata":%M,"stamp":[[{"secs_since_epoch":1,"secs_since_epoch":1},null,1],[[1,0],null,1]]})"),
       "duplicate field `secs_since_epoch`"},
      {R"([1,%R])", "invalid length 2, expected struct Snapshot with 3 elements"},
      {R"([1,%R,[],null])", "trailing characters"},
      {one(R"([%D,null,%M])"), "invalid length 3, expected struct SnapshotEntry with 4 elements"},
      {one(R"([%D,null,%M,[[[1,0],null,1]]])"), "invalid length 1, expected struct ItemStamp with 2 elements"},
      {one(R"([%D,null,%M,[[[1,0],null],[[1,0],null,1]]])"), "invalid length 2, expected struct FileStamp with 3 elements"},
      {one(R"([%D,null,%M,[[[1],null,1],[[1,0],null,1]]])"), "invalid length 1, expected struct FileTime with 2 elements"},
      {one(R"([%D,null,%M,[[[1,0,0],null,1],[[1,0],null,1]]])"), "trailing characters"},
      {one(R"([%D,null,%M,[[[18446744073709551615,1000000000],null,1],[[1,0],null,1]]])"), "file time out of range"},
      {one(R"([%D,null,%M,[[[9223372036854775808,0],null,1],[[1,0],null,1]]])"), "file time out of range"},
      {one(R"([%D,null,%M,[[[1,4294967296],null,1],[[1,0],null,1]]])"), "expected an unsigned 32-bit integer"},
      {one(R"([%D,null,%M,[[[-1,0],null,1],[[1,0],null,1]]])"), "expected an unsigned 64-bit integer"},
      {one(R"([%D,null,%M,[[[1,0],null,1.5],[[1,0],null,1]]])"), "invalid type: floating point"},
      {one(R"([%D,null,%M,[[[1,0],null,"1"],[[1,0],null,1]]])"), "expected an unsigned 64-bit integer"},
      {one(R"([%D,null,%M,[[null,null,1],[[1,0],null,1]]])"), "invalid type: null, expected struct FileTime"},
      {one(R"([%D,null,%M,"x"])"), "expected struct ItemStamp"},
      {R"({"version":65536,"root":%R,"items":[]})", "expected an unsigned 16-bit integer"},
      {R"({"version":1.0,"root":%R,"items":[]})", "expected an unsigned 16-bit integer"},
      {R"({"version":null,"root":%R,"items":[]})", "invalid type: null"},
      {R"({"version":1,"root":%R,"items":null})", "expected a sequence"},
      {R"({"version":1,"root":%R,"items":[null]})", "expected struct SnapshotEntry"},
      {one(R"({"dir":null,"metadata":%M})"), "invalid type: null, expected a string"},
      {one(R"({"dir":%D,"metadata":null})"), "expected struct ItemMeta"},
      {one(R"({"dir":%D,"metadata":[]})"), "expected struct ItemMeta"},
      {one(R"({"dir":%D,"metadata":{"id":"LX0000000001A","id":"b"}})"), "duplicate field `id`"},
      {R"({"version":1,"root":%R,"items":[]} {})", "trailing characters"},
      {R"("snapshot")", "expected struct Snapshot"},
      {R"({"version":1,"root":%R,"items":[)", "EOF while parsing"},
      {"", "EOF while parsing a value"},
  };
  // The same rules hold for a file read whole and for one streamed.
  for (const uint64_t in_memory : {IndexLimits{}.maxInMemoryBytes, uint64_t{0}}) {
    // The whole-file reader and the streamed one must reject each text with the same message.
    for (const Case& c : cases) {
      const std::string text = fill(c.text);
      SCOPED_TRACE(text);
      write_file(loc_.indexPath, text);
      auto state = read_library_index(loc_, root_, IndexLimits{.maxInMemoryBytes = in_memory});
      ASSERT_FALSE(state);
      if (c.message == mismatch || c.message == invalid) {
        EXPECT_EQ(state.error().display(), c.message);
      } else {
        EXPECT_THAT(state.error().display(), HasSubstr(c.message));
      }
    }
  }
}

// With no index file, the error is the ENOENT text. With the index present but the library's own
// metadata.json removed, the read still fails.
TEST_F(IndexFileTest, MissingIndexOrRootRecordFails) {
  auto missing = read_library_index(loc_, root_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), std::error_code(ENOENT, std::system_category()).message());

  write_file(loc_.indexPath, fill(R"({"version":1,"root":%R,"items":[]})"));
  fs::remove(root_ / "metadata.json");
  EXPECT_FALSE(read_library_index(loc_, root_));
}

// A valid index of no items, padded with white space to exactly `size` bytes.
std::string padded_index(const std::string& root, size_t size) {
  // resize pads with spaces. size must be at least the JSON's length, or the text would be cut
  // short.
  std::string text = R"({"version":1,"root":)" + json_text(root) + R"(,"items":[]})";
  text.resize(size, ' ');
  return text;
}

TEST_F(IndexFileTest, SizeLimitsOnReading) {
  const std::string root = loc_.canonicalRoot.native();
  const IndexLimits limits{.maxFileBytes = 4096, .maxInMemoryBytes = 1024};
  struct Case {
    size_t size;
    bool ok;
  };
  // With limits 4096/1024, a 1024-byte file is read whole, 1025 and 4096 are streamed, and 4097 is
  // over maxFileBytes and refused with kIndexTooLarge.
  for (const Case c : {Case{1024, true}, Case{1025, true}, Case{4096, true}, Case{4097, false}}) {
    SCOPED_TRACE(c.size);
    write_file(loc_.indexPath, padded_index(root, c.size));
    auto state = read_library_index(loc_, root_, limits);
    if (c.ok) {
      EXPECT_TRUE(state) << state.error().display();
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().display(), kIndexTooLarge);
    }
  }

  // The real in-memory boundary: 32 MiB is read whole, one byte more is streamed.
  for (const size_t size : {size_t{33'554'432}, size_t{33'554'433}}) {
    // With default limits, 33,554,432 bytes is the last size read whole. Both sides of that
    // boundary must still read.
    write_file(loc_.indexPath, padded_index(root, size));
    auto state = read_library_index(loc_, root_);
    EXPECT_TRUE(state) << size << ": " << state.error().display();
  }

  // Beyond 256 MiB nothing is read at all (the file is sparse, not even JSON).
  {
    FILE* f = std::fopen(loc_.indexPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // 268,435,457 bytes is one past 256 MiB. ftruncate extends the file without writing, so only
    // the size check can refuse it.
    ASSERT_EQ(::ftruncate(fileno(f), 268'435'457), 0);
    std::fclose(f);
  }
  auto huge = read_library_index(loc_, root_);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(), kIndexTooLarge);
}

TEST_F(IndexFileTest, FileThatGrowsWhileReadIsRefused) {
  // A file that reports size 0 and then delivers more than the in-memory
  // limit, as one that grows while it is read does. (A pipe is no longer read
  // at all: only regular files are.)
  fs::create_directories(loc_.indexPath.parent_path());
  // The index path resolves to a file whose reported size is 0 but whose content runs past 1024
  // bytes. The read must fail with kIndexSizeChanged rather than keep the extra data.
  fs::create_symlink("/proc/self/maps", loc_.indexPath);
  auto state = read_library_index(loc_, root_, IndexLimits{.maxFileBytes = 4096, .maxInMemoryBytes = 1024});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().display(), kIndexSizeChanged);
}

TEST_F(IndexFileTest, OversizeWriteLeavesOldIndexAndNoTemporaryFile) {
  auto first = write_and_read({item("LX0000000001A", 1, "a.png", std::nullopt)});
  ASSERT_TRUE(first) << first.error().display();
  const std::string before = read_file(loc_.indexPath);

  std::vector<ItemPtr> many;
  for (int i = 0; i < 50; ++i) many.push_back(item("LX00000000" + std::to_string(100 + i), i, "b.png", std::nullopt));
  // Fifty entries cannot fit in 2000 bytes, so the write fails before commit. The previous index
  // stays byte for byte, and the temporary file is gone.
  auto pending = write_library_index(loc_, many, IndexLimits{.maxFileBytes = 2000});
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().display(), kIndexTooLarge);
  EXPECT_EQ(read_file(loc_.indexPath), before);
  EXPECT_EQ(files_in(loc_.indexPath.parent_path()), std::vector<std::string>{loc_.indexPath.filename().string()});
}

TEST_F(IndexFileTest, WriteFailuresReportAndLeaveNothing) {
  // "library-index" is a file, so the folder cannot be made.
  write_file(cache_ / "library-index", "x");
  auto blocked = write_library_index(loc_, std::vector<ItemPtr>{});
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().display().empty());
  // The blocking file is neither replaced nor changed.
  EXPECT_EQ(read_file(cache_ / "library-index"), "x");

  // A bare relative file name has no parent folder to write into, so it is refused with
  // kIndexFolderInvalid.
  auto no_folder = write_library_index(IndexLocation{"index.json", loc_.canonicalRoot}, std::vector<ItemPtr>{});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().display(), kIndexFolderInvalid);

  fs::remove(cache_ / "library-index");
  auto bad_dir = std::make_shared<ItemRecord>(*item("LX0000000001A", 1, std::nullopt, std::nullopt));
  // "/" has no last component to store as dir. The whole write fails with kIndexEntryDirInvalid,
  // leaving the now existing index folder empty.
  bad_dir->infoDir = "/";
  auto no_entry = write_library_index(loc_, std::vector<ItemPtr>{bad_dir});
  ASSERT_FALSE(no_entry);
  EXPECT_EQ(no_entry.error().display(), kIndexEntryDirInvalid);
  EXPECT_TRUE(files_in(cache_ / "library-index").empty());
}

// snapshot_entry_of builds what is written for one record. dir and original are last path
// components, ignoring trailing separators and ".". A non-UTF-8 file name drops both original and
// stamp; a path with no name drops only original; an unstorable stamp drops only the stamp. A
// folder path with no usable last component refuses the entry.
TEST(SnapshotEntryOf, TakesLastComponentsAndDropsWhatCannotBeStored) {
  const ItemStamp good{file_stamp(10, 500, std::nullopt, 1), file_stamp(11, 0, FileTime{9, 0}, 2)};
  ItemStamp huge = good;
  // 2^63 seconds is beyond what the index can store as a file time.
  huge.metadata.created = FileTime{uint64_t{1} << 63, 0};
  ItemStamp bad_nanos = good;
  // One billion nanoseconds is a whole second, outside the range 0 to 999,999,999.
  bad_nanos.directory.modified.nanos = 1'000'000'000;
  struct Case {
    const char* name;
    std::string infoDir;
    std::optional<std::string> filePath;
    std::optional<ItemStamp> stamp;
    std::optional<std::string> dir;  // none: the entry is refused
    std::optional<std::string> original;
    std::optional<ItemStamp> written_stamp;
  };
  const Case cases[] = {
      {"plain", "/l/images/A.info", "/l/images/A.info/a.png", good, "A.info", "a.png", good},
      {"trailing separators and dots", "/l/images/A.info/./", "/l/images/A.info/a.png/", good, "A.info", "a.png", good},
      {"no main file", "/l/images/A.info", std::nullopt, std::nullopt, "A.info", std::nullopt, std::nullopt},
      {"main file path without a name", "/l/images/A.info", "/l/..", good, "A.info", std::nullopt, good},
      {"main file name not UTF-8", "/l/images/A.info", "/l/images/A.info/\xff.png", good, "A.info", std::nullopt,
       std::nullopt},
      {"time beyond file times", "/l/images/A.info", "/l/a.png", huge, "A.info", "a.png", std::nullopt},
      {"nanoseconds out of range", "/l/images/A.info", "/l/a.png", bad_nanos, "A.info", "a.png", std::nullopt},
      {"folder path is a root", "/", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"folder path is empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"folder path ends in ..", "/l/images/..", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRecord r;
    r.meta.id = "A";
    r.infoDir = c.infoDir;
    r.filePath = c.filePath;
    r.stamp = c.stamp;
    auto e = snapshot_entry_of(r);
    if (!c.dir) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().display(), kIndexEntryDirInvalid);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->dir, *c.dir);
    EXPECT_EQ(e->original, c.original);
    EXPECT_EQ(e->stamp, c.written_stamp);
    // The entry points at the record's own metadata instead of holding a copy.
    EXPECT_EQ(e->metadata, &r.meta);
  }
}

// An unstorable stamp or a non-UTF-8 file name removes only those parts of its entry. The write
// still succeeds, and the other entries keep their stamps.
TEST_F(IndexFileTest, UnstorableStampOrFileNameDoesNotFailTheWrite) {
  ItemStamp huge{file_stamp(1, 0, std::nullopt, 1), file_stamp(1, 0, std::nullopt, 1)};
  huge.directory.modified.secs = uint64_t{1} << 63;
  const ItemStamp good{file_stamp(1, 0, std::nullopt, 1), file_stamp(2, 0, std::nullopt, 2)};
  auto state = write_and_read({item("LX0000000001A", 3, "a.png", huge), item("LX0000000002B", 2, "\xfe.png", good),
                               item("LX0000000003C", 1, "c.png", good)});
  ASSERT_TRUE(state) << state.error().display();
  ASSERT_EQ(state->items.size(), 3u);
  EXPECT_EQ(state->items[0]->stamp, std::nullopt);
  EXPECT_TRUE(state->items[0]->filePath);
  EXPECT_EQ(state->items[1]->stamp, std::nullopt);
  EXPECT_EQ(state->items[1]->filePath, std::nullopt);
  EXPECT_EQ(state->items[2]->stamp, good);
}

// The pending write's temporary file is named by a UUID plus ".tmp", lives in the index folder and
// has mode 0600. Destroying it without a commit deletes the file.
TEST_F(IndexFileTest, PendingFileIsDeletedUnlessCommitted) {
  const fs::path folder = loc_.indexPath.parent_path();
  {
    auto pending = write_library_index(loc_, std::vector<ItemPtr>{});
    ASSERT_TRUE(pending);
    const std::string name = pending->temp_path().filename().string();
    EXPECT_EQ(pending->temp_path().parent_path(), folder);
    EXPECT_EQ(name.size(), 36u + 4u);
    EXPECT_TRUE(name.ends_with(".tmp"));
    EXPECT_EQ(name[14], '4');  // version 4 UUID
    struct stat st{};
    ASSERT_EQ(::stat(pending->temp_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(loc_.indexPath));
  }
  // Leaving the scope destroyed the uncommitted pending write, and its temporary file went with
  // it.
  EXPECT_TRUE(files_in(folder).empty());

  // A rename that fails (the index path is a folder with content) deletes the
  // temporary file and leaves the folder alone.
  write_file(loc_.indexPath / "keep", "k");
  auto pending = write_library_index(loc_, std::vector<ItemPtr>{});
  ASSERT_TRUE(pending);
  // The commit renames onto the index path, which fails because that path is a non-empty folder.
  // The temporary file is still removed.
  auto done = commit_index_file(std::move(*pending));
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().display().empty());
  EXPECT_EQ(files_in(folder), std::vector<std::string>{loc_.indexPath.filename().string()});
  EXPECT_EQ(read_file(loc_.indexPath / "keep"), "k");
}

// Only regular ".tmp" files that are two hours old are removed, so the count is 1. The fresh
// ".tmp", the old ".json" and the old ".tmp" folder stay. A cache folder that does not exist
// yields 0.
TEST_F(IndexFileTest, StaleTemporaryFilesAreRemoved) {
  const fs::path folder = cache_ / "library-index";
  write_file(folder / "old.tmp", "x");
  write_file(folder / "fresh.tmp", "x");
  write_file(folder / "old.json", "x");
  fs::create_directories(folder / "olddir.tmp");
  // Access and modification times are both set two hours back.
  const timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const char* name : {"old.tmp", "old.json", "olddir.tmp"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), two_hours_ago, 0), 0);

  EXPECT_EQ(remove_stale_index_temp_files(cache_), 1u);
  EXPECT_EQ(files_in(folder), (std::vector<std::string>{"fresh.tmp", "old.json", "olddir.tmp"}));
  EXPECT_EQ(remove_stale_index_temp_files(tmp_.path() / "nowhere"), 0u);
}

// The exit ends the process without waiting for background jobs: it waits a
// bounded while for writes in flight, then deletes what they would leave.
TEST_F(IndexFileTest, ClosingTheIndexFolderWaitsForWritesThenDeletesTheirTemporaries) {
  const fs::path folder = loc_.indexPath.parent_path();
  const std::vector<ItemPtr> items = {item("LX0000000001A", 1, "a.png", std::nullopt)};

  // A write that finishes while the exit waits is kept.
  auto committed = write_library_index(loc_, items);
  ASSERT_TRUE(committed) << committed.error().display();
  // The commit lands 100 ms into a wait of up to 60 s. Once nothing is in flight,
  // close_index_writes returns 0 deleted temporaries and the committed index stays.
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(commit_index_file(std::move(*committed)));
  });
  EXPECT_EQ(close_index_writes(cache_, std::chrono::seconds(60)), 0u);
  finisher.join();
  EXPECT_EQ(files_in(folder), std::vector<std::string>{loc_.indexPath.filename().string()});
  EXPECT_TRUE(read_library_index(loc_, root_));

  // The folder is closed now: a later write is refused and leaves nothing.
  auto refused = write_library_index(loc_, items);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kIndexWritesClosed);
  EXPECT_EQ(files_in(folder), std::vector<std::string>{loc_.indexPath.filename().string()});

  // Another cache folder is not affected; a write there that outlasts its
  // exit's wait loses its temporary file, and its commit then fails.
  const fs::path other_cache = tmp_.path() / "other-cache";
  auto other = index_cache_path(other_cache, root_);
  ASSERT_TRUE(other);
  auto stuck = write_library_index(*other, items);
  ASSERT_TRUE(stuck) << stuck.error().display();
  EXPECT_TRUE(fs::exists(stuck->temp_path()));
  // With a zero wait, the pending write is still in flight, so close deletes its temporary (count
  // 1). The later commit then has nothing to rename.
  EXPECT_EQ(close_index_writes(other_cache, std::chrono::milliseconds(0)), 1u);
  EXPECT_FALSE(fs::exists(stuck->temp_path()));
  EXPECT_FALSE(commit_index_file(std::move(*stuck)));
  EXPECT_EQ(files_in(other->indexPath.parent_path()), std::vector<std::string>{});
}

// same_path ignores repeated separators, "." and trailing separators but compares components by
// bytes. Case matters, ".." is not resolved, relative paths differ from absolute ones and a
// backslash is an ordinary byte.
TEST(SamePath, ComparesComponentsByBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},     {"/a/b/", "/a/b", true},   {"/a//b", "/a/b", true},  {"/a/./b", "/a/b", true},
      {"/a/B", "/a/b", false},    {"/a/b/..", "/a", false},  {"a/b", "/a/b", false},   {"/a\\b", "/a/b", false},
      {"/", "//", true},          {"/a/bc", "/a/b/c", false}, {"/a", "/a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Each pair is checked both ways, so the comparison must be symmetric.
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace kavix::library

namespace kavix::library {
namespace {

// Everything a read gives, as one text: the records in order, or the error.
std::string outcome_of(const Result<LibraryState>& state) {
  // Two reads are equal exactly when these texts are: per record, the folder, the main file,
  // whether a stamp is present and the serialised metadata, or else the whole error text.
  if (!state) return "error: " + state.error().display();
  std::string out = "ok";
  for (const auto& item : state->items) {
    out += "\n" + item->infoDir + " | " + item->filePath.value_or("-") + " | " + (item->stamp ? "stamp" : "-") + " | ";
    records::ser_item_meta_json(item->meta, out);
  }
  return out;
}

// Extends IndexFileTest to compare read_snapshot_in_parts and the parallel read with the
// sequential reader on the same files.
class IndexPartsTest : public IndexFileTest {
 protected:
  // Items of every shape the writer produces, with a nested "dir" key that
  // looks like an entry separator and, when asked, one entry of 3000 bytes.
  std::string written_index(bool huge_entry, bool nested_dir = false) {
    // Sixty items with ids LX00000000000 to LX00000000059 and descending lastModified, so written
    // order equals index order. Stamps alternate, and two in three have a main file, so entries
    // differ in shape.
    std::vector<ItemPtr> items;
    for (int i = 0; i < 60; ++i) {
      char id[14];
      std::snprintf(id, sizeof id, "LX%011d", i);
      auto r = std::make_shared<ItemRecord>(*item(id, 1000 - i, i % 3 ? std::optional<std::string>("f.png") : std::nullopt,
                                                  i % 2 ? std::optional<ItemStamp>(ItemStamp{}) : std::nullopt));
      r->meta.tags = {"标签", "t" + std::to_string(i)};
      r->meta.palettes.push_back({records::ByteList{1, 2, 3}, 0.5});
      if (nested_dir && i == 7) {
        // `},{"dir":"` inside the record: a cut there leaves parts that do not read.
        EXPECT_TRUE(r->meta.set_extra("nest", json::Array{json::Object::from_members({{"a", 1}}),
                                                           json::Object::from_members({{"dir", "x"}})}));
      }
      // A 3000-byte annotation on item 30 makes one entry larger than a 2048-byte part.
      if (huge_entry && i == 30) r->meta.annotation = std::string(3000, 'n');
      items.push_back(r);
    }
    auto pending = write_library_index(loc_, items);
    EXPECT_TRUE(pending);
    EXPECT_TRUE(commit_index_file(std::move(*pending)));
    return read_file(loc_.indexPath);
  }

  // Runs the parallel reader directly on the committed file. It gives no snapshot when it does not
  // take the file, leaving that file to the sequential reader.
  std::optional<Snapshot> parts_of(uint64_t part_bytes) {
    const int fd = ::open(loc_.indexPath.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    struct stat st {};
    ::fstat(fd, &st);
    auto snap = read_snapshot_in_parts(fd, static_cast<uint64_t>(st.st_size), part_bytes);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the file offset stays for the sequential reader";
    ::close(fd);
    return snap;
  }
};

// The parallel read and the sequential read must agree on every input: the
// same records in the same order, or the same error at the same position.
// Part sizes from one entry per part to the whole file in one part.
TEST_F(IndexPartsTest, PartsAndSequentialReadAgree) {
  const std::string plain = written_index(false);
  const std::string huge = written_index(true);
  const std::string nested = written_index(false, true);
  auto edit = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  auto edit_last = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.rfind(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // An entry whose metadata holds the given number of nested arrays. 123 levels still read, while
  // 124 exceed the nesting limit.
  auto deep = [&](int levels) {
    return fill(R"({"version":1,"root":%R,"items":[{"dir":%D,"original":null,"metadata":{"id":"LX0000000001A","x":)" +
                std::string(levels, '[') + std::string(levels, ']') + R"(},"stamp":null}]})");
  };
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    bool in_parts;  // the layout the parallel read takes
  };
  std::string spaced = plain;
  // Line breaks between entries still read, but the parallel reader does not take that layout.
  replace_all(spaced, R"(},{"dir":)", "},\n  {\"dir\":");
  // in_parts says whether read_snapshot_in_parts itself accepts the file. A duplicated folder is
  // in its layout yet fails, and it must fail the same way as the sequential read.
  const std::vector<Case> cases = {
      {"as written", plain, true, true},
      {"one entry larger than the small parts", huge, true, true},
      {"white space between entries", spaced, true, false},
      {"a nested key that looks like an entry start", nested, true, false},
      {"white space at the end", edit_last(plain, "}]}", "}\n]\n}\n"), true, true},
      {"empty list", fill(R"({"version":1,"root":%R,"items":[]})"), true, true},
      {"keys in another order", fill(R"({"root":%R,"version":1,"items":[{"dir":%D,"original":null,"metadata":%M,"stamp":null}]})"), true, false},
      {"broken entry in the middle", edit(plain, R"("isDeleted":false)", R"("isDeleted":fals)"), false, false},
      {"wrong type in the middle", edit(plain, R"("width":0)", R"("width":"0")"), false, false},
      {"trailing comma", edit_last(plain, "}]}", "},]}"), false, false},
      {"trailing characters", plain + "x", false, false},
      {"missing end", plain.substr(0, plain.size() - 2), false, false},
      {"same folder twice", edit(plain, "LX00000000001.info", "LX00000000000.info"), false, true},
      {"entry nested to the limit", deep(123), true, true},
      {"entry nested past the limit", deep(124), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(loc_.indexPath, c.text);
    // A partBytes of 0 selects the sequential reader, whose outcome is the reference for every
    // part size and for the streamed reader.
    const std::string sequential = outcome_of(read_library_index(loc_, root_, IndexLimits{.partBytes = 0}));
    EXPECT_EQ(sequential.starts_with("ok"), c.ok) << sequential.substr(0, 300);
    for (const uint64_t part : {uint64_t{600}, uint64_t{2048}, uint64_t{1} << 20}) {
      SCOPED_TRACE(part);
      EXPECT_EQ(outcome_of(read_library_index(loc_, root_, IndexLimits{.partBytes = part})), sequential);
      // Streamed instead of read whole: the same again.
      EXPECT_EQ(outcome_of(read_library_index(loc_, root_, IndexLimits{.maxInMemoryBytes = 0, .partBytes = part})),
                sequential);
    }
    // Whether the parallel read itself took the file.
    const bool huge_in_small = c.name.starts_with("one entry larger");
    EXPECT_EQ(parts_of(uint64_t{1} << 20).has_value(), c.in_parts);
    // With 2048-byte parts the 3000-byte entry cannot fit, so the parallel read declines that
    // file, while 1 MiB parts still take it.
    EXPECT_EQ(parts_of(2048).has_value(), c.in_parts && !huge_in_small);
  }
}

}  // namespace
}  // namespace kavix::library
