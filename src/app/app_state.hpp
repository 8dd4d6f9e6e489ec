#pragma once

// The one shared state of the program: commands, scheme handlers, the capture
// server, background jobs and the exit hook all reach it through the handle.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/capture_config.hpp"
#include "app/services.hpp"
#include "library/index_jobs.hpp"
#include "platform/pools.hpp"

namespace kavix::app {

// The viewer-mode start of the program.
struct NotViewerMode {};
// Viewer mode with a path that cannot be used: the error with its causes.
struct ViewerError {
  std::string text;
};
// The listing of the opened image's folder, computed once on first use:
// the images' paths in natural order, or the text of the failure.
struct ViewerListingSlot {
  std::mutex lock;
  std::optional<std::expected<std::vector<std::filesystem::path>, std::string>> listing;
};
struct OpenedImage {
  std::filesystem::path image;  // canonical
  std::shared_ptr<ViewerListingSlot> listing = std::make_shared<ViewerListingSlot>();
};
using LocalViewerSelection = std::variant<NotViewerMode, ViewerError, OpenedImage>;

using capture::CaptureSlot;

struct MediaPools {
  std::unique_ptr<platform::ThreadPool> thumb;
  std::unique_ptr<platform::ThreadPool> preview;
  std::unique_ptr<platform::ThreadPool> scaled_preview;
  std::unique_ptr<platform::ThreadPool> model;
};

// The command runtime: a task pool for the commands that work under the
// library lock, and a blocking pool for the long jobs.
struct CommandPools {
  std::unique_ptr<platform::ThreadPool> tasks;
  std::unique_ptr<platform::ThreadPool> blocking;
};

struct ProfileDirs {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};

class AppState final : public library::IndexJobHost {
 public:
  AppState(ProfileDirs dirs, std::optional<std::string> startup_library, LocalViewerSelection local_viewer,
           MediaPools media, CommandPools command_pools, CaptureSettings capture_settings,
           std::shared_ptr<Services> services);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Index job host: the open library, the cache directory, events.
  library::LibrarySlot& library() override { return library_; }
  const std::filesystem::path& cache_dir() const override { return cache_dir_; }
  void emit(std::string_view event, std::string payload) override;

  Services& services() const { return *services_; }

 private:
  // Declared before the pools so that they go after the pools' threads
  // have been joined.
  const std::shared_ptr<Services> services_;
  const std::filesystem::path cache_dir_;
  library::LibrarySlot library_;

 public:
  const std::filesystem::path plugins_dir;
  const std::filesystem::path data_dir;
  // Shown to the page as it was given; not checked.
  const std::optional<std::string> startup_library;
  const LocalViewerSelection local_viewer;
  // Media kinds: "thumb"; "full" and "raster"; "preview"; "model".
  const std::unique_ptr<platform::ThreadPool> thumb_pool;
  const std::unique_ptr<platform::ThreadPool> preview_pool;
  const std::unique_ptr<platform::ThreadPool> scaled_preview_pool;
  const std::unique_ptr<platform::ThreadPool> model_pool;
  const std::unique_ptr<platform::ThreadPool> task_pool;
  const std::unique_ptr<platform::ThreadPool> blocking_pool;
  // Each open request takes the next value as its generation.
  std::atomic<uint64_t> open_generation{0};
  CaptureSlot capture;
  // Held for a whole collect of a viewer image: one at a time.
  std::mutex collect_lock;
};

}  // namespace kavix::app
