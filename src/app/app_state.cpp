/*
 * Builds the shared program state by moving each start-up piece into its member. It forwards event
 * emission and service access to the Services object it holds.
 */
#include "app/app_state.hpp"

#include "app/command.hpp"

namespace kavix::app {

AppState::AppState(ProfileDirs dirs, std::optional<std::string> startup_library_, LocalViewerSelection local_viewer_,
                   MediaPools media, CommandPools command_pools, CaptureSettings capture_settings,
                   std::shared_ptr<Services> services)
    : services_(std::move(services)),
      cache_dir_(std::move(dirs.cache_dir)),
      plugins_dir(dirs.data_dir / "plugins"),
      data_dir(std::move(dirs.data_dir)),
      startup_library(std::move(startup_library_)),
      local_viewer(std::move(local_viewer_)),
      thumb_pool(std::move(media.thumb)),
      preview_pool(std::move(media.preview)),
      scaled_preview_pool(std::move(media.scaled_preview)),
      model_pool(std::move(media.model)),
      task_pool(std::move(command_pools.tasks)),
      blocking_pool(std::move(command_pools.blocking)) {
  capture.settings = std::move(capture_settings);
}

void AppState::emit(std::string_view event, std::string payload) { services_->emit(event, std::move(payload)); }

Services& CommandContext::services() const { return app->services(); }

}  // namespace kavix::app
