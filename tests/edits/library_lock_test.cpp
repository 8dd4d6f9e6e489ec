// Two Kavix processes editing one library take turns: every folder that
// answered "ok" in either is in the root afterwards.

#include "edits/library_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "edits/folder_edit.hpp"
#include "fixtures/library_builder.hpp"
#include "library/scan.hpp"
#include "records/root_metadata.hpp"

namespace kavix::edits {
namespace {

namespace fs = std::filesystem;

constexpr int kWriters = 2;
constexpr int kFoldersEach = 80;

// Creates folders until `count` answered ok; writes each new id as a line.
[[noreturn]] void create_folders(const fs::path& root, int writer, int count, int out) {
  auto scanned = library::scan_library(root, {});
  if (!scanned) ::_exit(3);
  int made = 0;
  for (int attempt = 0; made < count && attempt < count * 20; ++attempt) {
    auto ref = write_new_folder(scanned->state, "w" + std::to_string(writer) + "-" + std::to_string(attempt),
                                std::nullopt);
    if (!ref) continue;  // another program's change is refused, not lost: try again
    const std::string line = ref->id + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
    ++made;
  }
  ::_exit(made == count ? 0 : 5);
}

TEST(LibraryWriteLock, TwoProcessesCreatingFoldersLoseNone) {
  fixtures::TempDir tmp;
  const fs::path root = tmp.path() / "lib";
  fixtures::LibraryBuilder lib(root);
  // No worker threads of earlier tests may live across the fork.
  oneapi::tbb::task_scheduler_handle workers{oneapi::tbb::attach{}};
  ASSERT_TRUE(oneapi::tbb::finalize(workers, std::nothrow));

  std::vector<pid_t> pids;
  std::vector<int> reads;
  for (int w = 0; w < kWriters; ++w) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      create_folders(root, w, kFoldersEach, fds[1]);
    }
    ::close(fds[1]);
    pids.push_back(pid);
    reads.push_back(fds[0]);
  }
  std::set<std::string> answered;
  for (int fd : reads) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    std::istringstream lines(text);
    for (std::string id; std::getline(lines, id);) answered.insert(id);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  ASSERT_EQ(answered.size(), static_cast<size_t>(kWriters * kFoldersEach));

  auto meta = records::root_metadata_from_bytes(fixtures::read_file(root / "metadata.json"));
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  std::set<std::string> stored;
  for (const auto& f : meta->folders) stored.insert(f.id);
  std::vector<std::string> lost;
  for (const std::string& id : answered) {
    if (!stored.contains(id)) lost.push_back(id);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " folders answered ok and are gone";
}

TEST(LibraryWriteLock, WaitsForAnotherHolderAndNestsInItsOwnThread) {
  fixtures::TempDir tmp;
  const fs::path root = tmp.path() / "lib";
  fixtures::LibraryBuilder lib(root);

  // Forked children below run without the parent's worker threads.
  oneapi::tbb::task_scheduler_handle workers{oneapi::tbb::attach{}};
  ASSERT_TRUE(oneapi::tbb::finalize(workers, std::nothrow));
  const auto other_process_takes = [&](std::chrono::milliseconds wait) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto other = LibraryWriteLock::take(root.string(), wait);
      if (other) ::_exit(other->holds() ? 0 : 1);
      ::_exit(other.error().display() == "素材库正被另一个 Kavix 程序修改，请稍后重试" ? 2 : 3);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  {
    auto first = LibraryWriteLock::take(root.string());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->holds());
    // The same thread again: no wait on itself.
    auto nested = LibraryWriteLock::take(root.string(), std::chrono::milliseconds(0));
    ASSERT_TRUE(nested.has_value());
    EXPECT_FALSE(nested->holds());
    // Another process finds it taken and gives up after its wait.
    EXPECT_EQ(other_process_takes(std::chrono::milliseconds(100)), 2);
  }
  // Released with the guard: the next process gets it.
  EXPECT_EQ(other_process_takes(std::chrono::milliseconds(100)), 0);
}

}  // namespace
}  // namespace kavix::edits
