#include "app/capture_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/log.hpp"
#include "app/app_state.hpp"
#include "base/file_error.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace kavix::app {

namespace {

constexpr std::string_view kExpectCaptureConfig = "struct CaptureConfig";

bool read_port(json::Reader& r, uint16_t& out) {
  uint32_t v = 0;
  if (!r.read_u32(v)) return false;
  if (v > 0xFFFF) return r.fail(json::invalid_value(json::found_u64(v), "u16"));
  out = static_cast<uint16_t>(v);
  return true;
}

bool visit_capture_config(json::Reader& r, CaptureConfig& out) {
  json::Reader::Open how{};
  if (!r.begin_record(kExpectCaptureConfig, true, how)) return false;
  if (how == json::Reader::Open::Array) {
    bool first = true;
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.fail(json::invalid_length(0, "struct CaptureConfig with 2 elements"));
    if (!read_port(r, out.port) || !r.next_element(first, has)) return false;
    if (!has) return r.fail(json::invalid_length(1, "struct CaptureConfig with 2 elements"));
    if (!r.read_string(out.token)) return false;
    return r.end_seq();
  }
  bool first = true;
  bool seen_port = false;
  bool seen_token = false;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    if (key == "port") {
      if (seen_port) return r.fail_duplicate(key);
      seen_port = true;
      if (!r.colon() || !read_port(r, out.port)) return false;
    } else if (key == "token") {
      if (seen_token) return r.fail_duplicate(key);
      seen_token = true;
      if (!r.colon() || !r.read_string(out.token)) return false;
    } else if (!r.colon() || !r.skip_value()) {
      return false;
    }
  }
  if (!r.end_object()) return false;
  if (!seen_port) return r.fail("missing field `port`");
  if (!seen_token) return r.fail("missing field `token`");
  return true;
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string fresh_token() {
  auto token = new_capture_token();
  if (!token) {
    // Without a random source no token can be trusted, and the program
    // cannot admit captures safely.
    log_line("no random source for the capture token: " + token.error().display());
    std::abort();
  }
  return std::move(*token);
}

}  // namespace

Result<std::string> new_capture_token() {
  auto uuid = random_uuid_v4();
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return uuid->simple();
}

Result<CaptureConfig> parse_capture_config(std::string_view bytes) {
  return json::read_whole<CaptureConfig>(json::Reader::bytes(bytes), visit_capture_config);
}

std::string capture_config_text(const CaptureSettings& settings) {
  std::string out = "{\n  \"port\": ";
  json::StringOut w{out};
  json::write_u64(w, settings.port);
  out += ",\n  \"token\": ";
  json::write_string(w, settings.token);
  out += "\n}";
  return out;
}

Result<void> write_capture_config(const std::filesystem::path& data_dir, const CaptureSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(system_error(ec));

  const std::string text = capture_config_text(settings);
  const auto tmp = data_dir / (".capture-" + std::to_string(::getpid()) + ".tmp");
  // The file holds the token: owner only, also when a stale temporary file
  // with a wider mode is reused.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_error(errno));
  Result<void> written = {};
  if (::fchmod(fd, 0600) != 0) written = std::unexpected(errno_error(errno));
  if (written) written = write_all(fd, text);
  if (::close(fd) != 0 && written) written = std::unexpected(errno_error(errno));
  if (!written) return written;

  const auto target = data_dir / kCaptureFileName;
  std::filesystem::remove(target, ec);  // a failure here shows in the rename
  std::filesystem::rename(tmp, target, ec);
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

CaptureSettings load_capture_config(const std::filesystem::path& data_dir) {
  std::optional<CaptureConfig> config;
  if (FILE* f = std::fopen((data_dir / kCaptureFileName).c_str(), "rbe")) {
    std::string bytes;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    const bool read_ok = std::ferror(f) == 0;
    std::fclose(f);
    if (read_ok && is_valid_utf8(bytes)) {
      if (auto parsed = parse_capture_config(bytes)) config = std::move(*parsed);
    }
  }
  if (config) {
    CaptureSettings settings{std::move(config->token), fresh_token(), 0};
    if (settings.token.empty()) settings.token = fresh_token();
    return settings;
  }
  CaptureSettings settings{fresh_token(), fresh_token(), 0};
  (void)write_capture_config(data_dir, settings);
  return settings;
}

Result<std::string> renew_capture_token(AppState& state) {
  auto token = new_capture_token();
  if (!token) return std::unexpected(std::move(token.error()));
  std::unique_lock lock(state.capture.lock);
  state.capture.settings.token = *token;
  if (auto r = write_capture_config(state.data_dir, state.capture.settings); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::move(*token);
}

std::optional<std::string> find_capture_extension(const std::optional<std::filesystem::path>& resource_dir,
                                                  const std::optional<std::filesystem::path>& exe_dir) {
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / "kavix-capture-extension");
  if (exe_dir) candidates.push_back(*exe_dir / "../../../browser-extension" / "kavix-capture-extension");
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dir / "manifest.json", ec)) continue;
    auto canonical = std::filesystem::canonical(dir, ec);
    if (ec) return std::nullopt;
    std::string text = display_path(canonical);
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    return text;
  }
  return std::nullopt;
}

CaptureInfo locate_capture_extension(AppState& state) {
  CaptureInfo info;
  {
    std::shared_lock lock(state.capture.lock);
    info.port = state.capture.settings.port;
  }
  {
    auto& slot = state.library();
    std::shared_lock lock(slot.lock);
    if (slot.state) info.library = to_display_utf8(slot.state->root);
  }
  const auto exe_dir = executable_dir();
  if (exe_dir) info.extension_dir = find_capture_extension(state.services().resource_dir(), exe_dir);
  return info;
}

std::string capture_info_json(const CaptureInfo& info) {
  std::string out;
  out.reserve(128);
  json::StringOut w{out};
  auto opt = [&](const std::optional<std::string>& s) {
    if (s) json::write_string(w, *s);
    else json::write_null(w);
  };
  out += '{';
  json::write_key(w, "port");
  json::write_u64(w, info.port);
  out += ',';
  json::write_key(w, "library");
  opt(info.library);
  out += ',';
  json::write_key(w, "extensionDir");
  opt(info.extension_dir);
  out += '}';
  return out;
}

}  // namespace kavix::app
