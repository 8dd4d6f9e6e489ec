/*
 * Reads, writes and renews the capture settings kept in the data directory's capture file, and
 * reports where the browser extension lives. At start, load_capture_config reads the file under a
 * size cap and parses it strictly. Failing that, it makes fresh tokens and writes them back
 * through a temporary file and a rename. renew_capture_token replaces both tokens under the
 * capture lock and rewrites the same file. locate_capture_extension gathers the port, the open
 * library's root and the extension folder for capture_info_json to serialise.
 */
#include "app/capture_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "app/app_state.hpp"
#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace kavix::app {

namespace {

constexpr std::string_view kExpectCaptureConfig = "struct CaptureConfig";
// Far above two keys and a token.
constexpr std::uint64_t kMaxCaptureFileBytes = std::uint64_t{1} << 20;

bool read_port(json::Reader& r, uint16_t& out) {
  uint32_t v = 0;
  if (!r.read_u32(v)) return false;
  // The value is read as u32 and then bounded, so 70000 is refused as an invalid u16 while 65535
  // passes.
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
    // A missing first element reports length 0 and a missing second reports length 1, both against
    // the two-element expectation.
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
      // Each known key is checked for a repeat before its colon and value are read, so a second
      // "port" fails even when both values are valid.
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
  // Missing fields are judged only after the whole object was read, so a syntax error later in the
  // text wins over a missing field.
  if (!r.end_object()) return false;
  if (!seen_port) return r.fail("missing field `port`");
  if (!seen_token) return r.fail("missing field `token`");
  return true;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Reads the /proc link, so this gives none where that link cannot be read; a path without a
  // parent also gives none.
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
  return KAVIX_TRY(random_uuid_v4()).simple();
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

  // Replaced the way library files are: the old file stays whole until the
  // new one, on disk, is renamed over it, so a crash at any point leaves one
  // of the two tokens, never none.
  const auto tmp = data_dir / (".capture-" + std::to_string(::getpid()) + ".tmp");
  const auto target = data_dir / kCaptureFileName;
  // The file holds the token: owner only, also when a stale temporary file
  // with a wider mode is reused.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno_error(errno));
  Result<void> written = {};
  if (::fchmod(fd.get(), 0600) != 0) written = std::unexpected(errno_error(errno));
  if (written) written = write_all(fd.get(), capture_config_text(settings));
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(errno_error(errno));
  if (written) written = fd.close();
  if (written && ::rename(tmp.c_str(), target.c_str()) != 0) written = std::unexpected(errno_error(errno));
  // Each step runs only if all before it succeeded. On any failure the descriptor is closed first
  // and the temporary file removed, so the capture file is left as it was.
  if (!written) {
    fd.reset();
    ::unlink(tmp.c_str());
    return written;
  }
  // The rename is durable once the folder is; the new file is in place either way.
  if (const UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)::fsync(dir.get());
  return {};
}

CaptureSettings load_capture_config(const std::filesystem::path& data_dir) {
  std::optional<CaptureConfig> config;
  // The one opener: a FIFO or a device in the profile must not stall start-up.
  if (auto bytes = read_regular_file(data_dir / kCaptureFileName, kMaxCaptureFileBytes);
      bytes && is_valid_utf8(*bytes)) {
    // A file that is unreadable, over 1 MiB, not UTF-8 or not parseable leaves config empty and
    // falls through to fresh tokens that overwrite it.
    if (auto parsed = parse_capture_config(*bytes)) config = std::move(*parsed);
  }
  if (config) {
    // Only the token carries over from the file; the other token is made fresh on every start, and
    // the port begins at 0.
    CaptureSettings settings{std::move(config->token), fresh_token(), 0};
    if (settings.token.empty()) settings.token = fresh_token();
    return settings;
  }
  CaptureSettings settings{fresh_token(), fresh_token(), 0};
  // Captures still work with the tokens in memory; the next start makes new ones.
  if (auto written = write_capture_config(data_dir, settings); !written) {
    log_line("无法写入捕获设置 " + display_path(data_dir / kCaptureFileName) + "：" + written.error().display());
  }
  return settings;
}

Result<std::string> renew_capture_token(AppState& state) {
  // Both tokens are made before the lock is taken, so a failing random source returns its error
  // with the settings untouched.
  std::string token = KAVIX_TRY(new_capture_token());
  // Renewing revokes what was handed out: the session token too, so the
  // extension must pass the handshake again.
  std::string session = KAVIX_TRY(new_capture_token());
  std::unique_lock lock(state.capture.lock);
  state.capture.settings.token = token;
  state.capture.settings.session = std::move(session);
  // The file is written while the exclusive lock is still held, so concurrent renewals write their
  // files in the same order as they change memory.
  KAVIX_TRY(write_capture_config(state.data_dir, state.capture.settings));
  return token;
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
    // A candidate whose manifest exists but cannot be made canonical ends the search with none;
    // later candidates are not tried.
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
    // With no library open, library stays none and is written as null.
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
  // Absent values are written as JSON null, so every output has all three keys, as in
  // {"port":0,"library":null,"extensionDir":null}.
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
