// The process entry: wires the desktop shell to the application core.

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/args.hpp"
#include "app/capture_host.hpp"
#include "app/command.hpp"
#include "app/dispatch.hpp"
#include "app/exit_hook.hpp"
#include "app/media_scheme_handler.hpp"
#include "app/plugin_scheme_handler.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "base/try.hpp"
#include "platform/shell/item_open.hpp"
#include "platform/shell/shell.hpp"

namespace kavix::app {
namespace {

namespace shell = platform::shell;

// Forwards each WindowService call to the shell. create_window copies the spec field by field,
// renames init_script to startup_script, and converts the double sizes with static_cast. That
// conversion truncates toward zero: a width of 1280.9 becomes 1280.
class ShellWindows final : public WindowService {
 public:
  bool has_window(std::string_view label) override { return shell::has_window(label); }
  Result<void> focus_window(std::string_view label) override { return shell::focus_window(label); }
  Result<void> create_window(const WindowSpec& spec) override {
    shell::WindowSpec s;
    s.label = spec.label;
    s.page = spec.page;
    s.title = spec.title;
    s.width = static_cast<int>(spec.width);
    s.height = static_cast<int>(spec.height);
    s.min_width = static_cast<int>(spec.min_width);
    s.min_height = static_cast<int>(spec.min_height);
    s.startup_script = spec.init_script;
    return shell::create_window(std::move(s));
  }
  Result<std::string> window_url(std::string_view label) override { return shell::window_url(label); }
};

// Maps each FileAction to one shell call. The trailing failure is reached only by a value outside
// the three enumerators.
class ShellOpener final : public Opener {
 public:
  Result<void> file_action(FileAction action, const std::string& path) override {
    switch (action) {
      case FileAction::OpenWithDefault:
        return shell::open_file(path);
      case FileAction::Reveal:
        return shell::reveal_file(path);
      case FileAction::CopyPath:
        return shell::copy_text(path);
    }
    return fail("unknown file action");
  }
};

// emit goes to every shell window. This implementation reports no resource directory.
class ShellServices final : public Services {
 public:
  void emit(std::string_view event, std::string payload) override { shell::emit_all(event, payload); }
  WindowService& windows() override { return windows_; }
  Opener& opener() override { return opener_; }
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }

 private:
  ShellWindows windows_;
  ShellOpener opener_;
};

// Built on a thread with a large stack, as the context builder may recurse deeply.
shell::AppContext build_context() {
  struct Slot {
    shell::AppContext context;
  } slot;
  // The stack size is 8u << 20 bytes, which is 8 MiB. The thread writes into slot on this
  // function's stack, and the join below must finish before slot.context is moved out.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Slot*>(p)->context = shell::make_app_context();
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  // If the thread cannot be created, the process exits at once with status 101 through _exit,
  // which skips atexit handlers and static destructors.
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    _exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(slot.context);
}

[[noreturn]] void run(int argc, char** argv) {
  auto program = read_program_args(std::vector<std::string>(argv + 1, argv + argc));
  // Help prints the usage and exits. The exit status is 0 only when every byte is written and the
  // flush succeeds; otherwise it is 1.
  if (program.help) {
    const auto usage = program_usage();
    const bool written = std::fwrite(usage.data(), 1, usage.size(), stdout) == usage.size();
    std::exit(written && std::fflush(stdout) == 0 ? 0 : 1);
  }
  const bool automation = program.automation;
  std::vector<std::string> args = std::move(program.rest);
  // The rest of the arguments decide viewer mode. A present path, even an empty one, turns it on.
  auto viewer_path = choose_viewer_path(args);
  const bool viewer_mode = viewer_path.has_value();

  // The application handle exists once setup has run; every call and the
  // exit event arrive on the main thread after that.
  static AppHandle app;
  auto services = std::make_shared<ShellServices>();

  shell::Options options;
  options.automation = automation;
  // Only with a driven session: tests answer file dialogs through a file.
  if (const char* answers = std::getenv("KAVIX_E2E_FILE_DIALOG"); automation && answers != nullptr)
    options.desktop = shell::answer_file_desktop(answers, shell::system_desktop());
  // Only with a driven session: tests see what would have been opened.
  if (const char* log = std::getenv("KAVIX_E2E_OPENER_LOG"); automation && log != nullptr)
    options.desktop = shell::recording_desktop(log, options.desktop ? options.desktop : shell::system_desktop());
  // Viewer mode adds kViewerScriptLine to the shell's global script.
  if (viewer_mode) options.global_script += kViewerScriptLine;
  // The lambda is mutable so its values can be moved into setup_app. The handle is assigned only
  // when setup succeeds; a failure is returned to the shell by KAVIX_TRY.
  options.setup = [values = SetupValues{std::move(args), std::move(viewer_path), viewer_mode},
                   services]() mutable -> Result<void> {
    app = KAVIX_TRY(setup_app(std::move(values), Environment::from_process(), services, program_setup_hooks()));
    return {};
  };
  options.schemes[std::string(kMediaScheme)] = media_protocol_handler(app);
  options.schemes[std::string(kPluginScheme)] = plugin_protocol_handler(app);
  options.commands = [](shell::Call& call) {
    // Until setup has assigned the handle, calls are left unhandled by returning false.
    if (!app) return false;
    // The shell call's parts move into a CommandCall. Its callback sends a success value through
    // reply.ok and an error through reply.error.
    CommandCall c{std::move(call.name), std::move(call.args), std::move(call.window),
                  [reply = call.reply](CommandResult r) {
                    if (r)
                      reply.ok(std::move(*r));
                    else
                      reply.error(std::move(r.error()));
                  }};
    return dispatch_command(app, std::move(c));
  };
  options.on_event = [](shell::RunEvent e) {
    // Any event other than Exit is passed on as Ready. Events arriving before setup are dropped.
    if (app) save_index_on_exit(*app, e == shell::RunEvent::Exit ? RunEvent::Exit : RunEvent::Ready);
  };

  // The context is fully built on the large-stack thread before the shell starts running.
  shell::run(build_context(), std::move(options));
}

}  // namespace
}  // namespace kavix::app

int main(int argc, char** argv) { kavix::app::run(argc, argv); }
