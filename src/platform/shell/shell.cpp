// The shell's start and its event loop; the state every concern shares.

#include "platform/shell/shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "base/log.hpp"
#include "json/writer.hpp"
#include "platform/shell/native.hpp"
#include "platform/shell/page_constants.hpp"

namespace kavix::platform::shell {
namespace native {
namespace {

// Set by run before the loop starts and read without locking. The find_entry functions dereference
// it without a null check, so they need a running shell; window_for checks first.
Shell* g_current = nullptr;

}  // namespace

Shell* current() { return g_current; }
void set_current(Shell* shell) { g_current = shell; }

bool on_main_thread() { return g_current != nullptr && std::this_thread::get_id() == g_current->main_thread; }

// With a null context this targets the default main context: on the thread that owns it, fn runs
// at once inside this call, otherwise it is queued. The heap-held function runs once
// (G_SOURCE_REMOVE) and is deleted by the destroy notify.
void post(std::move_only_function<void()> fn) {
  using Posted = std::move_only_function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("posted work", *static_cast<Posted*>(data));
        return G_SOURCE_REMOVE;
      },
      new Posted(std::move(fn)), [](gpointer data) { delete static_cast<Posted*>(data); });
}

// Must be called from inside a catch handler; `throw;` rethrows the current exception to recover
// its message, and outside a handler it would call std::terminate.
void log_escaped(std::string_view where) {
  try {
    throw;
  } catch (const std::exception& e) {
    log_line(std::string(where) + " failed: " + e.what());
  } catch (...) {
    log_line(std::string(where) + " failed");
  }
}

// Linear search; with duplicate labels the first window wins.
WindowEntry* find_entry(std::string_view label) {
  for (auto& w : g_current->windows)
    if (w->label == label) return w.get();
  return nullptr;
}

WindowEntry* find_entry(WebKitWebView* view) {
  for (auto& w : g_current->windows)
    if (w->view == view) return w.get();
  return nullptr;
}

GtkWindow* window_for(std::string_view label) {
  if (g_current == nullptr) return nullptr;
  auto* w = find_entry(label);
  return w != nullptr ? GTK_WINDOW(w->window) : nullptr;
}

// Judged by the view's current URI, so a view that has navigated elsewhere fails.
bool shows_own_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_own_uri(uri);
}

std::string json_string(std::string_view s) {
  std::string out;
  json::StringOut o{out};
  json::write_string(o, s);
  return out;
}

}  // namespace native

namespace {

using native::Shell;

// The profile variable is used only when it is absolute: "/tmp/p" gives "/tmp/p/webview" and
// "/tmp/p/cache/webview". A relative or unset value falls back to the XDG data and cache folders
// joined with the identifier.
std::pair<std::filesystem::path, std::filesystem::path> web_data_folders(const Shell& shell) {
  const char* profile = g_getenv("KAVIX_DESKTOP_PROFILE");
  if (profile != nullptr && std::filesystem::path(profile).is_absolute()) {
    const std::filesystem::path p(profile);
    return {p / "webview", p / "cache" / "webview"};
  }
  const std::string id(shell.context.identity.identifier);
  return {std::filesystem::path(g_get_user_data_dir()) / id / "webview",
          std::filesystem::path(g_get_user_cache_dir()) / id / "webview"};
}

// The extension sits in webext/ beside the program; without it, large
// answers take the parked road.
void set_up_answer_extension(Shell& shell) {
  // A failure to read the link or to find the library leaves answer_extension false and only logs
  // it. This runs before any window exists, since ready() creates the windows later.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto dir = exe.parent_path() / "webext";
  if (!ec && std::filesystem::is_regular_file(dir / "libkavix_webext.so", ec)) {
    webkit_web_context_set_web_extensions_directory(shell.web_context.get(), dir.c_str());
    shell.answer_extension = true;
  } else {
    log_line("no page extension in " + dir.string() + ": large answers are parked");
  }
}

// Only the first signal ends the loop; later ones do nothing. G_SOURCE_CONTINUE keeps the handler
// installed.
gboolean on_quit_signal(gpointer) {
  Shell& shell = *native::current();
  if (shell.running) {
    shell.running = false;
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

// Order: windows first, then the Ready event, then setup. A setup error leaves through _exit(101),
// so no Exit event follows.
void ready(Shell& shell) {
  native::make_configured_windows();
  if (shell.options.on_event) shell.options.on_event(RunEvent::Ready);
  if (!shell.options.setup) return;
  if (auto r = shell.options.setup(); !r) {
    log_line("Failed to setup app: error encountered during setup hook: " + r.error().display());
    _exit(101);
  }
}

gboolean on_ready(gpointer) {
  bool done = false;
  native::guarded("start-up", [&] {
    ready(*native::current());
    done = true;
  });
  // A start-up that threw is a start-up that failed.
  if (!done) _exit(101);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string_view origin() { return kOrigin; }

// Builds a fresh context instead of reading the running shell, so it works without run. It ignores
// KAVIX_DESKTOP_PROFILE, unlike web_data_folders.
Result<std::filesystem::path> app_data_dir() {
  const auto id = make_app_context().identity.identifier;
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == 0) return fail("no user data folder");
  return std::filesystem::path(base) / std::string(id);
}

Result<std::filesystem::path> app_cache_dir() {
  const auto id = make_app_context().identity.identifier;
  const char* base = g_get_user_cache_dir();
  if (base == nullptr || *base == 0) return fail("no user cache folder");
  return std::filesystem::path(base) / std::string(id);
}

void run(AppContext context, Options options) {
  // Before any thread of GTK's could read the environment.
  prepare_page_process_environment();
  gtk_init(nullptr, nullptr);
  // Static, so g_current stays valid for every callback. It is never destroyed, because run ends
  // in _exit.
  static Shell shell;
  shell.context = std::move(context);
  shell.options = std::move(options);
  // An injected desktop replaces the system dialogs and opener.
  shell.desktop = shell.options.desktop ? shell.options.desktop : system_desktop();
  shell.main_thread = std::this_thread::get_id();
  native::set_current(&shell);

  g_set_prgname(std::string(shell.context.identity.package_name).c_str());
  g_set_application_name(std::string(shell.context.identity.product_name).c_str());
  // Any one dark window turns on the dark preference for the whole toolkit, and so for every
  // window.
  for (const auto& w : shell.context.windows)
    if (w.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  native::set_default_window_icon(shell.context.assets);

  const auto [data, cache] = web_data_folders(shell);
  GObjectRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  shell.web_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_cache_model(shell.web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  set_up_answer_extension(shell);
  native::handle_downloads(shell.web_context.get());
  native::register_schemes(shell);
  if (shell.options.automation) native::allow_automation(shell.web_context.get());
  native::start_answer_expiry();

  // Each of these signals ends the loop through on_quit_signal instead of killing the process
  // outright.
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_quit_signal, nullptr);

  // Set before the loop, because on_quit_signal and the page-crash handler read it to tell a
  // running program from one that is ending.
  shell.running = true;
  // Before anything else the loop may have queued: no page call may arrive
  // ahead of setup.
  g_idle_add_full(G_PRIORITY_HIGH, on_ready, nullptr, nullptr);
  gtk_main();

  // The Exit event comes after the loop returns. The C streams are flushed by hand, because _exit
  // skips the flushing that exit would do.
  if (shell.options.on_event) shell.options.on_event(RunEvent::Exit);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace kavix::platform::shell
