#include "library/index_jobs.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

#include <tbb/task_arena.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "records/root_metadata.hpp"

namespace kavix::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogCheckFailed = "无法核对已缓存的素材库：";
constexpr std::string_view kLogUpdateFailed = "无法更新素材索引：";
constexpr std::string_view kLogSaveFailed = "无法保存素材索引：";
constexpr int kRefreshTries = 3;

void log_error(std::string_view prefix, const Error& e) {
  std::string line(prefix);
  line += e.display();
  log_line(line);
}

// The slot still holds the library this job was started for. Caller holds the lock.
bool holds_job_library(const LibrarySlot& slot, const fs::path& root, uint64_t generation) {
  return slot.state && slot.generation == generation && same_path(slot.state->root, root.native());
}

std::string root_metadata_text(const records::RootMetadata& m) {
  std::string out;
  out.reserve(128);
  records::ser_root_metadata_json(m, out);
  return out;
}

// Whether the state in memory differs from a fresh scan of its folder. Only the
// first reason (`changed`) concerns the item list; the others are the root
// record and the tag lists, which the index does not hold.
bool differs_from_scan(const LibraryState& current, const ScanOutcome& fresh, const std::string& fresh_root_text) {
  return fresh.changed || root_metadata_text(current.rootMetadata) != fresh_root_text ||
         current.historyTags != fresh.state.historyTags || current.starredTags != fresh.state.starredTags ||
         current.restoredFromBackup != fresh.state.restoredFromBackup;
}

// Clears `indexPending` of the job's library when it is still open, and tells the page.
void give_up(IndexJobHost& host, const fs::path& root, uint64_t generation) {
  LibrarySlot& slot = host.library();
  {
    std::unique_lock lock(slot.lock);
    if (!holds_job_library(slot, root, generation)) return;
    slot.state->indexPending = false;
  }
  emit_index_ready(host, root, 0, 0, false);
}

}  // namespace

std::string index_ready_payload(const fs::path& root, uint64_t reused, uint64_t reread, bool changed) {
  std::string out;
  json::StringOut w{out};
  w.write("{\"changed\":");
  json::write_bool(w, changed);
  w.write(",\"reread\":");
  json::write_u64(w, reread);
  w.write(",\"reused\":");
  json::write_u64(w, reused);
  w.write(",\"root\":");
  json::write_string(w, to_display_utf8(root.native()));
  w.put('}');
  return out;
}

void emit_index_ready(IndexJobHost& host, const fs::path& root, uint64_t reused, uint64_t reread, bool changed) {
  host.emit(kIndexReadyEvent, index_ready_payload(root, reused, reread, changed));
}

void refresh_library_index(IndexJobHost& host, const fs::path& root, uint64_t generation) {
  LibrarySlot& slot = host.library();
  for (int attempt = 0; attempt < kRefreshTries; ++attempt) {
    std::vector<ItemPtr> known;
    uint64_t revision = 0;
    {
      std::shared_lock lock(slot.lock);
      if (!holds_job_library(slot, root, generation)) return;
      known = slot.state->items;
      revision = slot.state->revision;
    }

    // The check runs while the page makes its first requests of the
    // library: their parallel work gets the worker threads first.
    tbb::task_arena background(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
    auto scanned = background.execute([&] { return host.scan(root, std::move(known)); });
    if (!scanned) {
      log_error(kLogCheckFailed, scanned.error());
      give_up(host, root, generation);
      return;
    }
    ScanOutcome& fresh = *scanned;
    const std::string fresh_root_text = root_metadata_text(fresh.state.rootMetadata);
    if (!fresh.finished) {
      // Only the root record, the tags or the backup flag can differ: the
      // state is built before the lock is taken for writing, and only then.
      bool differs = false;
      {
        std::shared_lock lock(slot.lock);
        if (!holds_job_library(slot, root, generation)) return;
        differs = differs_from_scan(*slot.state, fresh, fresh_root_text);
      }
      if (differs) {
        background.execute([&] { fresh.state = finish_library_state(std::move(fresh.state)); });
        fresh.finished = true;
      }
    }

    bool changed = false;
    std::optional<std::vector<ItemPtr>> to_write;
    // Declared before the lock so that the replaced state is freed after it is released.
    std::optional<LibraryState> replaced;
    {
      std::unique_lock lock(slot.lock);
      // The library in memory now belongs to a newer request: leave it alone.
      if (!holds_job_library(slot, root, generation)) return;
      LibraryState& current = *slot.state;
      if (current.revision != revision) continue;  // edited during the scan: scan again
      changed = differs_from_scan(current, fresh, fresh_root_text);
      if (changed && !fresh.finished) continue;  // changed since the look above: never install a bare state
      if (fresh.changed) to_write = fresh.state.items;
      if (!changed) {
        current.indexPending = false;
        current.scannedAt = fresh.state.scannedAt;
      } else {
        fresh.state.revision = current.revision;  // earlier edits still need the exit save
        fresh.state.indexPending = false;
        fresh.state.indexDirty = false;
        replaced.emplace(std::move(current));
        current = std::move(fresh.state);
      }
    }

    emit_index_ready(host, root, fresh.reused, fresh.reread, changed);
    if (!to_write) return;
    auto location = index_cache_path(host.cache_dir(), root);
    if (!location) return;
    auto pending = host.write_index(*location, *to_write);
    if (!pending) {
      log_error(kLogUpdateFailed, pending.error());
      return;
    }
    if (auto done = commit_index_file(std::move(*pending)); !done) log_error(kLogUpdateFailed, done.error());
    return;
  }
  give_up(host, root, generation);
}

void save_fresh_index(IndexJobHost& host, const fs::path& root, uint64_t generation, const IndexLocation& location) {
  LibrarySlot& slot = host.library();
  std::vector<ItemPtr> items;
  uint64_t revision = 0;
  {
    std::shared_lock lock(slot.lock);
    if (!holds_job_library(slot, root, generation)) return;
    items = slot.state->items;
    revision = slot.state->revision;
  }

  auto pending = host.write_index(location, items);
  if (!pending) {
    log_error(kLogSaveFailed, pending.error());
    return;
  }

  std::optional<Error> failure;
  {
    std::unique_lock lock(slot.lock);
    // A changed, closed or replaced library keeps `indexDirty`; the written
    // file is dropped (after the lock) and the exit hook saves later.
    if (!holds_job_library(slot, root, generation) || slot.state->revision != revision) return;
    if (auto done = commit_index_file(std::move(*pending)); done) {
      slot.state->indexDirty = false;
    } else {
      failure = std::move(done.error());
    }
  }
  if (failure) log_error(kLogSaveFailed, *failure);
}

void save_library_index(const fs::path& cache_dir, const LibraryState& state) {
  auto location = index_cache_path(cache_dir, state.root);
  if (!location) {
    log_error(kLogSaveFailed, location.error());
    return;
  }
  auto pending = write_library_index(*location, state.items);
  if (!pending) {
    log_error(kLogSaveFailed, pending.error());
    return;
  }
  if (auto done = commit_index_file(std::move(*pending)); !done) log_error(kLogSaveFailed, done.error());
}

}  // namespace kavix::library
