/*
 * Adapts the shared application handle to the capture module's host interface, and builds the
 * start-up hooks. The host hands out the app's library and capture slots, forwards events to the
 * app, writes capture settings under the app's data directory, and creates folders through the
 * folder edits. The capture-server hook builds one host and runs the server on it.
 */
#include "app/capture_host.hpp"

#include "app/app_state.hpp"
#include "app/local_images.hpp"
#include "base/try.hpp"
#include "capture/server.hpp"
#include "edits/folder_edit.hpp"

namespace kavix::app {

namespace {

class AppCaptureHost final : public capture::CaptureHost {
 public:
  explicit AppCaptureHost(AppHandle app) : app_(std::move(app)) {}
  library::LibrarySlot& library() override { return app_->library(); }
  capture::CaptureSlot& capture() override { return app_->capture; }
  void emit(std::string_view event, std::string payload) override { app_->emit(event, std::move(payload)); }
  Result<void> save_settings(const capture::CaptureSettings& settings) override {
    return write_capture_config(app_->data_dir, settings);
  }
  // Returns only the new folder's id. A failure from write_new_folder passes through unchanged.
  Result<std::string> create_folder(library::LibraryState& state, const std::string& name,
                                    const std::optional<std::string>& parent_id) override {
    auto ref = KAVIX_TRY(edits::write_new_folder(state, name, parent_id));
    return std::move(ref.id);
  }

 private:
  AppHandle app_;
};

}  // namespace

std::unique_ptr<capture::CaptureHost> make_capture_host(AppHandle app) {
  return std::make_unique<AppCaptureHost>(std::move(app));
}

SetupHooks program_setup_hooks() {
  SetupHooks hooks;
  hooks.resolve_viewer = viewer_selection_from_path;
  hooks.capture_server = [](AppHandle app) {
    // The host lives as long as the thread, which runs for the whole process.
    auto host = make_capture_host(std::move(app));
    // Blocks until the server returns; only then is the host destroyed.
    capture::run_capture_server(*host);
  };
  return hooks;
}

}  // namespace kavix::app
