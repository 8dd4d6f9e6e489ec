/*
 * Bridges the media scheme to the running program. AppMediaHost wraps an AppHandle and answers the
 * media router's questions about the library, the cache directory, the pool for each media kind
 * and the local viewer, all from AppState. route_media_request parses the URI into a request and
 * optionally logs it. While the handle is still empty it answers 500; otherwise it builds a fresh
 * host over the shared handle and hands it, with the request, to route_local_media.
 */
#include "app/media_host.hpp"

#include <cstdlib>
#include <utility>
#include <variant>

#include "app/app_state.hpp"
#include "app/local_images.hpp"
#include "base/log.hpp"
#include "media/model_bridge.hpp"

namespace kavix::app {

namespace {

class AppMediaHost final : public media::MediaHost {
 public:
  explicit AppMediaHost(AppHandle app) : app_(std::move(app)) {}

  library::LibrarySlot& library() override { return app_->library(); }
  const std::filesystem::path& cache_dir() const override { return app_->cache_dir(); }
  // Full and Raster share the preview pool, while Preview uses the separate single-purpose scaled
  // pool. The final return is reached only for a kind outside the listed enumerators.
  platform::ThreadPool& pool(media::MediaKind kind) override {
    switch (kind) {
      case media::MediaKind::Thumb: return *app_->thumb_pool;
      case media::MediaKind::Full:
      case media::MediaKind::Raster: return *app_->preview_pool;
      case media::MediaKind::Preview: return *app_->scaled_preview_pool;
      case media::MediaKind::Model: return *app_->model_pool;
    }
    return *app_->thumb_pool;
  }
  // Viewer mode counts a ViewerError too; only an OpenedImage has an image.
  bool viewer_mode() const override { return !std::holds_alternative<NotViewerMode>(app_->local_viewer); }
  bool viewer_has_image() const override { return std::holds_alternative<OpenedImage>(app_->local_viewer); }
  // Fails with the same text as viewer_selection_for_window, but no window label is checked here.
  Result<std::filesystem::path> viewer_image(std::string_view id) override {
    const auto* opened = std::get_if<OpenedImage>(&app_->local_viewer);
    if (opened == nullptr) return fail("当前未打开本机图片");
    return resolve_viewer_id(*opened, id);
  }
  Result<std::string> model_preview(const std::filesystem::path& original,
                                    const std::filesystem::path& models_dir) override {
    return media::model_preview(original, models_dir);
  }

 private:
  AppHandle app_;
};

}  // namespace

std::shared_ptr<media::MediaHost> media_host(AppHandle app) { return std::make_shared<AppMediaHost>(std::move(app)); }

void route_media_request(const AppHandle& app, std::string_view uri, std::string window,
                         media::MediaResponder responder) {
  // With KAVIX_MEDIA_LOG set, every request that reaches the program is logged
  // (path and window, never the query's library path): tests count them.
  static const bool log_requests = std::getenv("KAVIX_MEDIA_LOG") != nullptr;
  auto request = media::media_request_from_uri(uri, std::move(window));
  if (log_requests) log_line("media request " + request.path + " " + request.window);
  // Parsing and logging happen before this check, so requests made during startup are still logged
  // and counted.
  if (!app) {
    responder(media::media_text_response(500, "the program is still starting"));
    return;
  }
  media::route_local_media(media_host(app), request, std::move(responder));
}

}  // namespace kavix::app
