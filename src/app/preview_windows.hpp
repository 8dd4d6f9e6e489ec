#pragma once

// Separate windows that show one item each.

#include <string>
#include <string_view>

#include "app/args.hpp"
#include "app/command.hpp"
#include "app/services.hpp"
#include "base/error.hpp"

namespace kavix::app {

inline constexpr std::string_view kPreviewLabelPrefix = "preview-";
inline constexpr std::string_view kPreviewTitle = "Kavix Preview";

// "window.__KAVIX_PREVIEW__ = {"id":…,"library":…};" through the JSON writer.
std::string preview_init_script(std::string_view id, std::string_view library);

// The window the page asks for: label "preview-" + id, 1280×860, at least 720×480.
WindowSpec preview_window_spec(std::string_view id, std::string_view library);

// Focuses the window of that item when it exists (no second window, its page
// untouched), else builds it. Errors are the shell's texts.
Result<void> build_preview_window(WindowService& windows, std::string_view id, std::string_view library);

// Command: reads `id` and `library`, then builds the window on a thread of
// its own and answers null at once; a failure is only logged.
CommandResult open_preview_window(const CommandContext& ctx, Args& args);

}  // namespace kavix::app
