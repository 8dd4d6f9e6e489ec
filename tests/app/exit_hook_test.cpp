#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_hook.hpp"
#include "app_fixture.hpp"
#include "library/index_file.hpp"
#include "library/scan.hpp"

namespace kavix::app {
namespace {

using testing::TestApp;

TEST(ExitHook, SavesTheIndexOnlyOnExitAndOnlyForAChangedLibrary) {
  struct Case {
    bool open;
    uint64_t revision;
    bool index_dirty;
    RunEvent event;
    bool written;
  };
  const Case cases[] = {
      {false, 0, false, RunEvent::Exit, false}, {true, 0, false, RunEvent::Exit, false},
      {true, 3, false, RunEvent::Exit, true},   {true, 0, true, RunEvent::Exit, true},
      {true, 3, true, RunEvent::Ready, false},  {true, 3, true, RunEvent::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.open << c.revision << c.index_dirty << static_cast<int>(c.event));
    TestApp t;
    fixtures::LibraryBuilder lib(t.tmp.path() / "demo.library");
    lib.add_item(fixtures::item_meta(fixtures::item_id(1), "one", "png"));
    auto scanned = library::scan_library(lib.root(), {});
    ASSERT_TRUE(scanned) << scanned.error().display();
    if (c.open) {
      auto& slot = t.app->library();
      slot.state = std::move(scanned->state);
      slot.state->revision = c.revision;
      slot.state->indexDirty = c.index_dirty;
    }
    save_index_on_exit(*t.app, c.event);
    auto location = library::index_cache_path(t.app->cache_dir(), lib.root());
    ASSERT_TRUE(location);
    EXPECT_EQ(std::filesystem::exists(location->indexPath), c.written);
  }
}

// The process ends right after the hook without waiting for background jobs:
// an index write still in flight must not leave its temporary file behind.
// The hook waits a while, so a write that finishes meanwhile is kept.
TEST(ExitHook, IndexWritesInFlightAreAwaitedOrTheirTemporariesDeleted) {
  TestApp t;
  fixtures::LibraryBuilder lib(t.tmp.path() / "demo.library");
  lib.add_item(fixtures::item_meta(fixtures::item_id(1), "one", "png"));
  auto scanned = library::scan_library(lib.root(), {});
  ASSERT_TRUE(scanned) << scanned.error().display();
  auto location = library::index_cache_path(t.app->cache_dir(), lib.root());
  ASSERT_TRUE(location);
  // Two jobs between writing their file and committing it: one commits soon,
  // the other not before the process ends.
  auto finishing = library::write_library_index(*location, scanned->state.items);
  auto stuck = library::write_library_index(*location, scanned->state.items);
  ASSERT_TRUE(finishing && stuck);
  const std::filesystem::path stuck_temp = stuck->temp_path();
  std::thread job([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(library::commit_index_file(std::move(*finishing)));
  });

  ::testing::internal::CaptureStderr();
  save_index_on_exit(*t.app, RunEvent::Exit, std::chrono::seconds(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(location->indexPath.parent_path()))
    left.push_back(e.path().filename().string());
  job.join();

  EXPECT_EQ(left, std::vector<std::string>{location->indexPath.filename().string()});
  EXPECT_FALSE(std::filesystem::exists(stuck_temp));
  EXPECT_EQ(log, "[kavix] 退出时删除了未写完的素材索引临时文件 1 个\n");
  // A job that starts its write after the hook leaves nothing either.
  auto late = library::write_library_index(*location, scanned->state.items);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), library::kIndexWritesClosed);
}

}  // namespace
}  // namespace kavix::app
