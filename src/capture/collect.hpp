#pragma once

// Collecting a viewed local image into a library chosen by the user: the
// library is read privately (never the open one, never its lock), the image
// copied into a staging folder with its thumbnail and record, and the folder
// renamed into place.

#include <filesystem>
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

Result<CollectResult> collect_local_image_into_library(const std::filesystem::path& image,
                                                       const std::string& library_root,
                                                       const std::optional<std::string>& folder_id,
                                                       const std::filesystem::path& cache_dir,
                                                       std::optional<Action> action,
                                                       const std::optional<std::string>& duplicate_id);

// {"id","name","libraryRoot"} or {"conflict":{"id","name","reason"}}
std::string collect_result_json(const CollectResult& result);

}  // namespace kavix::capture
