#include "app/library_commands.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/command_handlers.hpp"
#include "base/clock.hpp"
#include "base/file_error.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "library/stale_temps.hpp"
#include "library/scan.hpp"

namespace kavix::app {

namespace fs = std::filesystem;

namespace {

std::mutex g_hook_lock;
OpenLoadHook g_load_hook;

void run_load_hook(const fs::path& path, uint64_t generation) {
  OpenLoadHook hook;
  {
    std::lock_guard lock(g_hook_lock);
    hook = g_load_hook;
  }
  if (hook) hook(path, generation);
}

struct Loaded {
  library::LibraryState state;
  std::optional<library::IndexLocation> location;
};

// The index file when it can be used, else a full scan. Index problems are
// not reported: the file is only a cache.
Result<Loaded> load_library(const fs::path& cache_dir, const fs::path& path) {
  auto location = library::index_cache_path(cache_dir, path);
  if (!location) return Loaded{KAVIX_TRY(library::scan_library_items(path, nullptr)).state, std::nullopt};
  if (auto indexed = library::read_library_index(*location, path)) return Loaded{std::move(*indexed), std::nullopt};
  library::ScanOutcome scanned = KAVIX_TRY(library::scan_library(path, {}));
  scanned.state.indexDirty = true;
  return Loaded{std::move(scanned.state), std::move(*location)};
}

}  // namespace

Result<library::LibraryState*> require_open_library(library::LibrarySlot& slot) {
  if (!slot.state) return fail(std::string(kNoLibraryOpen));
  return &*slot.state;
}

Result<void> check_expected_root(const library::LibraryState& open, const std::optional<std::string>& expected_root) {
  if (!expected_root) return {};
  if (!library::same_path(*expected_root, open.root)) return fail(std::string(kLibrarySwitched));
  return {};
}

Result<library::ItemDetail> read_item_detail(library::LibrarySlot& slot, const std::string& id,
                                             const std::optional<std::string>& expected_root) {
  std::shared_lock lock(slot.lock);
  auto open = KAVIX_TRY(require_open_library(slot));
  KAVIX_TRY(check_expected_root(*open, expected_root));
  auto detail = library::item_detail(*open, id);
  if (!detail) return fail(std::string(kItemNotFound) + id);
  return std::move(*detail);
}

void set_open_load_hook(OpenLoadHook hook) {
  std::lock_guard lock(g_hook_lock);
  g_load_hook = std::move(hook);
}

void save_replaced_index_task(const fs::path& cache_dir, const library::LibraryState& replaced) {
  library::save_library_index(cache_dir, replaced);
}

std::expected<OpenResult, std::string> open_library_task(const AppHandle& app, const fs::path& path,
                                                         uint64_t generation) {
  AppState& state = *app;
  auto loaded = KAVIX_TRY_WITH(load_library(state.cache_dir(), path), [](const Error& e) { return e.display(); });
  // Item folders of captures and collects that were killed while building.
  const auto sweep = [path] { library::remove_stale_item_staging(path, now_millis()); };
  if (!state.blocking_pool->submit(sweep)) sweep();
  library::LibrarySummary summary = library::summarize_library(loaded.state);
  run_load_hook(path, generation);

  std::optional<library::LibraryState> previous;
  {
    library::LibrarySlot& slot = state.library();
    std::unique_lock lock(slot.lock);
    if (state.open_generation.load() != generation) return std::unexpected(std::string(kOpenSuperseded));
    previous = std::exchange(slot.state, std::move(loaded.state));
    slot.generation = generation;
  }

  // A library left with changes the index does not hold yet is saved: edits
  // since its last write (`revision`), or no index written at all since a
  // full scan (`indexDirty`). Re-opening the same root reads it afresh instead.
  if (previous && (previous->revision != 0 || previous->indexDirty) &&
      !library::same_path(previous->root, path.native())) {
    auto replaced = std::make_shared<library::LibraryState>(std::move(*previous));
    // A pool that is shutting down refuses the job: save here instead of
    // losing the library's unsaved changes to its index.
    if (!state.blocking_pool->submit(
            [cache_dir = state.cache_dir(), replaced] { save_replaced_index_task(cache_dir, *replaced); })) {
      save_replaced_index_task(state.cache_dir(), *replaced);
    }
  } else if (previous) {
    // Freeing a large library takes a while; the answer does not wait for it.
    library::release_in_background(std::move(*previous));
  }
  return OpenResult{std::move(summary), std::move(loaded.location)};
}

namespace commands {

CommandResult open_library(const CommandContext& ctx, Args& args) {
  auto path_text = args.text("path");
  if (!path_text) return command_error(path_text.error());
  const uint64_t generation = ctx.app->open_generation.fetch_add(1) + 1;
  const fs::path path(*path_text);

  // This handler already runs on the blocking pool, so the load runs here.
  auto opened = open_library_task(ctx.app, path, generation);
  if (!opened) return command_error(std::move(opened.error()));

  // Follow-up index job, detached; it commits only while this library is open.
  AppHandle app = ctx.app;
  bool queued = true;
  if (opened->summary.indexPending) {
    queued = app->blocking_pool->submit([app, path, generation] { library::refresh_library_index(*app, path, generation); });
  } else if (opened->location) {
    queued = app->blocking_pool->submit([app, path, generation, location = std::move(*opened->location)] {
      library::save_fresh_index(*app, path, generation, location);
    });
  }
  // Only a program on its way out refuses; the next open checks the library again.
  if (!queued) log_line("索引任务未能排队（程序正在退出）：" + display_path(path));
  return library::write_library_summary(opened->summary);
}

CommandResult library_summary(const CommandContext& ctx, Args&) {
  library::LibrarySlot& slot = ctx.state().library();
  library::LibrarySummary summary;
  {
    std::shared_lock lock(slot.lock);
    auto open = require_open_library(slot);
    if (!open) return command_error(open.error());
    summary = library::summarize_library(**open);
  }
  return library::write_library_summary(summary);
}

}  // namespace commands

}  // namespace kavix::app
