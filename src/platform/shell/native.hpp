#pragma once

// Shared between the shell's own files only: the toolkit side of a window,
// and the hop onto the main thread.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace kavix::platform::shell::native {

// The toplevel of a window, or null. Main thread only.
GtkWindow* window_for(std::string_view label);

// Runs `fn` on the main thread later; safe from any thread.
void post(std::function<void()> fn);

}  // namespace kavix::platform::shell::native
