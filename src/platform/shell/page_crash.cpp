// A page whose web process ends: the window loads its page again (the page
// then starts as at program start and learns that it was restarted), and a
// second end soon after shows an error page with the cause instead of
// reloading in a loop.

#include <string>

#include "base/log.hpp"
#include "platform/shell/native.hpp"

namespace kavix::platform::shell {
namespace {

// An end within this time of the one before shows the error page.
constexpr gint64 kAgainWithinUs = 30 * G_USEC_PER_SEC;

// Read by the page at start-up.
constexpr const char* kRestartFlagScript = "window.__KAVIX_PAGE_RESTARTED__ = true;";

std::string_view reason_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the program";
  }
  return "ended";
}

std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "页面进程崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "页面进程超出内存限制";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "页面进程被终止";
  }
  return "页面进程意外退出";
}

std::string escaped(std::string_view text) {
  GText out(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return out ? out.get() : "";
}

std::string error_page(std::string_view cause, std::string_view page_uri) {
  std::string html =
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Kavix</title><style>"
      "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
      "font:14px/1.6 system-ui,sans-serif;background:#1c1d21;color:#e6e6e9}"
      "main{max-width:460px;padding:24px}h1{font-size:18px;margin:0 0 8px}"
      "p{margin:0 0 12px;color:#b4b5bb}a{color:#7aa7ff}</style></head><body><main role=\"alert\">"
      "<h1>页面无法继续显示</h1><p>页面在短时间内再次意外退出，已停止自动重新载入。</p><p>原因：<span id=\"cause\">";
  html += escaped(cause);
  html += "</span></p><p><a href=\"";
  html += escaped(page_uri);
  html += "\">重新载入</a></p></main></body></html>";
  return html;
}

void clear_restart_flag(native::WindowEntry& w) {
  if (!w.restart_flag) return;
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(w.view), w.restart_flag.get());
  w.restart_flag.reset();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  native::guarded("page load", [&] {
    if (auto* w = native::find_entry(view)) clear_restart_flag(*w);
  });
}

void page_ended(native::WindowEntry& w, WebKitWebProcessTerminationReason reason) {
  const gint64 now = g_get_monotonic_time();
  const bool again = w.page_ended_at != 0 && now - w.page_ended_at < kAgainWithinUs;
  w.page_ended_at = now;
  clear_restart_flag(w);
  if (again) {
    log_line("page process of window " + w.label + " " + std::string(reason_name(reason)) +
             " again within 30 s: showing the error page");
    const std::string html = error_page(reason_text(reason), w.page_uri);
    webkit_web_view_load_alternate_html(w.view, html.c_str(), w.page_uri.c_str(), nullptr);
    return;
  }
  log_line("page process of window " + w.label + " " + std::string(reason_name(reason)) + ": reloading the page");
  w.restart_flag.reset(webkit_user_script_new(kRestartFlagScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w.view), w.restart_flag.get());
  webkit_web_view_load_uri(w.view, w.page_uri.c_str());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  native::guarded("page process end", [&] {
    native::Shell* shell = native::current();
    // A window on its way out, or a program ending, has nothing to reload.
    auto* w = native::find_entry(view);
    if (w == nullptr || !shell->running) return;
    page_ended(*w, reason);
  });
}

}  // namespace

namespace native {

void watch_page_process(WindowEntry& entry) {
  g_signal_connect(entry.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace native
}  // namespace kavix::platform::shell
