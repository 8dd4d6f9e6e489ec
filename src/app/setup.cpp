/*
 * Turns the program's arguments and environment into a running AppState. profile_dirs picks the
 * data and cache directories from KAVIX_DESKTOP_PROFILE or the XDG variables, with HOME fallbacks.
 * setup_app then creates the thumbs and plugins folders, loads capture settings, picks the startup
 * library and starts the thread pools. It also queues a sweep of stale files and resolves the
 * viewer selection through a hook. Outside viewer mode it starts the capture server on a thread of
 * its own.
 */
#include "app/setup.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/file_error.hpp"
#include "capture/local_viewer.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "library/index_file.hpp"
#include "packs/plugins.hpp"

namespace kavix::app {

namespace {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::filesystem::path> xdg_dir(const std::optional<std::string>& xdg, const std::optional<std::string>& home,
                                      std::string_view fallback, std::string_view what) {
  // The XDG rules ignore relative values.
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return std::filesystem::path(*xdg) / kAppIdentifier;
  // For example, with XDG_DATA_HOME unset and HOME set to /home/u, the result is
  // /home/u/.local/share followed by kAppIdentifier.
  if (home && !home->empty() && (*home)[0] == '/') return std::filesystem::path(*home) / fallback / kAppIdentifier;
  return fail("cannot resolve the application " + std::string(what) + " directory: HOME is not set");
}

// An existing folder is not an error; only a failed creation is returned, as a system error.
Result<void> create_folder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

Result<std::unique_ptr<platform::ThreadPool>> pool(std::string name, bool numbered, size_t threads,
                                                   bool lazy = false) {
  return platform::ThreadPool::start({std::move(name), numbered, threads, lazy});
}

}  // namespace

bool is_supported_local_image(const std::filesystem::path& path) {
  return capture::is_supported_local_image(path);
}

// The first "--view" wins. A trailing "--view" with no value gives an empty path, which still
// means viewer mode. Without the flag, only a lone supported image is taken: ["a.png"] gives
// a.png, and ["a.png","b.png"] gives nothing.
std::optional<std::filesystem::path> choose_viewer_path(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--view") continue;
    if (i + 1 < args.size()) return std::filesystem::path(args[i + 1]);
    return std::filesystem::path();
  }
  if (args.size() == 1 && is_supported_local_image(args[0])) return std::filesystem::path(args[0]);
  return std::nullopt;
}

// The viewer script step comes first and only in viewer mode; the six other steps always follow in
// this order.
std::vector<BuilderStep> builder_steps(bool viewer_mode) {
  std::vector<BuilderStep> steps;
  if (viewer_mode) steps.push_back(BuilderStep::ViewerScript);
  for (auto s : {BuilderStep::DialogPlugin, BuilderStep::OpenerPlugin, BuilderStep::SetupHook, BuilderStep::MediaScheme,
                 BuilderStep::PluginScheme, BuilderStep::CommandHandler}) {
    steps.push_back(s);
  }
  return steps;
}

Environment Environment::from_process() {
  return {env_var("KAVIX_DESKTOP_PROFILE"), env_var("KAVIX_LIBRARY"), env_var("XDG_DATA_HOME"),
          env_var("XDG_CACHE_HOME"), env_var("HOME")};
}

Result<ProfileDirs> profile_dirs(const Environment& env) {
  // An absolute profile keeps data in the profile folder itself and the cache in its cache
  // subfolder. A relative one fails instead of falling back to XDG.
  if (env.desktop_profile) {
    const std::filesystem::path profile(*env.desktop_profile);
    if (!profile.is_absolute()) return fail("KAVIX_DESKTOP_PROFILE must be an absolute path");
    return ProfileDirs{profile, profile / "cache"};
  }
  std::filesystem::path data = KAVIX_TRY(xdg_dir(env.xdg_data_home, env.home, ".local/share", "data"));
  std::filesystem::path cache = KAVIX_TRY(xdg_dir(env.xdg_cache_home, env.home, ".cache", "cache"));
  return ProfileDirs{std::move(data), std::move(cache)};
}

std::optional<std::string> startup_library(const std::optional<std::string>& env_library,
                                           std::span<const std::string> args) {
  std::optional<std::string> chosen;
  // The environment value counts only when it is valid UTF-8. Later flags override it and each
  // other, and a "--library" with no value after it is ignored. For example, env /a with
  // "--library=/b --library /c" chooses /c.
  if (env_library && is_valid_utf8(*env_library)) chosen = *env_library;
  constexpr std::string_view kFlag = "--library";
  constexpr std::string_view kFlagEq = "--library=";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == kFlag) {
      if (i + 1 < args.size()) chosen = to_display_utf8(args[i + 1]);
    } else if (arg.starts_with(kFlagEq)) {
      chosen = to_display_utf8(arg.substr(kFlagEq.size()));
    }
  }
  return chosen;
}

Result<AppHandle> setup_app(SetupValues values, const Environment& env, std::shared_ptr<Services> services,
                            SetupHooks hooks) {
  ProfileDirs dirs = KAVIX_TRY(profile_dirs(env));
  KAVIX_TRY(create_folder(dirs.cache_dir / "thumbs"));
  KAVIX_TRY(create_folder(dirs.data_dir / "plugins"));

  CaptureSettings capture = load_capture_config(dirs.data_dir);
  std::optional<std::string> library = startup_library(env.library, values.args);

  // A pool that fails takes the ones already built with it on return.
  MediaPools media;
  // The thumb and preview pools run two numbered threads each; the scaled-preview and model pools
  // run one thread each.
  media.thumb = KAVIX_TRY(pool("kavix-thumb-", true, 2));
  media.preview = KAVIX_TRY(pool("kavix-preview-", true, 2));
  media.scaled_preview = KAVIX_TRY(pool("kavix-scaled-preview", false, 1));
  media.model = KAVIX_TRY(pool("kavix-model", false, 1));

  CommandPools commands;
  // hardware_concurrency may report 0, so the worker pool gets at least two threads.
  const size_t cores = std::max<size_t>(2, std::thread::hardware_concurrency());
  commands.tasks = KAVIX_TRY(pool("kavix-worker-", true, cores));
  // Long jobs (opens, edits, packs) each hold a thread while they run.
  commands.blocking = KAVIX_TRY(pool("kavix-blocking-", true, 64, true));

  // Index files and plug-in staging folders left by runs that were killed.
  // A large cache folder takes a while to list, so the window does not wait.
  const auto sweep = [cache_dir = dirs.cache_dir, plugins_dir = dirs.data_dir / "plugins"] {
    library::remove_stale_index_temp_files(cache_dir);
    packs::remove_stale_plugin_staging(plugins_dir);
  };
  // If the blocking pool refuses the task, the sweep runs here synchronously instead.
  if (!commands.blocking->submit(sweep)) sweep();

  LocalViewerSelection viewer = NotViewerMode{};
  // A viewer run without a path resolves the empty path. Without a resolver hook, the selection
  // becomes a ViewerError rather than NotViewerMode.
  if (values.viewer_mode) {
    std::filesystem::path path = values.viewer_path.value_or(std::filesystem::path());
    if (hooks.resolve_viewer) {
      viewer = hooks.resolve_viewer(std::move(path));
    } else {
      viewer = ViewerError{"local image viewer is not available yet"};
    }
  }

  auto state = std::make_shared<AppState>(std::move(dirs), std::move(library), std::move(viewer), std::move(media),
                                          std::move(commands), std::move(capture), std::move(services));

  // The capture server gets its own handle copy on a detached thread. If that thread cannot start,
  // setup fails even though the state was already built.
  if (!values.viewer_mode && hooks.capture_server) {
    try {
      std::thread([run = std::move(hooks.capture_server), app = AppHandle(state)]() mutable { run(std::move(app)); })
          .detach();
    } catch (const std::system_error& e) {
      return fail(std::string("failed to spawn thread: ") + e.what());
    }
  }
  return AppHandle(std::move(state));
}

}  // namespace kavix::app
