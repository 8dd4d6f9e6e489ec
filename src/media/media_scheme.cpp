/*
 * Serves the local media scheme. route_local_media splits the request path into a kind name and an
 * item id, checks both, reads an optional "library" query value, and submits a MediaJob to the
 * kind's thread pool. run_media_job calls serve_local_media, which resolves the id either to the
 * viewer's local image or, under a shared lock, to a library item's original, item folder and
 * cache key. produce then answers for the kind: a thumbnail, the full file streamed from a
 * descriptor, a cached preview, a converted raster or a model preview. Failures become text
 * responses with a status, and a refused submission still answers 503.
 */
#include "media/media_scheme.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "library/path_hash.hpp"
#include "media/mime_types.hpp"
#include "media/preview_cache.hpp"
#include "media/raster/raster.hpp"
#include "media/thumbnails.hpp"

namespace kavix::media {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";
constexpr std::string_view kCacheControl = "Cache-Control";
constexpr std::string_view kContentType = "Content-Type";

// ASCII letters, digits, '-' and '_' only, so an id can hold no '/', '.' or '%'.
bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space, "%XX" a byte; a "%" without two hex digits stays as it is.
// Bytes that do not form UTF-8 become U+FFFD.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return is_valid_utf8(out) ? out : to_display_utf8(out);
}

// The target of a job after the lookup: what the producers work on.
struct MediaTarget {
  // Absent for an item that has no file; only thumbnails are made without one.
  std::optional<fs::path> original;
  // Set only for library items.
  std::optional<fs::path> item_dir;
  // The item id, or "local" for the viewer's image.
  std::string file_id;
  // Names the cache subfolder: one per library root, or one per viewer image.
  std::string cache_key;
};

// Opens and checks the original here on the pool and hands the shell the
// descriptor: a name swapped for a pipe after the check could otherwise block
// the thread that streams it (the shell's main loop). Only regular files are
// served.
MediaResponse serve_streamed(const fs::path& original, std::string_view mime_type) {
  // Zeroed so that a mode of 0 after a failed open tells the open itself failed.
  struct stat st {};
  auto fd = open_regular_file(original, &st);
  if (!fd) {
    // The mode is known only when the open itself worked.
    if (st.st_mode == 0) return media_text_response(500, fd.error().display());
    // A directory answers EISDIR; any other non-regular file answers EINVAL.
    return media_text_response(500, errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL).display());
  }
  return media_streamed_file_response(mime_type, std::move(*fd), kCacheRevalidate);
}

MediaResponse produce(MediaHost& app, MediaKind kind, const MediaTarget& target) {
  // Every kind except thumbnails needs an original; this is checked before any dereference below.
  if (kind != MediaKind::Thumb && !target.original) return media_text_response(404, "no original file");
  switch (kind) {
    case MediaKind::Thumb: {
      auto r = load_item_thumbnail(target.original, target.item_dir, target.file_id,
                                   app.cache_dir() / "thumbs" / target.cache_key);
      if (!r) return media_text_response(500, r.error().display());
      // No thumbnail is answered with 204 and no-store, so the absence is not cached.
      if (!*r) return media_no_store_response();
      return media_file_response((*r)->mime_type, std::move((*r)->bytes), kCacheFiveMinutes);
    }
    case MediaKind::Full:
      return serve_streamed(*target.original, mime_type_for_path(*target.original));
    case MediaKind::Preview: {
      auto r = cached_preview(*target.original, target.file_id, app.cache_dir() / "previews-v1" / target.cache_key);
      // A preview is an optional nicety: any failure means "show the original".
      if (!r || !*r) return media_no_store_response();
      return media_file_response((*r)->mime_type, std::move((*r)->bytes), kCacheFiveMinutes);
    }
    case MediaKind::Raster: {
      auto r = convert_raster_image(*target.original);
      if (!r) return media_text_response(415, r.error().display());
      // A conversion may leave a file to stream, or bytes already in memory.
      if (r->file) return serve_streamed(*r->file, r->mime_type);
      return media_file_response(r->mime_type, std::move(r->bytes), kCacheRevalidate);
    }
    case MediaKind::Model: {
      auto r = app.model_preview(*target.original, app.cache_dir() / "models");
      if (!r) return media_text_response(415, r.error().display());
      return media_file_response(kOctetStream, std::move(*r), kCacheRevalidate);
    }
  }
  return media_text_response(404, "unknown media kind");
}

}  // namespace

// Switches on the length first, so each name is compared only with names of that length.
std::optional<MediaKind> media_kind_from_name(std::string_view name) {
  switch (name.size()) {
    case 4:
      if (name == "full") return MediaKind::Full;
      break;
    case 5:
      if (name == "thumb") return MediaKind::Thumb;
      if (name == "model") return MediaKind::Model;
      break;
    case 6:
      if (name == "raster") return MediaKind::Raster;
      break;
    case 7:
      if (name == "preview") return MediaKind::Preview;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::string_view media_kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Thumb: return "thumb";
    case MediaKind::Full: return "full";
    case MediaKind::Preview: return "preview";
    case MediaKind::Raster: return "raster";
    case MediaKind::Model: return "model";
  }
  return "";
}

// An SVG body also gets the sandboxing Content-Security-Policy header.
MediaResponse media_file_response(std::string_view mime_type, std::string bytes, std::string_view cache_control) {
  MediaResponse r;
  r.status = 200;
  r.content_type = std::string(mime_type);
  r.headers.emplace_back(kContentType, mime_type);
  r.headers.emplace_back(kCacheControl, cache_control);
  r.headers.emplace_back(kAllowOrigin, "*");
  if (mime_type == kSvgMime) r.headers.emplace_back("Content-Security-Policy", kSvgSandboxPolicy);
  r.body = std::move(bytes);
  return r;
}

// The body stays empty; the content comes from the descriptor.
MediaResponse media_streamed_file_response(std::string_view mime_type, UniqueFd file, std::string_view cache_control) {
  MediaResponse r = media_file_response(mime_type, {}, cache_control);
  r.file = std::move(file);
  return r;
}

MediaResponse media_no_store_response() {
  MediaResponse r;
  r.status = 204;
  r.headers.emplace_back(kCacheControl, "no-store");
  r.headers.emplace_back(kAllowOrigin, "*");
  return r;
}

MediaResponse media_text_response(int status, std::string_view message) {
  MediaResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back(kContentType, r.content_type);
  r.headers.emplace_back(kCacheControl, "no-store");
  r.headers.emplace_back(kAllowOrigin, "*");
  r.body = std::string(message);
  return r;
}

MediaRequest media_request_from_uri(std::string_view uri, std::string window) {
  MediaRequest out;
  out.window = std::move(window);
  if (const auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  if (const auto q = uri.find('?'); q != std::string_view::npos) {
    out.query = std::string(uri.substr(q + 1));
    uri = uri.substr(0, q);
  }
  if (const auto colon = uri.find(':'); colon != std::string_view::npos) uri = uri.substr(colon + 1);
  if (uri.starts_with("//")) {
    const auto slash = uri.find('/', 2);
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  out.path = std::string(uri);
  return out;
}

// Pairs are split on '&' and empty ones skipped. The key is compared after decoding, and the first
// "library" wins. A key with no '=' yields an empty string rather than none.
std::optional<std::string> expected_library_from_query(std::string_view query) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (form_decode(key) == "library") return form_decode(value);
  }
  return std::nullopt;
}

void route_local_media(std::shared_ptr<MediaHost> app, const MediaRequest& request, MediaResponder responder) {
  // An empty path becomes "/", so it fails the slash test below with 400.
  std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  while (path.starts_with('/')) path.remove_prefix(1);
  const auto slash = path.find('/');
  // "/thumb/abc" gives kind "thumb" and id "abc"; "thumb" or "thumb/" answers 400.
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    responder(media_text_response(400, "bad item id"));
    return;
  }
  const std::string_view kind_name = path.substr(0, slash);
  const std::string_view id = path.substr(slash + 1);
  // The id is checked before the kind, so a bad id answers 400 even when the kind is unknown too.
  for (char c : id) {
    if (!is_id_char(c)) {
      responder(media_text_response(400, "bad item id"));
      return;
    }
  }
  const auto kind = media_kind_from_name(kind_name);
  if (!kind) {
    responder(media_text_response(404, "unknown media kind"));
    return;
  }
  auto expected_library = expected_library_from_query(request.query);
  // Viewer mode applies only to the main window and only when no library was named; a request that
  // names a library is served from the library.
  const bool local_viewer = request.window == "main" && !expected_library && app->viewer_mode();
  // The pool is chosen before `app` is moved into the job.
  platform::ThreadPool& pool = app->pool(*kind);
  auto job = std::make_shared<MediaJob>(MediaJob{std::move(app), std::move(responder), std::string(id),
                                                 std::move(expected_library), *kind, local_viewer});
  // The job stays outside the pool's queue so that a refused one can still answer.
  if (!pool.submit([job] { run_media_job(std::move(*job)); })) {
    job->responder(media_text_response(503, "media workers are stopping"));
  }
}

// An exception is answered as 500 with its message, so the responder is still called.
void run_media_job(MediaJob job) {
  MediaResponse response;
  try {
    response = serve_local_media(*job.app, job.id, job.expected_library, job.kind, job.local_viewer);
  } catch (const std::exception& e) {
    response = media_text_response(500, e.what());
  }
  job.responder(std::move(response));
}

MediaResponse serve_local_media(MediaHost& app, std::string_view id, const std::optional<std::string>& expected_library,
                                MediaKind kind, bool local_viewer) {
  MediaTarget target;
  if (local_viewer) {
    // A model request is refused in viewer mode.
    if (!app.viewer_has_image()) return media_text_response(404, "no local image");
    if (kind == MediaKind::Model) return media_text_response(404, "not a local image request");
    auto image = app.viewer_image(id);
    if (!image) return media_text_response(404, "no local image");
    target.cache_key = library::viewer_media_folder_name(image->native());
    target.original = std::move(*image);
    target.file_id = "local";
  } else {
    // The lock covers the lookup and the copying of paths into `target`. It ends with this block,
    // so produce works on copies without the lock.
    std::shared_lock lock(app.library().lock);
    const auto& state = app.library().state;
    if (!state) return media_text_response(404, "no library opened");
    // A request made for another library is refused once a different library is open.
    if (expected_library && !same_path(*expected_library, state->root))
      return media_text_response(404, "library switched");
    const auto it = state->itemIndex.find(std::string(id));
    // The index entry is also checked against the item count before use.
    if (it == state->itemIndex.end() || it->second >= state->items.size())
      return media_text_response(404, "item not found");
    const library::ItemRecord& item = *state->items[it->second];
    if (item.filePath) target.original = fs::path(*item.filePath);
    target.item_dir = fs::path(item.infoDir);
    target.file_id = std::string(id);
    // The cache key comes from the library root, so caches of different libraries stay apart.
    target.cache_key = library::library_media_folder_name(state->root);
  }
  return produce(app, kind, target);
}

}  // namespace kavix::media
