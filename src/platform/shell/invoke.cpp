// The page's invoke channel: the bridge script, calls in, answers out (small
// ones as the script-message reply, large ones through the page's extension
// or parked for the page to fetch).

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/fd.hpp"
#include "base/fd_read.hpp"
#include "base/log.hpp"
#include "json/parse.hpp"
#include "platform/answer_park.hpp"
#include "platform/ascii_json.hpp"
#include "platform/shell/native.hpp"
#include "platform/shell/page_constants.hpp"

namespace kavix::platform::shell {
namespace {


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

// Answers are parked from any thread and read on the main thread.
AnswerPark& answer_park() {
  static AnswerPark park(kAnswerLifetime);
  return park;
}

using ReplyRef = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The page's pending call: touched on the main thread only.
struct PageCall {
  ReplyRef reply;
  GObjectRef<JSCContext> context;
};

// On the main thread: answers the page's call and lets go of it.
void send_reply(PageCall call, const std::string& wire) {
  if (wire.empty()) return;
  GBytesRef bytes(g_bytes_new(wire.data(), wire.size()));
  GObjectRef<JSCValue> value(jsc_value_new_string_from_bytes(call.context.get(), bytes.get()));
  webkit_script_message_reply_return_value(call.reply.get(), value.get());
}

// A large answer parked for the page to read from the program's scheme.
std::string parked_wire(const std::string& window, std::string text) {
  auto token = answer_park().park(window, text);
  if (token) return "2" + std::string(kOrigin) + std::string(kAnswerPath) + *token;
  // Only without a random source; the slow road still works.
  log_line("large answer sent inline: " + token.error().display());
  return "1" + text;
}

struct AnswerFile {
  UniqueFd fd;
  std::size_t size = 0;
};

// A sealed memory file holding the ASCII form of the JSON `text` (the page
// makes a one-byte string of it with a plain copy); none on failure.
std::optional<AnswerFile> answer_file(const std::string& text) {
  UniqueFd fd(memfd_create("kavix-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return std::nullopt;
  void* map = MAP_FAILED;
  std::size_t size = 0;
  const bool written = write_ascii_json_parallel(text, [&](std::size_t bytes) -> char* {
    if (bytes == 0 || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) return nullptr;
    map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return nullptr;
    size = bytes;
    return static_cast<char*>(map);
  });
  if (map != MAP_FAILED) munmap(map, size);
  if (!written || fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return std::nullopt;
  return AnswerFile{std::move(fd), size};
}

std::optional<std::string> read_answer_file(const AnswerFile& file) {
  std::string text(file.size + 1, '\0');
  if (lseek(file.fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
  auto len = read_to_end(file.fd.get(), text, file.size);
  if (!len || *len != file.size) return std::nullopt;
  text.resize(file.size);
  return text;
}

// A large answer on its way through the page's extension.
struct Handing {
  PageCall call;
  std::string window;
  std::string token;
  AnswerFile file;
};

// Ends a hand-over: "3" when the page holds the text, else the parked road.
void finish_handing(std::unique_ptr<Handing> h, const std::string& failure) {
  std::string wire;
  if (failure.empty()) {
    wire = "3" + h->token;
  } else if (auto text = read_answer_file(h->file)) {
    log_line("large answer parked: the page's extension did not take it: " + failure);
    wire = parked_wire(h->window, std::move(*text));
  } else {
    wire = "0large answer could not be read back: " + failure;
  }
  send_reply(std::move(h->call), wire);
}

void on_answer_file_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Handing> h(static_cast<Handing*>(data));
  native::guarded("answer hand-over", [&] {
    GError* raw_error = nullptr;
    GObjectRef<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorBox error(raw_error);
    std::string failure;
    if (!reply) {
      failure = error ? error->message : "no reply";
    } else {
      GVariant* params = webkit_user_message_get_parameters(reply.get());
      if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
        failure = "malformed reply";
      else
        failure = g_variant_get_string(params, nullptr);
    }
    finish_handing(std::move(h), failure);
  });
}

// On the main thread: sends the answer file to the calling window's page.
void send_answer_file(std::unique_ptr<Handing> h) {
  native::WindowEntry* w = native::find_entry(h->window);
  if (w == nullptr || !native::shows_own_origin(w->view))
    return finish_handing(std::move(h), "the window does not show the program");
  UniqueFd copy(dup(h->file.fd.get()));
  if (!copy) return finish_handing(std::move(h), std::strerror(errno));
  int raw = copy.release();
  GObjectRef<GUnixFDList> fds(g_unix_fd_list_new_from_array(&raw, 1));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kAnswerMessage, g_variant_new("(st)", h->token.c_str(), static_cast<guint64>(h->file.size)), fds.get());
  // The view sinks the floating message; the hand-over rides with the call.
  webkit_web_view_send_message_to_page(w->view, message, nullptr, on_answer_file_sent, h.release());
}

}  // namespace

namespace detail {

struct ReplyState {
  std::optional<PageCall> call;  // moved to the main thread by the answer
  std::string command;
  std::string window;  // label of the calling window
  std::atomic<bool> answered{false};

  ReplyState(WebKitScriptMessageReply* r, JSCContext* c, std::string name, std::string label)
      : call(PageCall{ReplyRef(webkit_script_message_reply_ref(r)), GObjectRef<JSCContext>(JSC_CONTEXT(g_object_ref(c)))}),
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
    native::post([c = std::exchange(call, std::nullopt), wire = std::move(wire)]() mutable {
      if (c) send_reply(std::move(*c), wire);
    });
  }

  // Large answers go through the page's extension when it runs; otherwise,
  // or when the hand-over fails, they are parked.
  void hand_over(std::string text) {
    native::Shell* shell = native::current();
    auto file = shell != nullptr && shell->answer_extension ? answer_file(text) : std::nullopt;
    if (!file) return release(parked_wire(window, std::move(text)));
    auto h = std::make_unique<Handing>(Handing{std::move(*std::exchange(call, std::nullopt)), window,
                                               std::to_string(++shell->handed_answers), std::move(*file)});
    text = {};
    native::post([h = std::move(h)]() mutable { send_answer_file(std::move(h)); });
  }

  ~ReplyState() {
    if (!call) return;
    if (answered.exchange(true)) {
      // The toolkit's references go on the main thread.
      native::post([c = std::exchange(call, std::nullopt)] {});
      return;
    }
    release("0Command " + command + " ended without an answer");
  }
};

}  // namespace detail

void Reply::ok(std::string json) const { state_->deliver('1', std::move(json)); }
void Reply::error(std::string message) const { state_->deliver('0', std::move(message)); }
bool Reply::answered() const { return state_->answered.load(); }

namespace {

std::string member_text(const json::Value& v, std::string_view key) {
  const auto* m = v.is_object() ? v.as_object().find(key) : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

Reply make_reply(WebKitScriptMessageReply* raw, JSCValue* value, std::string name, std::string label) {
  return Reply(std::make_shared<detail::ReplyState>(raw, jsc_value_get_context(value), std::move(name),
                                                    std::move(label)));
}

void take_call(JSCValue* value, WebKitScriptMessageReply* raw, const std::string& label) {
  native::WindowEntry* w = native::find_entry(label);
  // Only the program's own pages may reach the commands.
  if (w == nullptr || !native::shows_own_origin(w->view) || !jsc_value_is_string(value)) {
    log_line("invoke refused: not the program's own page");
    make_reply(raw, value, "", label).error("invoke refused");
    return;
  }
  GText text(jsc_value_to_string(value));
  auto parsed = json::parse_value_text(text.get());
  std::string name;
  json::Value args;
  if (parsed && parsed->is_object()) {
    name = member_text(*parsed, "cmd");
    if (auto* a = parsed->as_object().find("args")) args = std::move(*a);
  }
  Call call{name, std::move(args), label, make_reply(raw, value, name, label)};
  if (!parsed) {
    call.reply.error("invalid invoke message: " + parsed.error().display());
    return;
  }
  constexpr std::string_view kServicePrefix = "shell:";
  if (name.starts_with(kServicePrefix)) {
    native::serve_shell_service(std::string_view(name).substr(kServicePrefix.size()), call);
    return;
  }
  const auto& commands = native::current()->options.commands;
  const bool handled = commands && commands(call);
  if (!handled) call.reply.error("Command " + name + " not found");
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw, gpointer data) {
  const std::string label = static_cast<const char*>(data);
  // An exception that escapes a command still answers the page.
  bool taken = false;
  native::guarded("invoke", [&] {
    take_call(value, raw, label);
    taken = true;
  });
  if (!taken) make_reply(raw, value, "", label).error("invoke failed");
  return TRUE;
}

}  // namespace

namespace native {

void add_invoke_channel(WebKitUserContentManager* ucm, const std::string& label) {
  Owned<WebKitUserScript, webkit_user_script_unref> bridge(
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, bridge.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kInvokeHandler, nullptr);
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::kavix", G_CALLBACK(on_invoke), g_strdup(label.c_str()),
      [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags{});
}

void start_answer_expiry() {
  // Unread answers (a page that went away) are dropped once they expire.
  g_timeout_add_seconds(
      static_cast<guint>(kAnswerLifetime.count()),
      [](gpointer) -> gboolean {
        answer_park().purge();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

bool is_answer_path(std::string_view path) { return path.starts_with(kAnswerPath); }

std::optional<std::string> take_parked_answer(std::string_view path, std::string_view window) {
  if (!is_answer_path(path)) return std::nullopt;
  return answer_park().take(path.substr(kAnswerPath.size()), window);
}

}  // namespace native
}  // namespace kavix::platform::shell
