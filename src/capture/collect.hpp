#pragma once

// Collecting a viewed local image into a library chosen by the user: the
// library is read privately (never the open one, never its lock), the image
// copied into a staging folder with its thumbnail and record, and the folder
// renamed into place.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "capture/records.hpp"

namespace kavix::capture {

struct CollectedItem {
  std::string id;
  std::string name;
  std::string libraryRoot;
};
using CollectResult = std::variant<CollectedItem, Conflict>;

// Calls at fixed steps of one collect, each given the staging folder. Tests
// use them to change the source or the staged folder at that exact step,
// which they could otherwise hit only by racing the call. Empty in the program.
struct CollectHooks {
  // The image's size and time are read; it is not copied yet.
  std::function<void(const std::filesystem::path& staging)> before_copy;
  // The staged folder is complete and flushed; it is not checked or renamed yet.
  std::function<void(const std::filesystem::path& staging)> before_commit;
};

Result<CollectResult> collect_local_image_into_library(const std::filesystem::path& image,
                                                       const std::string& library_root,
                                                       const std::optional<std::string>& folder_id,
                                                       const std::filesystem::path& cache_dir,
                                                       std::optional<Action> action,
                                                       const std::optional<std::string>& duplicate_id,
                                                       const CollectHooks& hooks = {});

// {"id","name","libraryRoot"} or {"conflict":{"id","name","reason"}}
std::string collect_result_json(const CollectResult& result);

}  // namespace kavix::capture
