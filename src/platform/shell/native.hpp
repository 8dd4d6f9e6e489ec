#pragma once

// Shared between the shell's own files only: the running shell, its windows,
// the hop onto the main thread and the entry points of each concern.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/shell/owners.hpp"
#include "platform/shell/shell.hpp"

namespace kavix::platform::shell::native {

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;  // the toplevel owns itself; the entry goes on "destroy"
  WebKitWebView* view = nullptr;
  // The address the window started on: a page whose process ended loads it again.
  std::string page_uri;
  // Monotonic time of the last end of the page's process, 0 when none.
  gint64 page_ended_at = 0;
  // Tells the reloaded page that it was restarted; removed once it has loaded.
  Owned<WebKitUserScript, webkit_user_script_unref> restart_flag;
};

struct Shell {
  AppContext context;
  Options options;
  std::shared_ptr<Desktop> desktop;
  GObjectRef<WebKitWebContext> web_context;
  std::vector<std::unique_ptr<WindowEntry>> windows;  // main thread only
  std::thread::id main_thread;
  bool running = false;
  bool configured_windows_made = false;
  // Whether pages load the extension that takes large answers.
  bool answer_extension = false;
  std::atomic<std::uint64_t> handed_answers{0};
};

// The running shell, null before `run`. There is one per process: toolkit
// callbacks and the public functions (callable from any thread) find it here.
Shell* current();
void set_current(Shell* shell);

bool on_main_thread();

// Runs `fn` on the main thread later; safe from any thread.
void post(std::move_only_function<void()> fn);

// Runs `fn` on the main thread and waits for its result.
template <class T, class F>
T on_main(F&& fn) {
  if (current() == nullptr || on_main_thread()) return fn();
  std::promise<T> done;
  auto result = done.get_future();
  post([&] {
    if constexpr (std::is_void_v<T>) {
      fn();
      done.set_value();
    } else {
      done.set_value(fn());
    }
  });
  return result.get();
}

// Toolkit frames must never see an exception: every callback that runs our
// code catches at its edge and logs what escaped.
void log_escaped(std::string_view where);
template <class F>
void guarded(std::string_view where, F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    log_escaped(where);
  }
}

WindowEntry* find_entry(std::string_view label);
WindowEntry* find_entry(WebKitWebView* view);
// The toplevel of a window, or null. Main thread only.
GtkWindow* window_for(std::string_view label);
bool shows_own_origin(WebKitWebView* view);
std::string json_string(std::string_view s);

// Windows (windows.cpp).
Result<void> create_window_here(WindowSpec spec);
void make_configured_windows();

// The page's invoke channel and its answers (invoke.cpp).
void add_invoke_channel(WebKitUserContentManager* ucm, const std::string& label);
void start_answer_expiry();
// Whether a request path of the program's scheme asks for a parked answer.
bool is_answer_path(std::string_view path);
// The parked large answer at `path` for the window that made the call, once;
// none otherwise.
std::optional<std::string> take_parked_answer(std::string_view path, std::string_view window);

// The program's own scheme and the asynchronous ones (schemes.cpp).
void register_schemes(Shell& shell);

// Shell services that pages may call (services.cpp).
void serve_shell_service(std::string_view service, Call& call);

// WebDriver sessions (automation.cpp).
void allow_automation(WebKitWebContext* context);

// A page whose process ends comes back, or shows why it cannot (page_crash.cpp).
void watch_page_process(WindowEntry& entry);

// Downloads started by a page (downloads.cpp).
void handle_downloads(WebKitWebContext* context);

// The default icon of every window (window_icon.cpp).
void set_default_window_icon(std::span<const Asset> assets);

}  // namespace kavix::platform::shell::native
