#pragma once

// The default icon of every window: the program's mark from the asset set.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/owners.hpp"

namespace kavix::platform::shell {

inline constexpr std::string_view kIconAsset = "/brand/kavix-mark.svg";
// When the desktop reports no size for standard icons.
inline constexpr int kFallbackIconSize = 32;

// The mark drawn as a `size` by `size` picture.
Result<GObjectRef<GdkPixbuf>> window_icon(std::span<const Asset> assets, int size);

// The size the desktop gives standard icons.
int standard_icon_size();

}  // namespace kavix::platform::shell
