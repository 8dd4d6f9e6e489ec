#pragma once

// The desktop shell: windows with web views, the page's invoke channel, URI
// schemes, start-up scripts and events. This header is free of GTK: callers
// see labels, texts and JSON, never widgets.
//
// Threads: `run` takes over the main thread. Every other function here may
// be called from any thread once `run` has started; work that needs the
// toolkit is posted to the main thread, and the functions that return a
// result wait for it there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "json/value.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/desktop.hpp"

namespace kavix::platform::shell {

// Settings of one window. Sizes are logical pixels; 0 leaves a minimum unset.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // path of the page below the program's origin
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool dark = false;
  // Runs at document start in this window only, before the page's scripts.
  std::string startup_script;
};

WindowSpec window_spec(const WindowConfig& config);

namespace detail {
struct ReplyState;
struct SchemeState;
}  // namespace detail

// The one answer to a page's call. Copies share it; only the first answer
// counts. Answers may be given on any thread. A call whose every copy is
// dropped unanswered is rejected, so a page never waits forever.
class Reply {
 public:
  explicit Reply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  // Success: `json` is the answer's compact JSON text.
  void ok(std::string json) const;
  // Failure: the page's promise rejects with exactly this text.
  void error(std::string message) const;
  bool answered() const;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

struct Call {
  std::string name;
  json::Value args;    // an object, or null when the page sent none
  std::string window;  // label of the calling window
  Reply reply;
};

// Returns false when the name is no command of the program; the shell then
// answers "Command <name> not found".
using CommandHandler = std::function<bool(Call&)>;

struct SchemeRequest {
  std::string scheme;
  std::string uri;
  std::string path;   // decoded path, beginning "/"
  std::string query;  // raw query without "?", empty when none
  std::string method;
  std::string window;  // label of the requesting window, empty when unknown
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When open, the body is streamed from this regular file instead of
  // `body`. The shell reads the descriptor it is given and never opens a
  // path itself, so a name swapped for a pipe cannot block its main loop.
  UniqueFd file;
};

// Answers one scheme request once, from any thread. A request whose every
// copy is dropped unanswered gets status 500.
class SchemeResponder {
 public:
  explicit SchemeResponder(std::shared_ptr<detail::SchemeState> state) : state_(std::move(state)) {}
  void respond(SchemeResponse response) const;

 private:
  std::shared_ptr<detail::SchemeState> state_;
};

using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

enum class RunEvent { Ready, Exit };

struct Options {
  // Runs at document start in every web view of the program.
  std::string global_script;
  // Runs once on the main thread after the configured windows exist; an
  // error ends start-up.
  std::function<Result<void>()> setup;
  // Called on the main thread with the ready event and, last, the exit event.
  std::function<void(RunEvent)> on_event;
  CommandHandler commands;
  // Asynchronous schemes by name ("veduvazi", "kavixplugin"); a scheme
  // without a handler answers 404.
  std::map<std::string, SchemeHandler> schemes;
  // Dialogs and opener; the system's when null.
  std::shared_ptr<Desktop> desktop;
  // Lets a WebDriver session drive the main web view.
  bool automation = false;
};

// Builds the application from the context and runs its event loop on the
// calling (main) thread. When the loop ends, the exit event is delivered and
// the process ends with `_exit`, so detached jobs never race static
// destructors.
[[noreturn]] void run(AppContext context, Options options);

// The program's own origin, e.g. "kavix://app".
std::string_view origin();

// Profile folders of the running shell: the XDG data and cache folders
// joined with the application identifier.
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_cache_dir();

// Sends an event to every window; `payload_json` is compact JSON text.
void emit_all(std::string_view event, std::string_view payload_json);
// Sends an event to one window; false when there is none with that label.
bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

// Windows by label.
Result<void> create_window(WindowSpec spec);
bool has_window(std::string_view label);
Result<void> focus_window(std::string_view label);
Result<std::string> window_url(std::string_view label);
Result<void> close_window(std::string_view label);
Result<void> set_fullscreen(std::string_view label, bool fullscreen);

}  // namespace kavix::platform::shell
