#pragma once

// Background jobs that keep a library's index file in step with its folder and
// with the library in memory. They hold the library lock only to copy the item
// list (shared) and to compare and commit (exclusive); scanning and writing the
// file happen without it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "library/index_file.hpp"
#include "library/library_state.hpp"
#include "library/scan.hpp"

namespace kavix::library {

inline constexpr std::string_view kIndexReadyEvent = "kavix:library-index-ready";

// The open library behind its reader-writer lock.
struct LibrarySlot {
  std::shared_mutex lock;
  // Guarded by `lock`.
  std::optional<LibraryState> state;
  // Guarded by `lock`: the generation of the open request that installed
  // `state`. The open command sets it together with `state`. Jobs compare it,
  // not the global open counter, so an open request that fails later does not
  // strand the library that stays open.
  uint64_t generation = 0;
};

// What the jobs need of the application. It outlives every job.
class IndexJobHost {
 public:
  virtual ~IndexJobHost() = default;

  virtual LibrarySlot& library() = 0;
  virtual const std::filesystem::path& cache_dir() const = 0;
  // Sends an event with a JSON payload to every window; failures are the host's to ignore.
  virtual void emit(std::string_view event, std::string payload) = 0;

  // The two slow steps that run without the lock. The check's scan leaves
  // the state of an unchanged library bare.
  virtual Result<ScanOutcome> scan(const std::filesystem::path& root, std::vector<ItemPtr> known) {
    return scan_library(root, std::move(known), UnchangedScan::leave_bare);
  }
  virtual Result<PendingIndexFile> write_index(const IndexLocation& location, std::span<const ItemPtr> items) {
    return write_library_index(location, items);
  }
};

// After an open from the index file: rescans the folder (reusing records whose
// stamps match), installs the fresh state when anything differs, rewrites the
// index when the item list changed, clears `indexPending` and emits the event.
void refresh_library_index(IndexJobHost& host, const std::filesystem::path& root, uint64_t generation);

// After an open by a full scan: writes the index of the open library and
// commits it only if the library is unchanged meanwhile; then clears `indexDirty`.
void save_fresh_index(IndexJobHost& host, const std::filesystem::path& root, uint64_t generation,
                      const IndexLocation& location);

// Writes and commits the index of `state` unconditionally (exit hook, replaced
// library); logs its failure.
void save_library_index(const std::filesystem::path& cache_dir, const LibraryState& state);

// {"changed","reread","reused","root"}, keys in byte order.
std::string index_ready_payload(const std::filesystem::path& root, uint64_t reused, uint64_t reread, bool changed);

void emit_index_ready(IndexJobHost& host, const std::filesystem::path& root, uint64_t reused, uint64_t reread,
                      bool changed);

}  // namespace kavix::library
