/*
 * Checks the library index jobs against a host that records emitted events, counts scans and runs
 * a hook after the scan and another after the index write. Each test builds a three-item library
 * on disk and installs an opened state under generation 7, either read back from a freshly written
 * index or taken from a full scan. It then runs one job and inspects the slot state, the emitted
 * ready events and the index file's inode. The hooks let a test bump the revision or install
 * another open at the points where the job holds no lock, which shows when a job commits, retries,
 * discards or only logs.
 */
#include "library/index_jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>

#include "fixtures/library_builder.hpp"

namespace kavix::library {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The application as the jobs see it, with hooks that run right after the two
// unlocked steps, where another thread's edit or open would land.
class FakeHost : public IndexJobHost {
 public:
  explicit FakeHost(fs::path cache) : cache_(std::move(cache)) {}

  LibrarySlot& library() override { return slot; }
  const fs::path& cache_dir() const override { return cache_; }
  void emit(std::string_view event, std::string payload) override {
    events.push_back(std::string(event) + " " + payload);
  }
  // Counts the call before delegating, so an after_scan hook can tell which attempt it follows,
  // then returns the base scan's real result from disk.
  Result<ScanOutcome> scan(const fs::path& root, std::vector<ItemPtr> known) override {
    ++scans;
    auto out = IndexJobHost::scan(root, std::move(known));
    if (after_scan) after_scan();
    return out;
  }
  // Writes a pending index file without committing it; after_write runs before the job decides to
  // commit, so a hook here can make the job discard the file.
  Result<PendingIndexFile> write_index(const IndexLocation& location, std::span<const ItemPtr> items) override {
    auto out = write_library_index(location, items);
    if (after_write) after_write();
    return out;
  }

  // What another command does meanwhile: an in-memory edit, or another open.
  void edit() {
    // Takes the slot lock exclusively, as a command would, and bumps the revision the jobs compare
    // against; it dereferences state, so a library must be installed.
    std::unique_lock lock(slot.lock);
    ++slot.state->revision;
  }
  // Replaces state and generation together under the lock, which is how a later open looks to a
  // job that is already running.
  void install(LibraryState state, uint64_t generation) {
    std::unique_lock lock(slot.lock);
    slot.state = std::move(state);
    slot.generation = generation;
  }

  LibrarySlot slot;
  // Each entry is the event name, one space, then the payload.
  std::vector<std::string> events;
  int scans = 0;
  std::function<void()> after_scan;
  std::function<void()> after_write;

 private:
  fs::path cache_;
};

// Builds the exact line emit records, with keys in the order changed, reread, reused, root; for
// example (root, false, 0, 3) yields {"changed":false,"reread":0,"reused":3,"root":"..."}. The
// root is inserted unescaped, so this matches only roots with no characters the payload would
// escape.
std::string ready_event(const fs::path& root, bool changed, uint64_t reread, uint64_t reused) {
  return "kavix:library-index-ready {\"changed\":" + std::string(changed ? "true" : "false") +
         ",\"reread\":" + std::to_string(reread) + ",\"reused\":" + std::to_string(reused) + ",\"root\":\"" +
         root.native() + "\"}";
}

// Identity of the index file on disk: a rewrite renames a new file over it.
ino_t inode_of(const fs::path& p) {
  struct stat st{};
  // A failed stat yields 0, so a missing index file compares as inode 0.
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class IndexJobsTest : public ::testing::Test {
 protected:
  // The generation every job call passes; a job acts only while slot.generation equals it.
  static constexpr uint64_t kGeneration = 7;

  // Items get ids 1 to 3 and lastModified 1 to 3; the reread test later keeps item 2's
  // lastModified unchanged.
  IndexJobsTest() : lib_(tmp_.path() / "lib"), host_(tmp_.path() / "cache") {
    for (unsigned i = 1; i <= 3; ++i) {
      auto meta = fixtures::item_meta(fixtures::item_id(i), "item" + std::to_string(i));
      meta.lastModified = i;
      lib_.add_item(meta);
    }
  }

  void SetUp() override {
    // The index location is derived from the cache folder and the library root; the test stops
    // here if it cannot be derived.
    auto loc = index_cache_path(host_.cache_dir(), lib_.root());
    ASSERT_TRUE(loc) << loc.error().display();
    loc_ = *loc;
  }

  // What opening from a valid index file leaves behind: the index written from
  // a scan that took stamps, and the state read back from it.
  void open_from_index() {
    // An empty known list makes the scan read every item.
    auto scanned = scan_library(lib_.root(), {});
    ASSERT_TRUE(scanned) << scanned.error().display();
    auto pending = write_library_index(loc_, scanned->state.items);
    ASSERT_TRUE(pending) << pending.error().display();
    ASSERT_TRUE(commit_index_file(std::move(*pending)));
    auto state = read_library_index(loc_, lib_.root());
    ASSERT_TRUE(state) << state.error().display();
    // A state read from the index carries indexPending, which the refresh job clears.
    ASSERT_TRUE(state->indexPending);
    host_.install(std::move(*state), kGeneration);
  }

  // What opening by a full scan leaves behind.
  void open_by_scan() {
    auto scanned = scan_library(lib_.root(), {});
    ASSERT_TRUE(scanned) << scanned.error().display();
    // A scan-built state is marked indexDirty, which save_fresh_index clears only when it commits.
    scanned->state.indexDirty = true;
    host_.install(std::move(scanned->state), kGeneration);
  }

  const LibraryState& open_state() { return *host_.slot.state; }

  void refresh() { refresh_library_index(host_, lib_.root(), kGeneration); }

  fixtures::TempDir tmp_;
  fixtures::LibraryBuilder lib_;
  FakeHost host_;
  IndexLocation loc_;
};

// An untouched library: all 3 items are reused, changed is false, the same ItemRecord pointers and
// revision stay in memory, and the index file is not replaced.
TEST_F(IndexJobsTest, RefreshOfUnchangedLibraryKeepsStateAndIndexFile) {
  open_from_index();
  const ino_t index_before = inode_of(loc_.indexPath);
  const ItemRecord* first_before = open_state().items[0].get();
  host_.slot.state->revision = 2;

  refresh();
  EXPECT_FALSE(open_state().indexPending);
  EXPECT_EQ(open_state().items[0].get(), first_before) << "the state in memory is kept";
  EXPECT_EQ(open_state().revision, 2u);
  EXPECT_EQ(host_.events, std::vector<std::string>{ready_event(lib_.root(), false, 0, 3)});
  EXPECT_EQ(inode_of(loc_.indexPath), index_before);
}

TEST_F(IndexJobsTest, RefreshRereadsAnItemEditedWhileClosed) {
  open_from_index();
  const ino_t index_before = inode_of(loc_.indexPath);
  host_.slot.state->revision = 4;  // edits made in the program before the refresh ran
  auto edited = fixtures::item_meta(fixtures::item_id(2), "renamed by another program");
  edited.lastModified = 2;
  // lastModified stays at 2, so the reread below cannot rest on that timestamp alone.
  lib_.rewrite_item_meta(edited);

  refresh();
  // One item is reread and two are reused, and changed is true.
  EXPECT_EQ(host_.events, std::vector<std::string>{ready_event(lib_.root(), true, 1, 2)});
  EXPECT_FALSE(open_state().indexPending);
  EXPECT_EQ(open_state().revision, 4u) << "the exit save must still see the earlier edits";
  ASSERT_EQ(open_state().items.size(), 3u);
  EXPECT_EQ(open_state().items[1]->meta.name, "renamed by another program");

  // The rewrite renames a new file into place, so the inode differs.
  EXPECT_NE(inode_of(loc_.indexPath), index_before);
  auto reread = read_library_index(loc_, lib_.root());
  ASSERT_TRUE(reread) << reread.error().display();
  ASSERT_EQ(reread->items.size(), 3u);
  EXPECT_EQ(reread->items[1]->meta.name, "renamed by another program");
  EXPECT_TRUE(reread->items[1]->stamp) << "the rewritten index carries the fresh stamp";
}

// Items never change here, so every case expects 0 reread, 3 reused and the same index inode; only
// the changed flag and the installed root data and tags differ.
TEST_F(IndexJobsTest, RefreshInstallsRootAndTagChangesWithoutRewritingIndex) {
  struct Case {
    const char* name;
    std::function<void(fixtures::LibraryBuilder&)> change;
    bool changed;
    size_t folders;
    std::vector<std::string> history;
  };
  const Case cases[] = {
      {"tags.json changed", [](auto& lib) { lib.tags(R"({"historyTags":["新"],"starredTags":[]})"); }, true, 0, {"新"}},
      {"root folders changed",
       [](auto& lib) {
         lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json(
             "4.0.0", R"([{"id":"F1","name":"文件夹","children":[]}])"));
       },
       true, 1, {}},
      {"root file differs only in what its record does not hold",
       [](auto& lib) {
         std::string text = fixtures::LibraryBuilder::root_metadata_json();
         // Adds a key right after the opening brace that the parsed record ignores, so the record
         // is equal and changed stays false.
         text.insert(1, "\n  \"unknownKey\": [1, 2],\n  ");
         lib.root_metadata(text);
       },
       false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the default root file and empty tags and reopens, so cases do not see
    // each other's changes.
    lib_.root_metadata(fixtures::LibraryBuilder::root_metadata_json());
    lib_.tags(R"({"historyTags":[],"starredTags":[]})");
    host_.events.clear();
    open_from_index();
    const ino_t index_before = inode_of(loc_.indexPath);
    c.change(lib_);

    refresh();
    EXPECT_EQ(host_.events, std::vector<std::string>{ready_event(lib_.root(), c.changed, 0, 3)});
    EXPECT_FALSE(open_state().indexPending);
    EXPECT_EQ(inode_of(loc_.indexPath), index_before);
    EXPECT_EQ(open_state().rootMetadata.folders.size(), c.folders);
    EXPECT_EQ(open_state().historyTags, c.history);
    // An installed state is whole, also when only the root or the tags changed.
    EXPECT_EQ(open_state().itemIndex.size(), 3u);
    EXPECT_EQ(open_state().folderNames.size(), c.folders);
    EXPECT_EQ(open_state().stats.activeCount, 3u);
  }
}

// Only the first scan is followed by an edit, so the second scan succeeds: 2 scans, revision 1
// from that single edit, and item 1 counted as reread.
TEST_F(IndexJobsTest, RefreshScansAgainWhenEditedDuringScan) {
  open_from_index();
  lib_.rewrite_item_meta(fixtures::item_meta(fixtures::item_id(1), "changed on disk"));
  host_.after_scan = [&] {
    if (host_.scans == 1) host_.edit();
  };

  refresh();
  EXPECT_EQ(host_.scans, 2);
  EXPECT_EQ(host_.events, std::vector<std::string>{ready_event(lib_.root(), true, 1, 2)});
  EXPECT_FALSE(open_state().indexPending);
  EXPECT_EQ(open_state().revision, 1u);
}

// Every scan is followed by an edit, so after three attempts the job gives up: zeros in the event,
// indexPending cleared anyway, the disk change not installed and the index file untouched.
TEST_F(IndexJobsTest, RefreshGivesUpAfterThreeLostScans) {
  open_from_index();
  lib_.rewrite_item_meta(fixtures::item_meta(fixtures::item_id(1), "changed on disk"));
  const ino_t index_before = inode_of(loc_.indexPath);
  host_.after_scan = [&] { host_.edit(); };

  refresh();
  EXPECT_EQ(host_.scans, 3);
  EXPECT_EQ(host_.events, std::vector<std::string>{ready_event(lib_.root(), false, 0, 0)});
  EXPECT_FALSE(open_state().indexPending);
  EXPECT_EQ(open_state().revision, 3u);
  for (const ItemPtr& item : open_state().items) EXPECT_NE(item->meta.name, "changed on disk");
  EXPECT_EQ(inode_of(loc_.indexPath), index_before);
}

TEST_F(IndexJobsTest, RefreshOfFailingScanLogsAndGivesUp) {
  open_from_index();
  // Without the root metadata.json the scan fails; the job logs to stderr, still emits a ready
  // event with zeros and clears indexPending.
  fs::remove(lib_.root() / "metadata.json");

  ::testing::internal::CaptureStderr();
  refresh();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[kavix] 无法核对已缓存的素材库：根元数据不可用："));
  EXPECT_EQ(host_.events, std::vector<std::string>{ready_event(lib_.root(), false, 0, 0)});
  EXPECT_FALSE(open_state().indexPending);
}

TEST_F(IndexJobsTest, JobsLeaveALibraryOfAnotherOpenAlone) {
  // Before the job starts: another open installed the same library again.
  open_from_index();
  // With the generation already past 7, neither job scans and indexPending stays set.
  host_.slot.generation = kGeneration + 1;
  refresh();
  save_fresh_index(host_, lib_.root(), kGeneration, loc_);
  EXPECT_EQ(host_.scans, 0);
  EXPECT_TRUE(open_state().indexPending);

  // During the scan: another library was opened.
  open_from_index();
  fixtures::LibraryBuilder other(tmp_.path() / "other");
  // Installs another library under the next generation right after the scan; the job must then
  // neither install its result nor emit an event.
  host_.after_scan = [&] {
    auto scanned = scan_library(other.root(), {});
    ASSERT_TRUE(scanned);
    scanned->state.indexPending = true;
    host_.install(std::move(scanned->state), kGeneration + 1);
  };
  refresh();
  EXPECT_EQ(host_.scans, 1);
  EXPECT_TRUE(host_.events.empty());
  EXPECT_EQ(open_state().root, other.root().native());
  EXPECT_TRUE(open_state().indexPending);
}

TEST_F(IndexJobsTest, RefreshCommitsWhenOnlyALaterOpenRequestFailed) {
  // The library was installed by request 7; requests 8 and 9 failed and
  // installed nothing. The job still owns the open library.
  open_from_index();
  refresh_library_index(host_, lib_.root(), kGeneration);
  EXPECT_FALSE(open_state().indexPending);
  EXPECT_EQ(host_.events.size(), 1u);

  // A root spelled differently but naming the same folder is the same library.
  open_from_index();
  host_.events.clear();
  // Appending "//./" only respells the path, so the job still treats it as the open library.
  refresh_library_index(host_, lib_.root().native() + "//./", kGeneration);
  EXPECT_FALSE(open_state().indexPending);
  EXPECT_EQ(host_.events.size(), 1u);
}

// A scan-opened, unchanged state is committed: indexDirty is cleared, nothing is emitted, and the
// items read back compare equal to those in memory.
TEST_F(IndexJobsTest, SaveFreshIndexCommitsUnchangedLibrary) {
  open_by_scan();
  save_fresh_index(host_, lib_.root(), kGeneration, loc_);
  EXPECT_FALSE(open_state().indexDirty);
  auto state = read_library_index(loc_, lib_.root());
  ASSERT_TRUE(state) << state.error().display();
  ASSERT_EQ(state->items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(*state->items[i], *open_state().items[i]);
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(IndexJobsTest, SaveFreshIndexDiscardsWhenLibraryChangedMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> meanwhile;
  };
  const Case cases[] = {
      {"edited", [](FakeHost& h) { h.edit(); }},
      {"reopened", [](FakeHost& h) { h.slot.generation = kGeneration + 1; }},
      {"closed", [](FakeHost& h) { h.slot.state.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_by_scan();
    // Runs between the pending write and the commit check, where a real edit, reopen or close
    // could happen.
    host_.after_write = [&] { c.meanwhile(host_); };
    ::testing::internal::CaptureStderr();
    save_fresh_index(host_, lib_.root(), kGeneration, loc_);
    // A discarded write is not an error, so nothing is logged.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The closed case leaves no state to check.
    if (host_.slot.state) {
      EXPECT_TRUE(open_state().indexDirty);
    }
    EXPECT_TRUE(fs::is_empty(loc_.indexPath.parent_path())) << "no index and no temporary file";
  }
}

TEST_F(IndexJobsTest, SaveFailuresAreLoggedAndKeepTheLibraryDirty) {
  open_by_scan();
  // A regular file where the cache's library-index folder would go makes every write fail.
  fixtures::write_file(host_.cache_dir() / "library-index", "not a folder");

  ::testing::internal::CaptureStderr();
  save_fresh_index(host_, lib_.root(), kGeneration, loc_);
  save_library_index(host_.cache_dir(), open_state());
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Both jobs log one line each, the system's error after the prefix.
  const std::string prefix = "[kavix] 无法保存素材索引：";
  ASSERT_TRUE(log.starts_with(prefix)) << log;
  // second is the offset of the second line; both lines must be identical, and the first must be
  // longer than the prefix plus its newline, so an error text follows the prefix.
  const size_t second = log.find('\n') + 1;
  EXPECT_GT(second, prefix.size() + 1);
  EXPECT_EQ(log.substr(second), log.substr(0, second));
  EXPECT_TRUE(open_state().indexDirty);

  // A rename that fails: the index path is taken by a folder.
  fs::remove(host_.cache_dir() / "library-index");
  // A file inside indexPath makes it a non-empty folder, so the rename onto it fails.
  fixtures::write_file(loc_.indexPath / "blocker", "");
  ::testing::internal::CaptureStderr();
  save_fresh_index(host_, lib_.root(), kGeneration, loc_);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[kavix] 无法保存素材索引："));
  EXPECT_TRUE(open_state().indexDirty);
  // Only the blocking folder remains, so the temporary file was removed after the failed rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(loc_.indexPath.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(IndexJobsTest, SaveLibraryIndexWritesTheGivenState) {
  open_by_scan();
  // save_library_index takes the state as given and changes nothing in it, so revision and
  // indexDirty stay as set.
  host_.slot.state->revision = 9;
  save_library_index(host_.cache_dir(), open_state());
  auto state = read_library_index(loc_, lib_.root());
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_EQ(state->items.size(), 3u);
  EXPECT_EQ(open_state().revision, 9u);
  EXPECT_TRUE(open_state().indexDirty) << "the state is only read";

  ::testing::internal::CaptureStderr();
  // A state whose root does not exist cannot be indexed, and the failure is logged with the same
  // prefix.
  LibraryState gone;
  gone.root = (tmp_.path() / "missing").native();
  save_library_index(host_.cache_dir(), gone);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[kavix] 无法保存素材索引："));
}

TEST(IndexReadyPayload, KeysInByteOrderAndRootAsText) {
  // Keys come out in byte order, the invalid byte is replaced by the UTF-8 replacement character,
  // and the quote is escaped.
  EXPECT_EQ(index_ready_payload("/lib/\xff\"x", 5, 2, true),
            "{\"changed\":true,\"reread\":2,\"reused\":5,\"root\":\"/lib/\xEF\xBF\xBD\\\"x\"}");
}

}  // namespace
}  // namespace kavix::library
