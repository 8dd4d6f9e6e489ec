#include "platform/shell/shell.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "base/fd_read.hpp"
#include "base/log.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "platform/answer_park.hpp"
#include "platform/ascii_json.hpp"
#include "platform/shell/native.hpp"
#include "platform/shell/page_constants.hpp"

namespace kavix::platform::shell {
namespace {

constexpr std::string_view kScheme = "kavix";
constexpr const char* kInvokeHandler = "kavix";
// Where the page reads parked answers: below the program's own origin.
constexpr std::string_view kAnswerPath = "/.answer/";
constexpr auto kAnswerLifetime = std::chrono::seconds(60);

// Injected first into every web view: the page's whole view of the shell.
// Answers come back as one string: "1" and JSON, "0" and the error text (so
// a rejection carries the message string itself), or, for a large answer,
// "3" and the token under which the page's extension has already placed its
// JSON, or "2" and the one-time address from which to read it.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__KAVIX_INVOKE__) return;
  const channel = window.webkit.messageHandlers.kavix;
  const listeners = new Map();
  const define = (name, value) => Object.defineProperty(window, name, { value });
  const parked = (cmd, url) =>
    fetch(url, { cache: 'no-store' }).then(
      (res) => (res.ok ? res.json() : Promise.reject(`Command ${cmd} answer could not be read: ${res.status}`)),
      (e) => Promise.reject(`Command ${cmd} answer could not be read: ${e}`));
  // Large answers the page's extension placed here before the reply came.
  const handed = new Map();
  define('__KAVIX_TAKE__', (token, text) => { handed.set(token, text); });
  const take = (cmd, token) => {
    const text = handed.get(token);
    handed.delete(token);
    return text === undefined ? Promise.reject(`Command ${cmd} answer could not be read`) : JSON.parse(text);
  };
  const settle = (cmd, r) => {
    switch (r[0]) {
      case '1': return JSON.parse(r.slice(1));
      case '2': return parked(cmd, r.slice(1));
      case '3': return take(cmd, r.slice(1));
      default: return Promise.reject(r.slice(1));
    }
  };
  define('__KAVIX_INVOKE__', (cmd, args) =>
    channel.postMessage(JSON.stringify({ cmd, args: args === undefined ? {} : args })).then((r) => settle(cmd, r)));
  define('__KAVIX_LISTEN__', (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => listeners.get(event).delete(fn);
  });
  define('__KAVIX_EVENT__', (event, payload) => {
    for (const fn of [...(listeners.get(event) || [])]) {
      try { fn({ event, payload }); } catch (e) { console.error(e); }
    }
  });
})();)JS";

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct Shell {
  AppContext context;
  Options options;
  std::shared_ptr<Desktop> desktop;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<WindowEntry>> windows;  // main thread only
  std::thread::id main_thread;
  bool running = false;
  bool handed_to_automation = false;
  bool configured_windows_made = false;
  // Whether pages load the extension that takes large answers.
  bool answer_extension = false;
  std::atomic<std::uint64_t> handed_answers{0};
};

Shell* g_shell = nullptr;

// Answers are parked from any thread and read on the main thread.
AnswerPark& answer_park() {
  static AnswerPark park(kAnswerLifetime);
  return park;
}

bool on_main_thread() { return g_shell != nullptr && std::this_thread::get_id() == g_shell->main_thread; }

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs `fn` on the main thread and waits for its result.
template <class T, class F>
T on_main(F&& fn) {
  if (g_shell == nullptr || on_main_thread()) return fn();
  std::promise<T> done;
  auto result = done.get_future();
  native::post([&] {
    if constexpr (std::is_void_v<T>) {
      fn();
      done.set_value();
    } else {
      done.set_value(fn());
    }
  });
  return result.get();
}

WindowEntry* find_entry(std::string_view label) {
  for (auto& w : g_shell->windows)
    if (w->label == label) return w.get();
  return nullptr;
}

WindowEntry* find_entry(WebKitWebView* view) {
  for (auto& w : g_shell->windows)
    if (w->view == view) return w.get();
  return nullptr;
}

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

// --- replies to the page ---------------------------------------------------

// On the main thread: answers the page's call and lets go of it.
void send_reply(WebKitScriptMessageReply* r, JSCContext* c, const std::string& wire) {
  if (!wire.empty()) {
    GBytes* bytes = g_bytes_new(wire.data(), wire.size());
    JSCValue* value = jsc_value_new_string_from_bytes(c, bytes);
    webkit_script_message_reply_return_value(r, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
  }
  webkit_script_message_reply_unref(r);
  g_object_unref(c);
}

// A large answer parked for the page to read from the program's scheme.
std::string parked_wire(const std::string& window, std::string text) {
  auto token = answer_park().park(window, text);
  if (token) return "2" + std::string(kOrigin) + std::string(kAnswerPath) + *token;
  // Only without a random source; the slow road still works.
  log_line("large answer sent inline: " + token.error().display());
  return "1" + text;
}

// A sealed memory file holding the ASCII form of the JSON `text` (the page
// makes a one-byte string of it with a plain copy): its descriptor and
// size, or -1.
std::pair<int, std::size_t> answer_file(const std::string& text) {
  const int fd = memfd_create("kavix-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return {-1, 0};
  void* map = MAP_FAILED;
  std::size_t size = 0;
  const bool written = write_ascii_json_parallel(text, [&](std::size_t bytes) -> char* {
    if (bytes == 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return nullptr;
    map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return nullptr;
    size = bytes;
    return static_cast<char*>(map);
  });
  if (map != MAP_FAILED) munmap(map, size);
  if (!written || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return {-1, 0};
  }
  return {fd, size};
}

std::optional<std::string> read_answer_file(int fd, std::size_t size) {
  std::string text(size + 1, '\0');
  if (lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  auto len = read_to_end(fd, text, size);
  if (!len || *len != size) return std::nullopt;
  text.resize(size);
  return text;
}

// A large answer on its way through the page's extension.
struct Handing {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string window;
  std::string token;
  int fd;
  std::size_t size;
};

// Ends a hand-over: "3" when the page holds the text, else the parked road.
void finish_handing(Handing* h, const std::string& failure) {
  std::string wire;
  if (failure.empty()) {
    wire = "3" + h->token;
  } else if (auto text = read_answer_file(h->fd, h->size)) {
    log_line("large answer parked: the page's extension did not take it: " + failure);
    wire = parked_wire(h->window, std::move(*text));
  } else {
    wire = "0large answer could not be read back: " + failure;
  }
  close(h->fd);
  send_reply(h->reply, h->context, wire);
  delete h;
}

void on_answer_file_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* h = static_cast<Handing*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string failure;
  if (reply == nullptr) {
    failure = error != nullptr ? error->message : "no reply";
    if (error != nullptr) g_error_free(error);
  } else {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
      failure = "malformed reply";
    else
      failure = g_variant_get_string(params, nullptr);
    g_object_unref(reply);
  }
  finish_handing(h, failure);
}

// On the main thread: sends the answer file to the calling window's page.
void send_answer_file(Handing* h) {
  WindowEntry* w = find_entry(h->window);
  if (w == nullptr || !shows_own_origin(w->view)) return finish_handing(h, "the window does not show the program");
  const int copy = dup(h->fd);
  if (copy < 0) return finish_handing(h, std::strerror(errno));
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&copy, 1);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kAnswerMessage, g_variant_new("(st)", h->token.c_str(), static_cast<guint64>(h->size)), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(w->view, message, nullptr, on_answer_file_sent, h);
}

}  // namespace

namespace detail {

struct ReplyState {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
  std::string window;  // label of the calling window
  std::atomic<bool> answered{false};

  ReplyState(WebKitScriptMessageReply* r, JSCContext* c, std::string name, std::string label)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        command(std::move(name)),
        window(std::move(label)) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  // Hands the answer to the page on the main thread; the first answer wins.
  void deliver(char tag, std::string text) {
    if (answered.exchange(true)) return;
    if (tag == '1' && text.size() >= kParkedAnswerMinBytes) {
      hand_over(std::move(text));
      return;
    }
    std::string wire;
    wire.reserve(text.size() + 1);
    wire += tag;
    wire += text;
    release(std::move(wire));
  }

  void release(std::string wire) {
    auto* r = reply;
    auto* c = context;
    reply = nullptr;
    context = nullptr;
    native::post([r, c, wire = std::move(wire)] { send_reply(r, c, wire); });
  }

  // Large answers go through the page's extension when it runs; otherwise,
  // or when the hand-over fails, they are parked.
  void hand_over(std::string text) {
    const auto [fd, size] = g_shell->answer_extension ? answer_file(text) : std::pair<int, std::size_t>{-1, 0};
    if (fd < 0) return release(parked_wire(window, std::move(text)));
    auto* h = new Handing{reply, context, window, std::to_string(++g_shell->handed_answers), fd, size};
    reply = nullptr;
    context = nullptr;
    text = {};
    native::post([h] { send_answer_file(h); });
  }

  ~ReplyState() {
    if (reply == nullptr) return;
    if (answered.exchange(true)) return;
    release("0Command " + command + " ended without an answer");
  }
};

struct SchemeState {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};

  explicit SchemeState(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  SchemeState(const SchemeState&) = delete;
  SchemeState& operator=(const SchemeState&) = delete;

  void finish(SchemeResponse response);

  ~SchemeState() {
    if (answered.exchange(true)) return;
    SchemeResponse r;
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "no answer";
    finish(std::move(r));
  }
};

}  // namespace detail

void Reply::ok(std::string json) const { state_->deliver('1', std::move(json)); }
void Reply::error(std::string message) const { state_->deliver('0', std::move(message)); }
bool Reply::answered() const { return state_->answered.load(); }

namespace {

// --- scheme answers ----------------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, SchemeResponse r) {
  GInputStream* stream = nullptr;
  gint64 length = -1;
  if (r.file) {
    GFile* file = g_file_new_for_path(r.file->c_str());
    GError* err = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &err);
    if (in != nullptr) {
      GFileInfo* info = g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr);
      if (info != nullptr) {
        length = g_file_info_get_size(info);
        g_object_unref(info);
      }
      stream = G_INPUT_STREAM(in);
    } else {
      r.status = 500;
      r.content_type = "text/plain";
      r.body = err != nullptr ? err->message : "cannot open file";
      g_clear_error(&err);
    }
    g_object_unref(file);
  }
  if (stream == nullptr) {
    length = static_cast<gint64>(r.body.size());
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_cors = false;
  for (const auto& [k, v] : r.headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Access-Control-Allow-Origin") == 0) has_cors = true;
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  }
  // The page's own origin may read every answer of the program's schemes.
  if (!has_cors)
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void detail::SchemeState::finish(SchemeResponse response) {
  auto* req = request;
  request = nullptr;
  native::post([req, response = std::move(response)]() mutable {
    finish_request(req, std::move(response));
    g_object_unref(req);
  });
}

void SchemeResponder::respond(SchemeResponse response) const {
  if (state_->answered.exchange(true)) return;
  state_->finish(std::move(response));
}

namespace {

SchemeRequest describe(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  out.scheme = webkit_uri_scheme_request_get_scheme(request);
  out.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr) {
    char* decoded = g_uri_unescape_string(path, nullptr);
    out.path = decoded != nullptr ? decoded : path;
    g_free(decoded);
  }
  if (out.path.empty()) out.path = "/";
  const auto q = out.uri.find('?');
  if (q != std::string::npos) {
    const auto end = out.uri.find('#', q);
    out.query = out.uri.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method != nullptr ? method : "GET";
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    if (auto* w = find_entry(view)) out.window = w->label;
  return out;
}

// A parked answer goes only to the window that made the call, while it
// shows the program's own page.
SchemeResponse parked_answer(WebKitURISchemeRequest* request, std::string_view token) {
  SchemeResponse r;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowEntry* w = view != nullptr ? find_entry(view) : nullptr;
  std::optional<std::string> body;
  if (w != nullptr && shows_own_origin(w->view)) body = answer_park().take(token, w->label);
  if (!body) {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "not found";
  } else {
    r.content_type = "application/json";
    r.body = std::move(*body);
  }
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

void serve_app_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr ? raw_path : "/";
  if (path.starts_with(kAnswerPath)) {
    finish_request(request, parked_answer(request, path.substr(kAnswerPath.size())));
    return;
  }
  const Asset* asset = find_asset(g_shell->context.assets, raw_path != nullptr ? raw_path : "/");
  SchemeResponse r;
  if (asset == nullptr) {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "not found";
  } else {
    r.content_type = std::string(asset->mime);
    r.body = std::string(asset->bytes);
  }
  finish_request(request, std::move(r));
}

void serve_async_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const std::string scheme = static_cast<const char*>(data);
  SchemeResponder responder(std::make_shared<detail::SchemeState>(request));
  auto it = g_shell->options.schemes.find(scheme);
  if (it == g_shell->options.schemes.end() || !it->second) {
    responder.respond(
        {.status = 404, .content_type = "text/plain", .headers = {}, .body = "not found", .file = {}});
    return;
  }
  it->second(describe(request), responder);
}

// --- shell services that pages may call --------------------------------------

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}

std::string member_text(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

bool member_bool(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m != nullptr && m->is_bool() && m->as_bool();
}

std::vector<std::string> member_texts(const json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  const auto* m = member(v, key);
  if (m == nullptr) return out;
  if (m->is_string()) out.push_back(m->as_string());
  if (m->is_array())
    for (const auto& e : m->as_array())
      if (e.is_string()) out.push_back(e.as_string());
  return out;
}

void answer(const Reply& reply, const Result<void>& r) {
  if (r)
    reply.ok("null");
  else
    reply.error(r.error().display());
}

bool url_scheme_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = url.substr(0, colon);
  for (auto allowed : g_shell->context.permissions.open_url_schemes)
    if (g_ascii_strncasecmp(scheme.data(), allowed.data(), scheme.size()) == 0 &&
        scheme.size() == allowed.size())
      return true;
  return false;
}

void shell_service(const std::string& service, Call& call) {
  const auto& args = call.args;
  const Reply reply = call.reply;
  Desktop& desktop = *g_shell->desktop;
  if (service == "window.close") {
    answer(reply, close_window(call.window));
  } else if (service == "window.set_fullscreen") {
    answer(reply, set_fullscreen(call.window, member_bool(args, "fullscreen")));
  } else if (service == "dialog.open" || service == "dialog.save") {
    FileDialog d;
    d.mode = service == "dialog.save"         ? FileDialog::Mode::Save
             : member_bool(args, "directory") ? FileDialog::Mode::OpenFolder
                                              : FileDialog::Mode::OpenFile;
    d.title = member_text(args, "title");
    d.default_path = member_text(args, "defaultPath");
    d.multiple = member_bool(args, "multiple");
    if (const auto* filters = member(args, "filters"); filters != nullptr && filters->is_array())
      for (const auto& f : filters->as_array())
        d.filters.push_back({member_text(f, "name"), member_texts(f, "extensions")});
    const bool multiple = d.multiple;
    desktop.file_dialog(call.window, std::move(d), [reply, multiple](std::vector<std::string> paths) {
      if (paths.empty()) return reply.ok("null");
      if (!multiple) return reply.ok(json_string(paths.front()));
      json::Array a;
      for (auto& p : paths) a.emplace_back(std::move(p));
      reply.ok(json::to_json(json::Value(std::move(a))));
    });
  } else if (service == "dialog.confirm") {
    MessageDialog d{member_text(args, "title"), member_text(args, "message"), member_text(args, "kind")};
    desktop.confirm(call.window, std::move(d), [reply](bool yes) { reply.ok(yes ? "true" : "false"); });
  } else if (service == "opener.open_url") {
    const auto url = member_text(args, "url");
    if (!url_scheme_allowed(url)) return reply.error("Not allowed to open url " + url);
    answer(reply, desktop.open_url(url));
  } else if (service == "opener.open_path") {
    answer(reply, desktop.open_path(member_text(args, "path")));
  } else if (service == "opener.reveal") {
    answer(reply, desktop.reveal(member_texts(args, "paths")));
  } else if (service == "event.emit" || service == "event.emit_to") {
    const auto* payload = member(args, "payload");
    const auto text = payload != nullptr ? json::to_json(*payload) : std::string("null");
    if (service == "event.emit")
      emit_all(member_text(args, "event"), text);
    else
      emit_to(member_text(args, "target"), member_text(args, "event"), text);
    reply.ok("null");
  } else if (service == "path.join") {
    std::filesystem::path p;
    for (const auto& part : member_texts(args, "parts")) p /= part;
    reply.ok(json_string(p.string()));
  } else {
    reply.error("Command shell:" + service + " not found");
  }
}

bool service_allowed(std::string_view service) {
  for (auto s : g_shell->context.permissions.allowed)
    if (s == service) return true;
  return false;
}

// --- the invoke channel ------------------------------------------------------

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw, gpointer data) {
  const std::string label = static_cast<const char*>(data);
  WindowEntry* w = find_entry(label);
  // Only the program's own pages may reach the commands.
  if (w == nullptr || !shows_own_origin(w->view) || !jsc_value_is_string(value)) {
    log_line("invoke refused: not the program's own page");
    Reply(std::make_shared<detail::ReplyState>(raw, jsc_value_get_context(value), "", label))
        .error("invoke refused");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto parsed = json::parse_value_text(text);
  g_free(text);
  std::string name;
  json::Value args;
  if (parsed && parsed->is_object()) {
    name = member_text(*parsed, "cmd");
    if (auto* a = parsed->as_object().find("args")) args = std::move(*a);
  }
  Call call{name, std::move(args), label,
            Reply(std::make_shared<detail::ReplyState>(raw, jsc_value_get_context(value), name, label))};
  if (!parsed) {
    call.reply.error("invalid invoke message: " + parsed.error().display());
    return TRUE;
  }
  constexpr std::string_view kServicePrefix = "shell:";
  if (name.starts_with(kServicePrefix)) {
    const std::string service = name.substr(kServicePrefix.size());
    if (!service_allowed(service))
      call.reply.error("Command " + name + " not allowed by ACL");
    else
      shell_service(service, call);
    return TRUE;
  }
  const bool handled = g_shell->options.commands && g_shell->options.commands(call);
  if (!handled) call.reply.error("Command " + name + " not found");
  return TRUE;
}

// --- navigation policy ---------------------------------------------------------

bool goes_out(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  const bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool modified =
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && !modified && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links meant for a new window (target "_blank", or Ctrl/Shift held) to the
  // web, mail or telephone go to the default program; nothing else leaves.
  if ((new_window || (link && modified)) && goes_out(uri) &&
      webkit_navigation_action_is_user_gesture(action)) {
    if (auto r = g_shell->desktop->open_url(uri); !r)
      log_line("cannot open " + uri + ": " + r.error().display());
  } else {
    log_line("navigation refused: " + uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder = dir != nullptr ? dir : g_get_home_dir();
  std::filesystem::path name = suggested != nullptr && *suggested != 0 ? suggested : "download";
  name = name.filename();
  auto target = folder / name;
  // Never replace an existing file: "name (1).ext", "name (2).ext", ...
  for (int i = 1; std::filesystem::exists(target) && i < 10000; ++i)
    target = folder / (name.stem().string() + " (" + std::to_string(i) + ")" + name.extension().string());
  char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);
  if (uri != nullptr) webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// --- windows ---------------------------------------------------------------------

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  if (source.empty()) return;
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void on_window_destroyed(GtkWidget* widget, gpointer) {
  auto& ws = g_shell->windows;
  std::erase_if(ws, [widget](const auto& w) { return w->window == widget; });
  if (ws.empty() && g_shell->running) {
    g_shell->running = false;
    gtk_main_quit();
  }
}

// The page asked to close (script or a WebDriver session ending).
void on_view_close(WebKitWebView* view, gpointer) {
  if (auto* w = find_entry(view)) gtk_widget_destroy(w->window);
}

Result<void> create_window_here(WindowSpec spec) {
  if (find_entry(spec.label) != nullptr) return fail("a window labelled " + spec.label + " already exists");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_script(ucm, kBridgeScript);
  add_script(ucm, g_shell->options.global_script);
  add_script(ucm, spec.startup_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kInvokeHandler, nullptr);
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::kavix", G_CALLBACK(on_invoke), g_strdup(spec.label.c_str()),
      [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags{});

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (g_getenv("KAVIX_CONSOLE") != nullptr)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", g_shell->web_context, "user-content-manager", ucm, "settings",
      settings, "is-controlled-by-automation", g_shell->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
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

  auto entry = std::make_unique<WindowEntry>();
  entry->label = spec.label;
  entry->window = window;
  entry->view = view;
  g_shell->windows.push_back(std::move(entry));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);

  std::string page = spec.page;
  if (!page.starts_with('/')) page.insert(page.begin(), '/');
  webkit_web_view_load_uri(view, (std::string(kOrigin) + page).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

void evaluate(WebKitWebView* view, const std::string& script) {
  if (!shows_own_origin(view)) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__KAVIX_EVENT__&&window.__KAVIX_EVENT__(";
  s += json_string(event);
  s += ',';
  s += payload_json.empty() ? std::string_view("null") : payload_json;
  s += ");";
  return s;
}

// --- automation --------------------------------------------------------------------

void make_configured_windows();

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  // The session drives the main window; it gets it once. It may ask before
  // the loop has gone idle for the first time.
  if (g_shell->handed_to_automation) return nullptr;
  make_configured_windows();
  WindowEntry* w = find_entry("main");
  if (w == nullptr && !g_shell->windows.empty()) w = g_shell->windows.front().get();
  if (w == nullptr) return nullptr;
  g_shell->handed_to_automation = true;
  return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kavix");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

// --- profile -------------------------------------------------------------------------

std::filesystem::path xdg_folder(const char* base) {
  return std::filesystem::path(base) / std::string(g_shell->context.identity.identifier);
}

std::pair<std::filesystem::path, std::filesystem::path> web_data_folders() {
  const char* profile = g_getenv("KAVIX_DESKTOP_PROFILE");
  if (profile != nullptr && std::filesystem::path(profile).is_absolute()) {
    const std::filesystem::path p(profile);
    return {p / "webview", p / "cache" / "webview"};
  }
  return {xdg_folder(g_get_user_data_dir()) / "webview", xdg_folder(g_get_user_cache_dir()) / "webview"};
}

gboolean on_quit_signal(gpointer) {
  if (g_shell->running) {
    g_shell->running = false;
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

void make_configured_windows() {
  if (g_shell->configured_windows_made) return;
  g_shell->configured_windows_made = true;
  for (const auto& config : g_shell->context.windows) {
    if (auto r = create_window_here(window_spec(config)); !r) {
      log_line("error while building Kavix: " + r.error().display());
      _exit(101);
    }
  }
}

gboolean on_ready(gpointer) {
  make_configured_windows();
  if (g_shell->options.on_event) g_shell->options.on_event(RunEvent::Ready);
  if (g_shell->options.setup) {
    if (auto r = g_shell->options.setup(); !r) {
      log_line("Failed to setup app: error encountered during setup hook: " + r.error().display());
      _exit(101);
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// --- public ----------------------------------------------------------------------------

namespace native {

GtkWindow* window_for(std::string_view label) {
  if (g_shell == nullptr) return nullptr;
  auto* w = find_entry(label);
  return w != nullptr ? GTK_WINDOW(w->window) : nullptr;
}

void post(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(fn)), delete_posted);
}

}  // namespace native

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

std::string_view origin() { return kOrigin; }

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

void emit_all(std::string_view event, std::string_view payload_json) {
  native::post([script = event_script(event, payload_json)] {
    for (auto& w : g_shell->windows) evaluate(w->view, script);
  });
}

bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  return on_main<bool>([&] {
    auto* w = find_entry(label);
    if (w == nullptr) return false;
    evaluate(w->view, event_script(event, payload_json));
    return true;
  });
}

Result<void> create_window(WindowSpec spec) {
  return on_main<Result<void>>([&] { return create_window_here(std::move(spec)); });
}

bool has_window(std::string_view label) {
  return on_main<bool>([&] { return find_entry(label) != nullptr; });
}

Result<void> focus_window(std::string_view label) {
  return on_main<Result<void>>([&]() -> Result<void> {
    auto* w = find_entry(label);
    if (w == nullptr) return fail("window not found: " + std::string(label));
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  });
}

Result<std::string> window_url(std::string_view label) {
  return on_main<Result<std::string>>([&]() -> Result<std::string> {
    auto* w = find_entry(label);
    if (w == nullptr) return fail("window not found: " + std::string(label));
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr) return fail("the window has no address yet");
    return std::string(uri);
  });
}

Result<void> close_window(std::string_view label) {
  return on_main<Result<void>>([&]() -> Result<void> {
    auto* w = find_entry(label);
    if (w == nullptr) return fail("window not found: " + std::string(label));
    // Later, so a page that asked to close still gets its answer first.
    GtkWidget* window = w->window;
    g_object_ref(window);
    native::post([window] {
      if (find_if(g_shell->windows.begin(), g_shell->windows.end(),
                  [window](const auto& e) { return e->window == window; }) != g_shell->windows.end())
        gtk_widget_destroy(window);
      g_object_unref(window);
    });
    return {};
  });
}

Result<void> set_fullscreen(std::string_view label, bool fullscreen) {
  return on_main<Result<void>>([&]() -> Result<void> {
    auto* w = find_entry(label);
    if (w == nullptr) return fail("window not found: " + std::string(label));
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(w->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(w->window));
    return {};
  });
}

// The extension sits in webext/ beside the program; without it, large
// answers take the parked road.
static void set_up_answer_extension(Shell& shell) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto dir = exe.parent_path() / "webext";
  if (!ec && std::filesystem::is_regular_file(dir / "libkavix_webext.so", ec)) {
    webkit_web_context_set_web_extensions_directory(shell.web_context, dir.c_str());
    shell.answer_extension = true;
  } else {
    log_line("no page extension in " + dir.string() + ": large answers are parked");
  }
}

void run(AppContext context, Options options) {
  // Before any thread of GTK's could read the environment.
  prepare_page_process_environment();
  gtk_init(nullptr, nullptr);
  static Shell shell;
  shell.context = std::move(context);
  shell.options = std::move(options);
  shell.desktop = shell.options.desktop ? shell.options.desktop : system_desktop();
  shell.main_thread = std::this_thread::get_id();
  g_shell = &shell;

  g_set_prgname(std::string(shell.context.identity.package_name).c_str());
  g_set_application_name(std::string(shell.context.identity.product_name).c_str());
  for (const auto& w : shell.context.windows)
    if (w.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  const auto [data, cache] = web_data_folders();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  shell.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(shell.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  set_up_answer_extension(shell);
  g_signal_connect(shell.web_context, "download-started", G_CALLBACK(on_download_started), nullptr);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_web_context_register_uri_scheme(shell.web_context, std::string(kScheme).c_str(), serve_app_asset,
                                         nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  for (const char* scheme : {"veduvazi", "kavixplugin"}) {
    webkit_web_context_register_uri_scheme(shell.web_context, scheme, serve_async_scheme,
                                           const_cast<char*>(scheme), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  // Unread answers (a page that went away) are dropped once they expire.
  g_timeout_add_seconds(
      static_cast<guint>(kAnswerLifetime.count()),
      [](gpointer) -> gboolean {
        answer_park().purge();
        return G_SOURCE_CONTINUE;
      },
      nullptr);

  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_quit_signal, nullptr);

  shell.running = true;
  // Before anything else the loop may have queued: no page call may arrive
  // ahead of setup.
  g_idle_add_full(G_PRIORITY_HIGH, on_ready, nullptr, nullptr);
  gtk_main();

  if (shell.options.on_event) shell.options.on_event(RunEvent::Exit);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace kavix::platform::shell
