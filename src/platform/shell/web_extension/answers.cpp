// Loaded by the web engine into each page's process. Large command answers
// reach the page through here: the program hands over a sealed memory file,
// and its text becomes a page string directly, without the engine's network
// road (tens of MB/s here) or a serialised script argument.

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/shell/owners.hpp"
#include "platform/shell/page_constants.hpp"

namespace {

using kavix::platform::shell::GBytesRef;
using kavix::platform::shell::GErrorBox;
using kavix::platform::shell::GObjectRef;
using kavix::platform::shell::kAnswerMessage;

bool shows_own_origin(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri != nullptr && kavix::platform::shell::is_own_uri(uri);
}

void answer(WebKitUserMessage* message, const std::string& error) {
  webkit_user_message_send_reply(message, webkit_user_message_new(kAnswerMessage, g_variant_new_string(error.c_str())));
}

void unmap(gpointer data) {
  auto* region = static_cast<std::pair<void*, std::size_t>*>(data);
  munmap(region->first, region->second);
  delete region;
}

// Makes the page's `__KAVIX_TAKE__(token, text)` hold the text; answers an
// error text, empty when it worked.
std::string take_over(WebKitWebPage* page, GVariant* params, GUnixFDList* fds) {
  if (!shows_own_origin(page)) return "not the program's page";
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)"))) return "malformed message";
  if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return "no answer file";
  const char* token = nullptr;
  guint64 length = 0;
  g_variant_get(params, "(&st)", &token, &length);

  GError* raw_error = nullptr;
  const int raw_fd = g_unix_fd_list_get(fds, 0, &raw_error);
  GErrorBox error(raw_error);
  if (raw_fd < 0) return error ? error->message : "no answer file";
  // The file is sealed against shrinking, so the mapping cannot fault
  // past its end; still check that it holds what was announced. The mapping
  // outlives the descriptor, which is closed on every road right here.
  struct stat st {};
  const bool sized = fstat(raw_fd, &st) == 0 && static_cast<guint64>(st.st_size) == length && length != 0;
  void* data = sized ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, raw_fd, 0) : MAP_FAILED;
  const int map_error = errno;
  close(raw_fd);
  if (!sized) return "answer file of unexpected size";
  if (data == MAP_FAILED) return std::string("answer file cannot be mapped: ") + std::strerror(map_error);
  GBytesRef bytes(g_bytes_new_with_free_func(data, length, unmap, new std::pair<void*, std::size_t>(data, length)));

  // Deprecated for pages whose frames live in several processes; the
  // program's page is a single one, so its main frame is here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  GObjectRef<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
  GObjectRef<JSCValue> text(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
  GObjectRef<JSCValue> global(jsc_context_get_global_object(context.get()));
  GObjectRef<JSCValue> take(jsc_value_object_get_property(global.get(), "__KAVIX_TAKE__"));
  if (!jsc_value_is_function(take.get())) return "the page has no bridge";
  GObjectRef<JSCValue> result(
      jsc_value_function_call(take.get(), G_TYPE_STRING, token, JSC_TYPE_VALUE, text.get(), G_TYPE_NONE));
  std::string why;
  if (JSCException* e = jsc_context_get_exception(context.get())) {
    why = jsc_exception_get_message(e);
    jsc_context_clear_exception(context.get());
  }
  return why;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kAnswerMessage) != 0) return FALSE;
  answer(message,
         take_over(page, webkit_user_message_get_parameters(message), webkit_user_message_get_fd_list(message)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
