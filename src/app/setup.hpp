#pragma once

// Start-up without any window: reading the command line and the environment,
// the profile folders, and building the one AppState.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/error.hpp"

namespace kavix::app {

inline constexpr std::string_view kAppIdentifier = "com.kavix.app";
inline constexpr std::string_view kMediaScheme = "veduvazi";
inline constexpr std::string_view kPluginScheme = "kavixplugin";
// Origins under which the page fetches the two schemes (WebKitGTK keeps
// custom-scheme URLs as scheme://host/path).
inline constexpr std::string_view kMediaOrigin = "veduvazi://localhost";
inline constexpr std::string_view kPluginOrigin = "kavixplugin://localhost";
// Appended, in viewer mode, to the script every web view runs first.
inline constexpr std::string_view kViewerScriptLine = "\nwindow.__KAVIX_LOCAL_VIEWER__ = true;";

// True when the extension is one of the 32 image extensions the viewer takes,
// compared without regard to ASCII case; looks at nothing else.
bool is_supported_local_image(const std::filesystem::path& path);

// The viewer path: after the first "--view" (empty when it is last), else the
// only argument when it names a supported image; none means library mode.
std::optional<std::filesystem::path> choose_viewer_path(std::span<const std::string> args);

// How the shell's builder is configured, in order.
enum class BuilderStep {
  ViewerScript,  // viewer mode only: kViewerScriptLine into every web view
  DialogPlugin,
  OpenerPlugin,
  SetupHook,
  MediaScheme,
  PluginScheme,
  CommandHandler,
};
std::vector<BuilderStep> builder_steps(bool viewer_mode);

// The variables start-up reads, as bytes (none when unset).
struct Environment {
  std::optional<std::string> desktop_profile;  // KAVIX_DESKTOP_PROFILE
  std::optional<std::string> library;          // KAVIX_LIBRARY
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_cache_home;
  std::optional<std::string> home;

  static Environment from_process();
};

// KAVIX_DESKTOP_PROFILE (absolute, used unchanged) gives the data directory
// and its "cache"; otherwise the XDG data and cache folders with the
// application id folder.
Result<ProfileDirs> profile_dirs(const Environment& env);

// KAVIX_LIBRARY when it is valid UTF-8, then "--library X" and "--library=X"
// over the arguments; the last one wins.
std::optional<std::string> startup_library(const std::optional<std::string>& env_library,
                                           std::span<const std::string> args);

// What `run` hands to the setup hook.
struct SetupValues {
  // Process arguments after the program name.
  std::vector<std::string> args;
  std::optional<std::filesystem::path> viewer_path;
  bool viewer_mode = false;
};

struct SetupHooks {
  // Makes the viewer selection from the viewer path; without one, viewer
  // mode reports that the viewer is not available yet.
  std::function<LocalViewerSelection(std::filesystem::path)> resolve_viewer;
  // Runs the capture server for the rest of the process (library mode only,
  // on a detached thread).
  std::function<void(AppHandle)> capture_server;
};

// Profile folders, "thumbs" and "plugins", capture settings, start-up
// library, pools, viewer selection; then the state, and the capture server
// outside viewer mode. The first failing step ends it with its error and
// later steps do not run.
Result<AppHandle> setup_app(SetupValues values, const Environment& env, std::shared_ptr<Services> services,
                            SetupHooks hooks = {});

}  // namespace kavix::app
