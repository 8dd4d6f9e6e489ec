#pragma once

// Opening a library, and the two checks every command on the open library
// makes: that one is open, and that it is still the one the page names.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "base/error.hpp"
#include "library/index_file.hpp"
#include "library/index_jobs.hpp"
#include "library/library_state.hpp"
#include "library/listing.hpp"

namespace kavix::app {

inline constexpr std::string_view kNoLibraryOpen = "尚未打开素材库";
inline constexpr std::string_view kLibrarySwitched = "素材库已切换，请重新选择条目";
inline constexpr std::string_view kOpenSuperseded = "素材库打开请求已被更新的请求替代";

// The open library, or "尚未打开素材库". The caller holds the slot's lock
// (shared or exclusive) for as long as it uses the pointer.
Result<library::LibraryState*> require_open_library(library::LibrarySlot& slot);

// Passes when no root is expected (an empty text counts as expected) or when
// it names the open root, component by component. The caller holds the lock
// and has checked that a library is open.
Result<void> check_expected_root(const library::LibraryState& open, const std::optional<std::string>& expected_root);

inline constexpr std::string_view kItemNotFound = "找不到条目 ";

// One item's detail, read under the slot's shared lock after both checks
// above; "找不到条目 <id>" for an id the open library does not hold.
Result<library::ItemDetail> read_item_detail(library::LibrarySlot& slot, const std::string& id,
                                             const std::optional<std::string>& expected_root);

// What an open request hands back once its library is installed.
struct OpenResult {
  library::LibrarySummary summary;
  // Only after a full scan that replaced an unusable index file: where the
  // index must now be written.
  std::optional<library::IndexLocation> location;
};

// Loads the library at `path` without any lock and installs it if no later
// request was made meanwhile. Failure: the message for the page.
std::expected<OpenResult, std::string> open_library_task(const AppHandle& app, const std::filesystem::path& path,
                                                         uint64_t generation);

// Writes the index of a library that another open replaced; logs its failure.
void save_replaced_index_task(const std::filesystem::path& cache_dir, const library::LibraryState& replaced);

// Called between the load and the install of each request whose load
// succeeded. Tests use it to hold one request while another overtakes it;
// an empty function removes it.
using OpenLoadHook = std::function<void(const std::filesystem::path& path, uint64_t generation)>;
void set_open_load_hook(OpenLoadHook hook);

}  // namespace kavix::app
