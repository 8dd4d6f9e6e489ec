#include "platform/shell/downloads.hpp"

#include <climits>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "platform/shell/native.hpp"
#include "platform/shell/page_constants.hpp"

namespace kavix::platform::shell {
namespace {

namespace fs = std::filesystem;

// Room kept in a name for " (9999)".
constexpr std::size_t kCounterRoom = 7;
// A longer "extension" is taken as part of the name.
constexpr std::size_t kMaxExtension = 32;

// The first `max` bytes of `text`, not cutting a UTF-8 sequence.
std::string cut_utf8(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool taken(const fs::path& p) {
  std::error_code ec;
  // A dangling link counts: the download must not be written through it.
  const auto st = fs::symlink_status(p, ec);
  // Any error other than "not there" ends the search; the download then
  // reports it when it writes.
  return !ec && fs::exists(st);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  native::guarded("download destination", [&] {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const fs::path target = download_destination(dir != nullptr ? dir : g_get_home_dir(), suggested != nullptr ? suggested : "");
    GText uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
    webkit_download_set_allow_overwrite(download, FALSE);
    if (uri) webkit_download_set_destination(download, uri.get());
  });
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

fs::path download_destination(const fs::path& folder, std::string_view suggested) {
  fs::path name = fs::path(std::string(suggested)).filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  std::string stem = name.stem().string();
  std::string ext = name.extension().string();
  if (ext.size() > kMaxExtension) {
    stem += ext;
    ext.clear();
  }
  stem = cut_utf8(stem, NAME_MAX - kCounterRoom - ext.size());
  auto target = folder / (stem + ext);
  // Never replace an existing entry.
  for (int i = 1; taken(target) && i < 10000; ++i) target = folder / (stem + " (" + std::to_string(i) + ")" + ext);
  return target;
}

bool is_own_blob_uri(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  if (!uri.starts_with(kBlob)) return false;
  const auto inner = uri.substr(kBlob.size());
  // The object's id follows the origin; an origin alone names no object.
  return is_own_uri(inner) && inner.size() > kOrigin.size() + 1;
}

namespace native {

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace native
}  // namespace kavix::platform::shell
