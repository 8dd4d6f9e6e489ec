#pragma once

// The local viewer's selection as the commands and the media scheme see it.

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "base/error.hpp"

namespace kavix::app {

// Only the window labelled "main" has a local image.
Result<const OpenedImage*> viewer_selection_for_window(const AppState& state, std::string_view window);
// The folder listing, made on the first call and kept (its failure too).
Result<const std::vector<std::filesystem::path>*> viewer_listing(const OpenedImage& opened);
// The path a media id names now.
Result<std::filesystem::path> resolve_viewer_id(const OpenedImage& opened, std::string_view id);
// The start-up path checked once, for the whole run.
LocalViewerSelection viewer_selection_from_path(std::filesystem::path path);

}  // namespace kavix::app
