// A folder delete killed at any moment leaves the root readable and every
// item whole: each item file still reads, with the deleted folder either
// still named (old) or gone (new), and its other keys as they were.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "edits/folder_edit.hpp"
#include "fixtures/library_builder.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "library/listing.hpp"
#include "library/scan.hpp"
#include "records/item_meta.hpp"
#include "records/root_metadata.hpp"

namespace kavix::edits {
namespace {

namespace fs = std::filesystem;
using fixtures::item_id;

// Each round builds a fresh library of this many items, and check_library reads every one of them
// back.
constexpr unsigned kItems = 120;
// Number of rounds; every round kills its own delete at a new random moment.
constexpr int kKills = 12;

// Builds a root whose tree nests F3 inside F1 next to F2. Every item names F2 and then F1 and
// carries the extra key keepMe set to "v<n>". No main file or thumbnail is written.
void build_library(const fs::path& root) {
  fixtures::LibraryBuilder lib(root);
  std::string text = fixtures::LibraryBuilder::root_metadata_json(
      "4.0.0", R"([{"id":"F1","name":"One","children":[{"id":"F3","name":"Kid","children":[]}]},{"id":"F2","name":"Two"}])");
  // Inserting before the last '}' makes zKeep the root object's final key, a key outside the
  // record's fields that every rewrite of the root must keep.
  text.insert(text.rfind('}'), R"(,"zKeep":[1.25,"k"])");
  lib.root_metadata(text);
  for (unsigned n = 1; n <= kItems; ++n) {
    auto meta = fixtures::item_meta(item_id(n), "item" + std::to_string(n), "png");
    meta.folders = {"F2", "F1"};
    meta.set_extra("keepMe", json::Value("v" + std::to_string(n)));
    lib.add_item(meta, {.main = std::nullopt, .thumbnail = false});
  }
}

// Returns "" when the library is intact and otherwise the first problem found, so the EXPECT_EQ
// against "" prints that message.
std::string check_library(const fs::path& root) {
  const std::string root_bytes = fixtures::read_file(root / "metadata.json");
  auto root_meta = records::root_metadata_from_bytes(root_bytes);
  if (!root_meta) return "root does not read: " + root_meta.error().display();
  auto tree = json::parse_value_bytes(root_bytes);
  // The unknown key is looked up in the raw parsed tree. A root that is not an object and a root
  // without the key both count as losing it.
  const json::Value* kept = tree && tree->is_object() ? tree->as_object().find("zKeep") : nullptr;
  if (kept == nullptr || !(*kept == json::Value(json::Array{1.25, "k"}))) return "root lost its unknown key";
  for (unsigned n = 1; n <= kItems; ++n) {
    const std::string bytes = fixtures::read_file(root / "images" / (item_id(n) + ".info") / "metadata.json");
    auto meta = records::parse_item_meta_file(bytes);
    if (!meta) return item_id(n) + " does not read: " + meta.error().display();
    const json::Value* kept = meta->extra().find("keepMe");
    if (kept == nullptr || !(*kept == json::Value("v" + std::to_string(n)))) return item_id(n) + " lost keepMe";
    // Order matters: only ["F2","F1"] (untouched) or ["F2"] (rewritten) pass. ["F1"], an empty
    // list or a reordered list all fail.
    const bool old_list = meta->folders == std::vector<std::string>{"F2", "F1"};
    const bool new_list = meta->folders == std::vector<std::string>{"F2"};
    if (!old_list && !new_list) return item_id(n) + " has a folder list that is neither old nor new";
  }
  return "";
}

TEST(FolderDeleteCrash, KilledDeleteLeavesEveryItemOldOrNew) {
  // A fresh seed each run. SCOPED_TRACE prints it with any failure, so the failing sleeps can be
  // replayed through rng.
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int kill = 0; kill < kKills; ++kill) {
    fixtures::TempDir tmp;
    const fs::path root = tmp.path() / "lib";
    build_library(root);
    // No worker threads may live across the fork.
    oneapi::tbb::task_scheduler_handle workers{oneapi::tbb::attach{}};
    // The scan runs before the fork, so the child inherits the opened state and the parent never
    // applies the delete itself.
    auto scanned = library::scan_library(root, {});
    ASSERT_TRUE(scanned.has_value());
    // With std::nothrow, finalize returns false instead of throwing when it cannot wait for the
    // workers the scan started. Asserting on it keeps the fork from going ahead with workers
    // alive.
    ASSERT_TRUE(oneapi::tbb::finalize(workers, std::nothrow));
    // The child sends one byte through this pipe once it is running, so the parent's random sleep
    // counts from the child's start rather than from the fork.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const char mark = 1;
      // Exit code 3 means the mark could not be sent. The parent's read then fails and the round
      // stops.
      if (::write(ready[1], &mark, 1) != 1) ::_exit(3);
      // The delete runs on the child's copy of the state. _exit skips destructors, so objects such
      // as tmp are not torn down in the child.
      auto done = apply_folder_mutation(scanned->state, "F1", FolderDelete{});
      ::_exit(done ? 0 : 4);
    }
    ::close(ready[1]);
    // Blocks until the child has written its mark, or returns 0 if the child closed the pipe
    // without writing.
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    // Somewhere between before the root write and after the last item.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child, so no zombie is left for the next round.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A kill that lands after the delete finished leaves exit code 0, which is allowed. Exit codes
    // 3 or 4 mean the child failed on its own and fail the round.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    SCOPED_TRACE("round " + std::to_string(kill));
    // Called after every kill, wherever the child stopped, so the check covers the untouched,
    // partly rewritten and fully deleted states.
    EXPECT_EQ(check_library(root), "");
  }
}


// ---------------------------------------------------------------- cut short

constexpr unsigned kManyItems = 900;

// Odd items name only F1, even ones F2 and F1.
void build_many(const fs::path& root) {
  // Half the 900 items, the 450 odd ones, have F1 as their only folder, so they must end up
  // unfiled once the delete completes.
  fixtures::LibraryBuilder lib(root);
  lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json(
      "4.0.0", R"([{"id":"F1","name":"One","children":[]},{"id":"F2","name":"Two"}])"));
  for (unsigned n = 1; n <= kManyItems; ++n) {
    auto meta = fixtures::item_meta(item_id(n), "item" + std::to_string(n), "png");
    meta.folders = n % 2 ? std::vector<std::string>{"F1"} : std::vector<std::string>{"F2", "F1"};
    lib.add_item(meta, {.main = std::nullopt, .thumbnail = false});
  }
}

// A plain text search for the quoted id. This holds only while no other string in these item files
// is exactly "F1".
bool names_f1(const fs::path& item_file) {
  return fixtures::read_file(item_file).find("\"F1\"") != std::string::npos;
}

// Items an open of the library lists as unfiled, counted from the files.
uint64_t unfiled_on_disk(const fs::path& root, const rules::FolderNameMap& folders) {
  // An item counts as unfiled when none of its folder ids is in the given map. Ids of folders that
  // are gone therefore do not file it. Item files that do not read are skipped, not counted.
  uint64_t unfiled = 0;
  for (unsigned n = 1; n <= kManyItems; ++n) {
    auto meta = records::parse_item_meta_file(
        fixtures::read_file(root / "images" / (item_id(n) + ".info") / "metadata.json"));
    if (!meta) continue;
    bool filed = false;
    for (const std::string& id : meta->folders) filed = filed || folders.contains(id);
    if (!filed) ++unfiled;
  }
  return unfiled;
}

// A delete killed part way through its items leaves the folder in the tree,
// so nothing names a folder that is gone, and a second delete finishes it.
// Items whose only folder is gone (as an older delete left them) count and
// list as unfiled.
TEST(FolderDeleteCrash, KilledDeleteKeepsTheFolderUntilEveryItemLostIt) {
  // Kill points at the first rewritten item (index 0), at 300 and at 600, each with hundreds of
  // items still to go.
  for (const unsigned kill_after : {0u, kManyItems / 3, 2 * kManyItems / 3}) {
    SCOPED_TRACE("killed after item " + std::to_string(kill_after));
    fixtures::TempDir tmp;
    const fs::path root = tmp.path() / "lib";
    build_many(root);
    oneapi::tbb::task_scheduler_handle workers{oneapi::tbb::attach{}};
    auto scanned = library::scan_library(root, {});
    ASSERT_TRUE(scanned.has_value());
    ASSERT_TRUE(oneapi::tbb::finalize(workers, std::nothrow));
    // The items in the order the delete rewrites them.
    std::vector<fs::path> order;
    // Paths are taken from the scanned state's item order, which the test relies on as the order
    // the delete rewrites files.
    for (const library::ItemPtr& item : scanned->state.items) order.push_back(fs::path(item->infoDir) / "metadata.json");
    ASSERT_EQ(order.size(), kManyItems);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto done = apply_folder_mutation(scanned->state, "F1", FolderDelete{});
      ::_exit(done ? 0 : 4);
    }
    // Killed once the item at `kill_after` was rewritten: hundreds remain.
    bool exited = false;
    // Polls the file at kill_after until it no longer names F1. If the child is reaped first, the
    // delete finished before that point and the round fails.
    while (names_f1(order[kill_after])) {
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child still runs, so the loop only stops early
      // on a real exit.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      // A 200 µs poll is short compared with writing hundreds of remaining items, so the kill
      // lands well before the end.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(exited) << "the delete ended before it reached item " << kill_after;
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    // Reopening must succeed on whatever the killed delete left on disk.
    auto cut = library::scan_library(root, {});
    ASSERT_TRUE(cut.has_value()) << cut.error().display();
    EXPECT_TRUE(cut->state.folderNames.contains("F1")) << "the tree lost the folder before its items";
    // F1 is still in the tree, so only odd items already rewritten to [] are unfiled. Even items
    // keep F2, and items not yet rewritten still name F1.
    EXPECT_EQ(library::summarize_library(cut->state).unfiledCount, unfiled_on_disk(root, cut->state.folderNames));

    // An older delete's leftovers: the folder gone, items still naming it.
    if (kill_after == 0) {
      std::string text = fixtures::read_file(root / "metadata.json");
      auto tree = json::parse_value_bytes(text);
      ASSERT_TRUE(tree.has_value());
      json::Array& folders = tree->as_object().find("folders")->as_array();
      folders.erase(folders.begin());
      fixtures::write_file(root / "metadata.json", json::to_json(*tree));
      auto left = library::scan_library(root, {});
      ASSERT_TRUE(left.has_value());
      const uint64_t unfiled = unfiled_on_disk(root, left->state.folderNames);
      // 450 odd items are unfiled: the one rewritten to [] and the rest still naming the removed
      // F1. Even items keep F2.
      EXPECT_EQ(unfiled, kManyItems / 2);
      EXPECT_EQ(library::summarize_library(left->state).unfiledCount, unfiled);
      EXPECT_EQ(library::list_item_entries(left->state, {.view = "unfiled"}).size(), unfiled);
      // This round skips the second delete. Its items' state was already checked above.
      continue;
    }

    // F1 survived the kill, so a second delete on the reopened state can find it and finish the
    // remaining items.
    auto again = apply_folder_mutation(cut->state, "F1", FolderDelete{});
    ASSERT_TRUE(again.has_value()) << again.error().display();
    // Zero failed associations means every item file that named F1 was rewritten.
    EXPECT_EQ(again->failedAssociations, 0u);
    for (const fs::path& item : order) ASSERT_FALSE(names_f1(item)) << item;
    // The delete updates cut->state in place, so no rescan is needed before these checks.
    EXPECT_FALSE(cut->state.folderNames.contains("F1"));
    // All 450 odd items now have empty folder lists and count as unfiled, while the even ones keep
    // F2.
    EXPECT_EQ(library::summarize_library(cut->state).unfiledCount, kManyItems / 2);
    EXPECT_EQ(library::list_item_entries(cut->state, {.view = "unfiled"}).size(), kManyItems / 2);
  }
}

}  // namespace
}  // namespace kavix::edits
