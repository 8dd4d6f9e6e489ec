#pragma once

// Serialises the Kavix processes that edit one library: an advisory lock
// (flock) on the library's root folder, held around the read, change,
// re-check and rename of the root metadata.json and of item files. The
// folder is never replaced, unlike the files, so every process locks the
// same thing. Other programs do not take it; the atomic write's content
// re-check still guards against them.

#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace kavix::edits {

class LibraryWriteLock {
 public:
  // How long a call waits for another process's edit before it gives up.
  static constexpr std::chrono::seconds kWait{60};

  // Taken by a thread that holds it for this root already, it is a no-op, so
  // an edit may call another edit. Where the system cannot lock (a file
  // system without flock), the edit goes on with the re-check alone.
  static Result<LibraryWriteLock> take(std::string_view root, std::chrono::milliseconds wait = kWait);

  LibraryWriteLock(LibraryWriteLock&& other) noexcept;
  LibraryWriteLock& operator=(LibraryWriteLock&&) = delete;
  LibraryWriteLock(const LibraryWriteLock&) = delete;
  ~LibraryWriteLock();

  // Whether this guard holds the system lock (false when nested or unsupported).
  bool holds() const { return static_cast<bool>(fd_); }

 private:
  explicit LibraryWriteLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kavix::edits
