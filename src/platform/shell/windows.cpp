// Windows and their pages: one web view per window, found by label; the
// navigation policy that keeps pages on the program's origin; events.

#include <unistd.h>

#include <algorithm>

#include "base/log.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/native.hpp"
#include "platform/shell/page_constants.hpp"

namespace kavix::platform::shell {
namespace {


// The script runs in the top frame only, before the document's own scripts. An empty source
// registers nothing.
void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  if (source.empty()) return;
  Owned<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

bool goes_out(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

// The order of checks matters. A plain navigation to the program's own origin is used first. The
// page's own blob addresses are downloaded next. Everything else is ignored, and only some of it
// is first handed to the desktop. A new-window request or a Ctrl/Shift click is never used in
// place, even to the own origin; it falls through to the later checks.
void decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address becomes the empty string, so the string checks below never see
  // null.
  const std::string uri = raw != nullptr ? raw : "";
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool modified = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && !modified && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
    return;
  }
  // The page's own exports: saved by the download handling, never shown.
  if (!new_window && is_own_blob_uri(uri)) {
    webkit_policy_decision_download(decision);
    return;
  }
  // Links meant for a new window (target "_blank", or Ctrl/Shift held) to the
  // web, mail or telephone go to the default program; nothing else leaves.
  if ((new_window || (link && modified)) && goes_out(uri) && webkit_navigation_action_is_user_gesture(action)) {
    // A failure to open is only logged; the decision is ignored either way.
    if (auto r = native::current()->desktop->open_url(uri); !r) log_line("cannot open " + uri + ": " + r.error().display());
  } else {
    log_line("navigation refused: " + uri);
  }
  webkit_policy_decision_ignore(decision);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  bool decided = false;
  // If the guarded call does not reach its end, decided stays false and the navigation is ignored,
  // so no decision is left pending.
  native::guarded("navigation policy", [&] {
    decide_policy(decision, type);
    decided = true;
  });
  if (!decided) webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null refuses every window a page tries to create; new-window links were already dealt
// with by the navigation policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The entry of the destroyed window is dropped. When the last one goes while the loop runs,
// running is cleared before gtk_main_quit, so the loop is quit only once.
void on_window_destroyed(GtkWidget* widget, gpointer) {
  native::Shell* shell = native::current();
  std::erase_if(shell->windows, [widget](const auto& w) { return w->window == widget; });
  if (shell->windows.empty() && shell->running) {
    shell->running = false;
    gtk_main_quit();
  }
}

// The page asked to close (script or a WebDriver session ending).
void on_view_close(WebKitWebView* view, gpointer) {
  if (auto* w = native::find_entry(view)) gtk_widget_destroy(w->window);
}

// Scripts cannot open windows by themselves and the inspector is off. Setting KAVIX_CONSOLE to any
// value copies console messages to standard output.
GObjectRef<WebKitSettings> page_settings() {
  GObjectRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  if (g_getenv("KAVIX_CONSOLE") != nullptr) webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  return settings;
}

// Scripts run only in a view still showing the program's origin, so events never reach a foreign
// page. The script's result and any error are dropped.
void evaluate(WebKitWebView* view, const std::string& script) {
  if (!native::shows_own_origin(view)) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The event name is written by json_string. A payload such as {"n":1} is pasted in raw, and an
// empty payload becomes null. A page without the __KAVIX_EVENT__ hook runs nothing.
std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__KAVIX_EVENT__&&window.__KAVIX_EVENT__(";
  s += native::json_string(event);
  s += ',';
  s += payload_json.empty() ? std::string_view("null") : payload_json;
  s += ");";
  return s;
}

Error no_window(std::string_view label) { return Error("window not found: " + std::string(label)); }

}  // namespace

namespace native {

// Must run on the main thread; create_window wraps it for other callers. Labels are unique: a
// taken label fails before anything is built. Scripts are added in this order: invoke channel,
// global script, then the window's own startup script.
Result<void> create_window_here(WindowSpec spec) {
  Shell& shell = *current();
  if (find_entry(spec.label) != nullptr) return fail("a window labelled " + spec.label + " already exists");
  GObjectRef<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  add_invoke_channel(ucm.get(), spec.label);
  add_script(ucm.get(), shell.options.global_script);
  add_script(ucm.get(), spec.startup_script);

  GObjectRef<WebKitSettings> settings = page_settings();
  // The view sinks its floating reference into the window that holds it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context.get(),
                                            "user-content-manager", ucm.get(), "settings", settings.get(),
                                            "is-controlled-by-automation", shell.options.automation ? TRUE : FALSE,
                                            nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  // Minimum hints are set only when either minimum is positive; the other minimum is then passed
  // as it is, possibly zero.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Files dropped on a page are not the page's business.
  gtk_drag_dest_unset(GTK_WIDGET(view));

  // A page without a leading slash gets one, so "index.html" becomes kOrigin followed by
  // "/index.html".
  std::string page = spec.page;
  if (!page.starts_with('/')) page.insert(page.begin(), '/');
  // The entry is listed before the destroy handler and the page watcher are attached, so both can
  // find it.
  auto& entry = *shell.windows.emplace_back(std::make_unique<WindowEntry>());
  entry.label = spec.label;
  entry.window = window;
  entry.view = view;
  entry.page_uri = std::string(kOrigin) + page;
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  watch_page_process(entry);

  webkit_web_view_load_uri(view, entry.page_uri.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

// Runs once per shell, because the flag is set before anything is built. If any configured window
// fails, the process ends with status 101 through _exit, which skips exit handlers.
void make_configured_windows() {
  Shell& shell = *current();
  if (shell.configured_windows_made) return;
  shell.configured_windows_made = true;
  for (const auto& config : shell.context.windows) {
    if (auto r = create_window_here(window_spec(config)); !r) {
      log_line("error while building Kavix: " + r.error().display());
      _exit(101);
    }
  }
}

}  // namespace native

// Copies the configured fields. startup_script is left at its default, so configured windows get
// only the global script.
WindowSpec window_spec(const WindowConfig& c) {
  WindowSpec s;
  s.label = std::string(c.label);
  s.page = std::string(c.page);
  s.title = std::string(c.title);
  s.width = c.width;
  s.height = c.height;
  s.min_width = c.min_width;
  s.min_height = c.min_height;
  s.center = c.center;
  s.dark = c.dark;
  return s;
}

// The script text is built before posting, so the posted task only evaluates it in each window
// that exists when it runs.
void emit_all(std::string_view event, std::string_view payload_json) {
  native::post([script = event_script(event, payload_json)] {
    for (auto& w : native::current()->windows) evaluate(w->view, script);
  });
}

// Waits for the main thread. True means a window with this label existed, not that the page
// handled the event.
bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  return native::on_main<bool>([&] {
    auto* w = native::find_entry(label);
    if (w == nullptr) return false;
    evaluate(w->view, event_script(event, payload_json));
    return true;
  });
}

// The lambda captures spec by reference, so it relies on on_main running it before returning.
Result<void> create_window(WindowSpec spec) {
  return native::on_main<Result<void>>([&] { return native::create_window_here(std::move(spec)); });
}

bool has_window(std::string_view label) {
  return native::on_main<bool>([&] { return native::find_entry(label) != nullptr; });
}

// Raises the window, then moves keyboard focus into its web view.
Result<void> focus_window(std::string_view label) {
  return native::on_main<Result<void>>([&]() -> Result<void> {
    auto* w = native::find_entry(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  });
}

// Fails while the view has no address, for example before its first load has started.
Result<std::string> window_url(std::string_view label) {
  return native::on_main<Result<std::string>>([&]() -> Result<std::string> {
    auto* w = native::find_entry(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr) return fail("the window has no address yet");
    return std::string(uri);
  });
}

// Success only means the destroy was scheduled.
Result<void> close_window(std::string_view label) {
  return native::on_main<Result<void>>([&]() -> Result<void> {
    auto* w = native::find_entry(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    // Later, so a page that asked to close still gets its answer first.
    GObjectRef<GtkWidget> window(GTK_WIDGET(g_object_ref(w->window)));
    native::post([window = std::move(window)] {
      const auto& windows = native::current()->windows;
      // The window is destroyed only if it is still listed; a window that closed in the meantime
      // has already left the list.
      if (std::ranges::any_of(windows, [&](const auto& e) { return e->window == window.get(); }))
        gtk_widget_destroy(window.get());
    });
    return {};
  });
}

Result<void> set_fullscreen(std::string_view label, bool fullscreen) {
  return native::on_main<Result<void>>([&]() -> Result<void> {
    auto* w = native::find_entry(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(w->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(w->window));
    return {};
  });
}

}  // namespace kavix::platform::shell
