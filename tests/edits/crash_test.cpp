// Edits killed at random moments must leave every item whole: a metadata.json
// that reads, its main file and its thumbnail, and nothing a later edit trips on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "edits/item_update.hpp"
#include "fixtures/library_builder.hpp"
#include "json/parse.hpp"
#include "library/scan.hpp"
#include "records/item_meta.hpp"

namespace kavix::edits {
namespace {

namespace fs = std::filesystem;
using fixtures::item_id;

constexpr unsigned kItems = 50;
constexpr int kKills = 200;

std::string main_content(unsigned n) { return "main of " + item_id(n); }
std::string thumb_content(unsigned n) { return "thumbnail of " + item_id(n); }
json::Value kept_value() { return json::Object::from_members({{"n", json::Array{1, 2.5, "x"}}, {"deep", json::Object{}}}); }

bool ends_with_ignore_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

void build_library(const fs::path& root) {
  fixtures::LibraryBuilder lib(root);
  lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json(
      "4.0.0", R"([{"id":"F1","name":"One","children":[]},{"id":"F2","name":"Two","children":[]}])"));
  for (unsigned n = 1; n <= kItems; ++n) {
    auto meta = fixtures::item_meta(item_id(n), "item" + std::to_string(n), n % 2 ? "png" : "JPG");
    meta.set_extra("keepMe", kept_value());
    const fs::path dir = lib.add_item(meta, {.main = std::nullopt, .thumbnail = false});
    fixtures::write_file(dir / (meta.name + "." + meta.ext), main_content(n));
    fixtures::write_file(dir / (meta.name + "_thumbnail.png"), thumb_content(n));
  }
}

// Threads of this process, from the kernel's count.
int thread_count() {
  const std::string status = fixtures::read_file("/proc/self/status");
  const size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

library::LibraryState open_library(const fs::path& root) {
  auto scanned = library::scan_library(root, {});
  EXPECT_TRUE(scanned.has_value());
  return scanned ? std::move(scanned->state) : library::LibraryState{};
}

ItemPatch random_patch(std::mt19937_64& rng) {
  static const char* const kNames[] = {"a", "A", "b", "名字", "x y", "long.dotted.name", "bad/name", "item"};
  static const char* const kTags[] = {"red", "blue", " green ", "红"};
  auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
  ItemPatch p;
  switch (rng() % 5) {
    case 0:
    case 1: p.name = pick(kNames); break;
    case 2:
      p.addTags = {{pick(kTags)}};
      p.removeTags = {{pick(kTags)}};
      break;
    case 3: p.isDeleted = rng() % 2 == 0; break;
    default:
      p.addFolders = {{rng() % 2 ? "F1" : "F2"}};
      p.annotation = "note " + std::to_string(rng() % 1000);
      break;
  }
  if (rng() % 3 == 0) p.star = static_cast<uint32_t>(rng() % 8);
  return p;
}

[[noreturn]] void run_edits_until_killed(library::LibraryState state, uint64_t seed, int progress_fd) {
  std::mt19937_64 rng(seed);
  for (int batch = 0; batch < 100000; ++batch) {
    // Tells the parent that a batch starts, so kills can be placed after some edits.
    const char mark = 1;
    if (::write(progress_fd, &mark, 1) != 1) ::_exit(3);
    std::vector<std::string> ids;
    const size_t count = 1 + rng() % 3;
    for (size_t i = 0; i < count; ++i) ids.push_back(item_id(1 + static_cast<unsigned>(rng() % kItems)));
    update_item_metadata(state, ids, random_patch(rng));
  }
  ::_exit(0);
}

struct FolderCheck {
  std::vector<std::string> problems;
  size_t leftovers = 0;
};

// Everything an item must still have after a kill.
void check_item_folder(unsigned n, const fs::path& dir, FolderCheck& out) {
  auto problem = [&](const std::string& what) { out.problems.push_back(item_id(n) + ": " + what); };
  const std::string bytes = fixtures::read_file(dir / "metadata.json");
  auto meta = records::parse_item_meta_file(bytes);
  if (!meta) return problem("metadata.json does not read: " + meta.error().display());
  if (meta->id != item_id(n)) problem("id " + meta->id);
  const json::Value* kept = meta->extra().find("keepMe");
  if (kept == nullptr || !(*kept == kept_value())) problem("unknown key lost or changed");

  int mains = 0;
  int thumbs = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "metadata.json") continue;
    if (name.ends_with(".kavix-tmp")) {
      if (!name.starts_with("metadata.")) problem("stray temporary file " + name);
      ++out.leftovers;
      continue;
    }
    const std::string content = fixtures::read_file(entry.path());
    if (content == main_content(n) && ends_with_ignore_case(entry.path().extension().string(), "." + meta->ext)) {
      ++mains;
    } else if (content == thumb_content(n) && ends_with_ignore_case(entry.path().stem().string(), "_thumbnail")) {
      ++thumbs;
    } else {
      problem("unexpected file " + name + " holding \"" + content + "\"");
    }
  }
  if (mains != 1) problem(std::to_string(mains) + " main files");
  if (thumbs != 1) problem(std::to_string(thumbs) + " thumbnails");
}

FolderCheck check_library(const fs::path& root) {
  FolderCheck check;
  for (unsigned n = 1; n <= kItems; ++n) {
    const fs::path dir = root / "images" / (item_id(n) + ".info");
    if (!fs::is_directory(dir)) {
      check.problems.push_back(item_id(n) + ": folder gone");
      continue;
    }
    check_item_folder(n, dir, check);
  }
  return check;
}

std::string all_metadata(const fs::path& root) {
  std::string out;
  for (unsigned n = 1; n <= kItems; ++n) out += fixtures::read_file(root / "images" / (item_id(n) + ".info") / "metadata.json");
  return out;
}

TEST(CrashSafety, KilledEditsLeaveEveryItemWhole) {
  fixtures::TempDir tmp;
  const fs::path root = tmp.path() / "lib";
  build_library(root);

  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  size_t leftovers = 0;
  int rounds_with_edits = 0;
  std::string last_metadata = all_metadata(root);

  for (int kill = 0; kill < kKills; ++kill) {
    // The parent scans: the child must not start the scan's worker threads after fork.
    // Those threads are ended before the fork, or one of them could hold a
    // lock (the allocator's) that the child then waits on for ever.
    oneapi::tbb::task_scheduler_handle workers{oneapi::tbb::attach{}};
    library::LibraryState state = open_library(root);
    ASSERT_EQ(state.items.size(), kItems);
    ASSERT_TRUE(oneapi::tbb::finalize(workers, std::nothrow));
    ASSERT_EQ(thread_count(), 1) << "fork from a process of one thread";
    const uint64_t child_seed = rng();
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) run_edits_until_killed(std::move(state), child_seed, progress[1]);
    ::close(progress[1]);

    // The kill lands somewhere in one of the first batches, whatever the speed of the disk.
    const int batches_before_kill = static_cast<int>(rng() % 3);
    bool started = true;
    for (int b = 0; b <= batches_before_kill && started; ++b) {
      char mark = 0;
      started = ::read(progress[0], &mark, 1) == 1;
    }
    ::close(progress[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 25000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ended by itself did not run into the kill; it must not have crashed either.
    ASSERT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WEXITSTATUS(status) == 0) << "kill " << kill;
    ASSERT_TRUE(started) << "kill " << kill;

    const FolderCheck check = check_library(root);
    ASSERT_TRUE(check.problems.empty()) << "after kill " << kill << ":\n"
                                        << ::testing::PrintToString(check.problems);
    leftovers = check.leftovers;
    const std::string now = all_metadata(root);
    if (now != last_metadata) ++rounds_with_edits;
    last_metadata = now;
  }
  // Most kills must have come after some edits reached the disk, or the test proved little.
  EXPECT_GT(rounds_with_edits, kKills / 4);
  ::testing::Test::RecordProperty("rounds_with_edits", rounds_with_edits);
  ::testing::Test::RecordProperty("leftover_temp_files", static_cast<int>(leftovers));

  // Leftover temporary files are never read and match no item file, so a
  // later edit of every item goes through, and its names come out consistent.
  library::LibraryState state = open_library(root);
  std::vector<std::string> ids;
  for (unsigned n = 1; n <= kItems; ++n) ids.push_back(item_id(n));
  ItemPatch patch;
  patch.name = "final";
  patch.addTags = {{"after"}};
  const auto result = update_item_metadata(state, ids, patch);
  EXPECT_EQ(result.updated, ids);
  EXPECT_TRUE(result.failed.empty());
  for (unsigned n = 1; n <= kItems; ++n) {
    const fs::path dir = root / "images" / (item_id(n) + ".info");
    const std::string ext = n % 2 ? "png" : "JPG";
    EXPECT_EQ(fixtures::read_file(dir / ("final." + ext)), main_content(n));
    auto meta = records::parse_item_meta_file(fixtures::read_file(dir / "metadata.json"));
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->name, "final");
  }
  const FolderCheck after = check_library(root);
  EXPECT_TRUE(after.problems.empty()) << ::testing::PrintToString(after.problems);
}

}  // namespace
}  // namespace kavix::edits
