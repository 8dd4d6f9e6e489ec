#pragma once

// The capture tokens and port: "capture.json" in the data directory and the
// settings block of AppState.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "capture/settings.hpp"

namespace kavix::app {

class AppState;

using capture::CaptureSettings;

// What "capture.json" holds, read strictly.
struct CaptureConfig {
  uint16_t port = 0;
  std::string token;
};

inline constexpr std::string_view kCaptureFileName = "capture.json";

// 32 lower-case hexadecimal digits of a random version-4 UUID.
Result<std::string> new_capture_token();

// An object with "port" and "token" (both required, each once, others
// skipped) or the array [port, token].
Result<CaptureConfig> parse_capture_config(std::string_view bytes);

// The file's text: two-space indentation, "port" then "token", no final line break.
std::string capture_config_text(const CaptureSettings& settings);

// Writes "capture.json" through ".capture-<pid>.tmp" and a rename; both files
// are created readable by the owner only, as they hold the token.
Result<void> write_capture_config(const std::filesystem::path& data_dir, const CaptureSettings& settings);

// Never fails: a missing, unreadable or invalid file gives fresh tokens and
// is written back (a failed write is ignored); an empty token is replaced in
// memory only. The port is always 0.
CaptureSettings load_capture_config(const std::filesystem::path& data_dir);

// Replaces the token and the session token, rewrites the file under the
// capture lock and returns the new token; on a write failure the new tokens
// stay in effect in memory.
Result<std::string> renew_capture_token(AppState& state);

struct CaptureInfo {
  uint16_t port = 0;
  std::optional<std::string> library;
  std::optional<std::string> extension_dir;
};

// Port, open library and the browser extension's folder; never fails. The
// capture and library locks are taken one after the other, never together.
CaptureInfo locate_capture_extension(AppState& state);

// {"port":…,"library":…,"extensionDir":…}
std::string capture_info_json(const CaptureInfo& info);

// The extension folder among the candidates: the resource directory's
// "kavix-capture-extension", then "../../../browser-extension/kavix-capture-extension"
// from the executable's folder; the first holding a regular "manifest.json",
// made canonical.
std::optional<std::string> find_capture_extension(const std::optional<std::filesystem::path>& resource_dir,
                                                  const std::optional<std::filesystem::path>& exe_dir);

}  // namespace kavix::app
