#pragma once

// What the capture server and its routes need of the application: the open
// library, the capture settings, events to every window, and the two writes
// that live in other modules. The application implements it; tests build
// their own over real library folders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "capture/settings.hpp"
#include "library/index_jobs.hpp"

namespace kavix::capture {

class CaptureHost {
 public:
  virtual ~CaptureHost() = default;

  virtual library::LibrarySlot& library() = 0;
  virtual CaptureSlot& capture() = 0;
  // Any thread; the shell hands the event to its main loop.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Writes "capture.json" from the settings; called under the settings' write lock.
  virtual Result<void> save_settings(const CaptureSettings& settings) = 0;
  // Creates a folder in the open library (held exclusively) and returns its id.
  virtual Result<std::string> create_folder(library::LibraryState& state, const std::string& name,
                                            const std::optional<std::string>& parent_id) = 0;
};

}  // namespace kavix::capture
