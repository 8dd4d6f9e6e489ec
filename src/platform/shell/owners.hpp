#pragma once

// Owners of toolkit references, so no path can leak or double-free one:
//   Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(...));
//   GObjectRef<WebKitUserMessage> reply(webkit_web_view_send_message_to_page_finish(...));
// Header-only: the page processes' extension uses it too, and links nothing
// of ours.

#include <glib-object.h>

#include <memory>

namespace kavix::platform::shell {

template <auto Free>
struct Release {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, Release<Free>>;

template <class T>
using GObjectRef = Owned<T, g_object_unref>;
// Text that GLib allocated.
using GText = Owned<char, g_free>;
using GErrorBox = Owned<GError, g_error_free>;
using GBytesRef = Owned<GBytes, g_bytes_unref>;

}  // namespace kavix::platform::shell
