// Loaded by the web engine into each page's process. Large command answers
// reach the page through here: the program hands over a sealed memory file,
// and its text becomes a page string directly, without the engine's network
// road (tens of MB/s here) or a serialised script argument.

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "platform/shell/page_constants.hpp"

namespace {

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

  GError* error = nullptr;
  const int fd = g_unix_fd_list_get(fds, 0, &error);
  if (fd < 0) {
    std::string why = error->message;
    g_error_free(error);
    return why;
  }
  // The file is sealed against shrinking, so the mapping cannot fault
  // past its end; still check that it holds what was announced.
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<guint64>(st.st_size) != length || length == 0) {
    close(fd);
    return "answer file of unexpected size";
  }
  void* data = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return std::string("answer file cannot be mapped: ") + std::strerror(errno);
  GBytes* bytes =
      g_bytes_new_with_free_func(data, length, unmap, new std::pair<void*, std::size_t>(data, length));

  // Deprecated for pages whose frames live in several processes; the
  // program's page is a single one, so its main frame is here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* take = jsc_value_object_get_property(global, "__KAVIX_TAKE__");
  std::string why;
  if (!jsc_value_is_function(take)) {
    why = "the page has no bridge";
  } else {
    JSCValue* result = jsc_value_function_call(take, G_TYPE_STRING, token, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    if (JSCException* e = jsc_context_get_exception(context)) {
      why = jsc_exception_get_message(e);
      jsc_context_clear_exception(context);
    }
    if (result != nullptr) g_object_unref(result);
  }
  g_object_unref(take);
  g_object_unref(global);
  g_object_unref(text);
  g_object_unref(context);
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
