#pragma once

// The desktop's work on one file of a library: open it with its default
// program, show it in the file manager, or put its path on the clipboard.
// Callable from any thread; the work runs on the main thread.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/shell/desktop.hpp"

namespace kavix::platform::shell {

Result<void> open_file(const std::string& path);
Result<void> reveal_file(const std::string& path);
Result<void> copy_text(const std::string& text);

// For real-program tests, where no default program or file manager runs:
// opening and revealing append one line to `log` ("open <path>" or
// "reveal <path>") instead. Dialogs and the clipboard go to `rest`.
std::shared_ptr<Desktop> recording_desktop(std::filesystem::path log, std::shared_ptr<Desktop> rest);

}  // namespace kavix::platform::shell
