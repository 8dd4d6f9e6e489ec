// WebDriver sessions: a session drives the main window of a program started
// with automation allowed.

#include "platform/shell/native.hpp"

namespace kavix::platform::shell {
namespace {

constexpr const char* kHanded = "kavix-handed-main-window";

WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer) {
  native::Shell& shell = *native::current();
  // A session drives the main window; it gets it once. A later session (one
  // that attaches after a page's process ended the one before) gets it
  // again. It may ask before the loop has gone idle for the first time.
  if (g_object_get_data(G_OBJECT(session), kHanded) != nullptr) return nullptr;
  native::make_configured_windows();
  native::WindowEntry* w = native::find_entry("main");
  if (w == nullptr && !shell.windows.empty()) w = shell.windows.front().get();
  if (w == nullptr) return nullptr;
  g_object_set_data(G_OBJECT(session), kHanded, GINT_TO_POINTER(1));
  return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "kavix");
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

namespace native {

void allow_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

}  // namespace native
}  // namespace kavix::platform::shell
