#include "capture/settings.hpp"

#include <mutex>

namespace kavix::capture {

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  // Keeps the compiler from ending the loop at the first difference.
  volatile unsigned char result = diff;
  return result == 0;
}

bool capture_token_matches(CaptureSlot& slot, const std::optional<std::string>& token) {
  if (!token) return false;
  std::shared_lock lock(slot.lock);
  if (token->empty()) return false;
  // Both comparisons always run, so the time does not say which one matched.
  const bool stored = tokens_equal(*token, slot.settings.token);
  const bool session = tokens_equal(*token, slot.settings.session);
  return stored || session;
}

}  // namespace kavix::capture
