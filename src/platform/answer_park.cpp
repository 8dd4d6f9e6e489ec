/*
 * Keeps large answers in a map from random token to owner, body and expiry, all behind one mutex.
 * Every call first drops expired entries, so nothing is freed on a timer, only when the park is
 * next used.
 */
#include "platform/answer_park.hpp"

#include <utility>

#include "base/uuid.hpp"
#include "base/try.hpp"

namespace kavix::platform {

Result<std::string> AnswerPark::park(std::string owner, std::string body, Clock::time_point now) {
  // Two version-4 UUIDs: 244 random bits.
  const auto a = KAVIX_TRY(random_uuid_v4());
  const auto b = KAVIX_TRY(random_uuid_v4());
  std::string token = a.simple() + b.simple();
  std::lock_guard guard(lock_);
  purge_locked(now);
  // If a token ever repeats, insert_or_assign replaces the older entry.
  entries_.insert_or_assign(token, Entry{std::move(owner), std::move(body), now + lifetime_});
  return token;
}

std::optional<std::string> AnswerPark::take(std::string_view token, std::string_view owner, Clock::time_point now) {
  std::lock_guard guard(lock_);
  purge_locked(now);
  // The `std::less<>` comparator lets the string_view token be looked up without building a
  // string.
  auto it = entries_.find(token);
  if (it == entries_.end() || it->second.owner != owner) return std::nullopt;
  // The body is moved out before the erase, so the caller gets it without copying tens of
  // megabytes.
  std::string body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

std::size_t AnswerPark::purge(Clock::time_point now) {
  std::lock_guard guard(lock_);
  purge_locked(now);
  return entries_.size();
}

void AnswerPark::purge_locked(Clock::time_point now) {
  std::erase_if(entries_, [now](const auto& e) { return e.second.expires <= now; });
}

}  // namespace kavix::platform
