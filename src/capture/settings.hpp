#pragma once

// The capture tokens and the bound port, shared by the server and the
// commands behind their own reader-writer lock.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace kavix::capture {

struct CaptureSettings {
  std::string token;
  // New at every start and never written to a file.
  std::string session;
  // 0 until the capture server has bound a port.
  uint16_t port = 0;
};

struct CaptureSlot {
  std::shared_mutex lock;
  CaptureSettings settings;  // guarded by `lock`
};

// Byte equality whose time depends only on the lengths, so a caller cannot
// learn a token's prefix by timing.
bool tokens_equal(std::string_view a, std::string_view b);

// A present, non-empty token equal to the stored capture token or to the
// session token. No lock is taken without a token.
bool capture_token_matches(CaptureSlot& slot, const std::optional<std::string>& token);

}  // namespace kavix::capture
