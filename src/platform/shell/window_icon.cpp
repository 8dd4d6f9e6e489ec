/*
 * Turns the program's mark from the asset set into a square picture and makes it the default icon
 * of every window. window_icon feeds the asset's bytes through a pixbuf loader that scales to the
 * requested size. standard_icon_size takes that size from GTK's drag-and-drop icon size, or a
 * fixed fallback when GTK reports none. set_default_window_icon joins the two and only logs when
 * no picture comes out.
 */
#include "platform/shell/window_icon.hpp"

#include <gtk/gtk.h>

#include "base/log.hpp"
#include "platform/shell/native.hpp"

namespace kavix::platform::shell {

Result<GObjectRef<GdkPixbuf>> window_icon(std::span<const Asset> assets, int size) {
  const Asset* mark = find_asset(assets, kIconAsset);
  if (mark == nullptr) return fail("the asset set has no " + std::string(kIconAsset));
  GObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_set_size(loader.get(), size, size);
  GError* raw = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(mark->bytes.data()),
                                            mark->bytes.size(), &raw) &&
                    gdk_pixbuf_loader_close(loader.get(), &raw);
  GErrorBox error(raw);
  // A failed write has closed the loader already.
  if (!read) return fail("cannot draw the window icon: " + std::string(error ? error->message : "no picture"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return fail("cannot draw the window icon: no picture");
  // The loader owns the pixbuf it hands back, so an extra reference is taken before the loader is
  // released when this function returns.
  return GObjectRef<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

int standard_icon_size() {
  int width = 0;
  int height = 0;
  // GTK's counterpart of the system's standard icon size.
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height) || width <= 0) return kFallbackIconSize;
  return width;
}

namespace native {

void set_default_window_icon(std::span<const Asset> assets) {
  auto icon = window_icon(assets, standard_icon_size());
  // Without an icon the windows still open.
  if (!icon) return log_line(icon.error().display());
  gtk_window_set_default_icon(icon->get());
}

}  // namespace native
}  // namespace kavix::platform::shell
