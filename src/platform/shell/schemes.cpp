// URI schemes: the program's own ("kavix://app", the embedded page and parked
// answers) and the asynchronous ones the program answers from any thread.

#include <gio/gunixinputstream.h>
#include <sys/stat.h>

#include "base/log.hpp"
#include "platform/shell/native.hpp"
#include "platform/shell/page_constants.hpp"

namespace kavix::platform::shell {
namespace {


// Scheme of the program's own page, answered synchronously on the main thread by serve_app_asset;
// kOrigin is an address on this scheme, which shows_own_origin and the default CORS header rely
// on.
constexpr const char* kScheme = "kavix";
// Each name's pointer is handed to WebKit as user data, and serve_async_scheme uses it to look up
// the handler in options.schemes; string literals live for the whole program, so no destroy notify
// is needed.
constexpr const char* kAsyncSchemes[] = {"veduvazi", "kavixplugin"};

// The response has no headers and no open file, so body_stream takes its bytes branch.
SchemeResponse make_response(int status, std::string content_type, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

SchemeResponse plain_response(int status, std::string body) { return make_response(status, "text/plain", std::move(body)); }

// The body as a stream: the opened file as it is (never opened again here,
// so nothing on the main thread can block on a name), or the bytes.
GObjectRef<GInputStream> body_stream(SchemeResponse& r, gint64& length) {
  // The length comes from fstat on the descriptor, or -1 (unknown) when fstat fails; release()
  // hands the descriptor to the stream, which closes it (TRUE), so the response no longer owns it.
  if (r.file) {
    struct stat st {};
    length = ::fstat(r.file.get(), &st) == 0 ? static_cast<gint64>(st.st_size) : -1;
    return GObjectRef<GInputStream>(g_unix_input_stream_new(r.file.release(), TRUE));
  }
  // The body is moved to the heap so the GBytes can point at its characters without a copy; the
  // free function deletes the string when the last bytes reference goes. The memory stream takes
  // its own reference, so dropping `bytes` on return leaves the stream as owner. For a body "abc",
  // length is 3.
  length = static_cast<gint64>(r.body.size());
  auto* body = new std::string(std::move(r.body));
  GBytesRef bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  return GObjectRef<GInputStream>(g_memory_input_stream_new_from_bytes(bytes.get()));
}

// Main thread only.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse r) {
  // Both branches of body_stream overwrite this value.
  gint64 length = -1;
  GObjectRef<GInputStream> stream = body_stream(r, length);
  GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  // An empty content type sets none.
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  // The response takes this reference.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A caller's own Access-Control-Allow-Origin, in any letter case (for example
  // "access-control-allow-origin"), suppresses the default one, so the header is sent only once.
  bool has_cors = false;
  for (const auto& [k, v] : r.headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Access-Control-Allow-Origin") == 0) has_cors = true;
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  }
  // The page's own origin may read every answer of the program's schemes.
  if (!has_cors) soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Builds the handler-facing request. A path that fails to unescape is kept raw rather than
// dropped.
SchemeRequest describe(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  out.scheme = webkit_uri_scheme_request_get_scheme(request);
  out.uri = webkit_uri_scheme_request_get_uri(request);
  if (const char* path = webkit_uri_scheme_request_get_path(request)) {
    GText decoded(g_uri_unescape_string(path, nullptr));
    out.path = decoded ? decoded.get() : path;
  }
  // An absent or empty path becomes "/".
  if (out.path.empty()) out.path = "/";
  const auto q = out.uri.find('?');
  if (q != std::string::npos) {
    const auto end = out.uri.find('#', q);
    out.query = out.uri.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
  }
  // WebKit may report no method; GET is assumed.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method != nullptr ? method : "GET";
  // The label is filled only for a view that belongs to a known window entry, and stays empty
  // otherwise.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    if (auto* w = native::find_entry(view)) out.window = w->label;
  return out;
}

// A parked answer goes only to the window that made the call, while it
// shows the program's own page.
SchemeResponse parked_answer(WebKitURISchemeRequest* request, std::string_view path) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  native::WindowEntry* w = view != nullptr ? native::find_entry(view) : nullptr;
  std::optional<std::string> body;
  // A missing window, a view showing another origin, or no answer for this path and label all end
  // as 404.
  if (w != nullptr && native::shows_own_origin(w->view)) body = native::take_parked_answer(path, w->label);
  SchemeResponse r = body ? make_response(200, "application/json", std::move(*body)) : plain_response(404, "not found");
  // Both the answer and the miss are marked no-store, so neither is reused for a later request to
  // the same path.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// Uses the raw, undecoded path, unlike describe; a null path counts as "/".
SchemeResponse app_asset(WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path != nullptr ? raw_path : "/";
  // Answer paths are checked before assets, so an asset can never shadow a parked answer.
  if (native::is_answer_path(path)) return parked_answer(request, path);
  const Asset* asset = find_asset(native::current()->context.assets, path);
  if (asset == nullptr) return plain_response(404, "not found");
  return make_response(200, std::string(asset->mime), std::string(asset->bytes));
}

void serve_app_asset(WebKitURISchemeRequest* request, gpointer) {
  native::guarded("kavix scheme", [&] { finish_request(request, app_asset(request)); });
}

// `data` is the scheme name given in register_schemes. The responder holds a reference to the
// request, so the handler may keep it and answer later from any thread. A scheme without a handler
// gets 404 at once, and a handler that drops every copy unanswered gets 500 from ~SchemeState.
void serve_async_scheme(WebKitURISchemeRequest* request, gpointer data) {
  native::guarded("scheme handler", [&] {
    const std::string scheme = static_cast<const char*>(data);
    SchemeResponder responder(std::make_shared<detail::SchemeState>(request));
    const auto& schemes = native::current()->options.schemes;
    auto it = schemes.find(scheme);
    if (it == schemes.end() || !it->second) return responder.respond(plain_response(404, "not found"));
    it->second(describe(request), responder);
  });
}

}  // namespace

namespace detail {

// Shared by every copy of one responder. The `answered` flag, flipped with exchange, lets only the
// first of respond() and the destructor finish the request.
struct SchemeState {
  GObjectRef<WebKitURISchemeRequest> request;
  std::atomic<bool> answered{false};

  // The extra reference keeps the request alive after this callback returns, while a handler works
  // on another thread.
  explicit SchemeState(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  SchemeState(const SchemeState&) = delete;
  SchemeState& operator=(const SchemeState&) = delete;

  // The request is answered and let go of on the main thread.
  void finish(SchemeResponse response) {
    // Moving the request into the posted task means it is finished and unreferenced on the main
    // thread. It also leaves `request` empty, which is why finish may run only once.
    native::post([req = std::move(request), response = std::move(response)]() mutable {
      finish_request(req.get(), std::move(response));
    });
  }

  // Runs when the last responder copy goes, on whatever thread that is; posting keeps the toolkit
  // work on the main thread.
  ~SchemeState() {
    if (answered.exchange(true)) return;
    finish(plain_response(500, "no answer"));
  }
};

}  // namespace detail

// Every answer after the first is dropped without notice; the atomic exchange decides the winner
// across threads.
void SchemeResponder::respond(SchemeResponse response) const {
  if (state_->answered.exchange(true)) return;
  state_->finish(std::move(response));
}

namespace native {

// Every scheme is registered as secure and CORS-enabled, so pages on the program's origin can
// fetch from them and read the answers with the default Access-Control-Allow-Origin header.
void register_schemes(Shell& shell) {
  WebKitWebContext* context = shell.web_context.get();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_app_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  for (const char* scheme : kAsyncSchemes) {
    webkit_web_context_register_uri_scheme(context, scheme, serve_async_scheme, const_cast<char*>(scheme), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace native
}  // namespace kavix::platform::shell
