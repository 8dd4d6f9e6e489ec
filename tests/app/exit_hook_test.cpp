#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kavix::app
