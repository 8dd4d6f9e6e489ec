#pragma once

// Large command answers waiting for the page to fetch them. The invoke
// reply carries only a one-time token; the page then reads the bytes from
// the program's own scheme, which is much faster than a script-message reply
// for tens of megabytes. A token is random, bound to the window that made
// the call, good for one read, and forgotten after a while.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavix::platform {

// Answers at least this long take the parked road.
inline constexpr std::size_t kParkedAnswerMinBytes = 512 * 1024;
class AnswerPark {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AnswerPark(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}

  // Keeps `body` for the window `owner`; answers the token that reads it.
  Result<std::string> park(std::string owner, std::string body, Clock::time_point now = Clock::now());

  // The body, once: only for its owner and before it expires. A request by
  // another window leaves the answer in place for its owner.
  std::optional<std::string> take(std::string_view token, std::string_view owner,
                                  Clock::time_point now = Clock::now());

  // Drops expired answers; returns how many are still parked.
  std::size_t purge(Clock::time_point now = Clock::now());

 private:
  struct Entry {
    std::string owner;
    std::string body;
    Clock::time_point expires;
  };
  void purge_locked(Clock::time_point now);

  std::chrono::milliseconds lifetime_;
  std::mutex lock_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace kavix::platform
