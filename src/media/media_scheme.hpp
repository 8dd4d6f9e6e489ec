#pragma once

// The media URI scheme: "/<kind>/<id>[?library=<root>]" answered with a
// thumbnail, a scaled preview, the original file, a conversion the web view
// can show, or a preview mesh. Requests are checked on the shell's thread and
// served on the pool of their kind, so slow kinds never hold up thumbnails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "library/index_jobs.hpp"
#include "platform/pools.hpp"

namespace kavix::media {

enum class MediaKind { Thumb, Full, Preview, Raster, Model };

// Exact names only ("thumb", "full", "preview", "raster", "model").
std::optional<MediaKind> media_kind_from_name(std::string_view name);
std::string_view media_kind_name(MediaKind kind);

struct MediaResponse {
  int status = 200;
  std::string content_type;
  // Every header in order, Content-Type (when there is a body) included.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When open, the answer's body is this regular file, already opened and
  // checked on the pool; the shell streams it and never opens a path again.
  UniqueFd file;
};

inline constexpr std::string_view kSvgMime = "image/svg+xml";
// An SVG opened on its own must not run script or load anything.
inline constexpr std::string_view kSvgSandboxPolicy =
    "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:";
inline constexpr std::string_view kCacheFiveMinutes = "private, max-age=300";
inline constexpr std::string_view kCacheRevalidate = "no-cache";

// 200 with the bytes.
MediaResponse media_file_response(std::string_view mime_type, std::string bytes, std::string_view cache_control);
// 200 with an opened regular file that the shell streams with its length.
MediaResponse media_streamed_file_response(std::string_view mime_type, UniqueFd file, std::string_view cache_control);
// 204, nothing to show.
MediaResponse media_no_store_response();
// An error status with its message as plain text.
MediaResponse media_text_response(int status, std::string_view message);

// What the scheme needs of the running program.
class MediaHost {
 public:
  virtual ~MediaHost() = default;
  virtual library::LibrarySlot& library() = 0;
  virtual const std::filesystem::path& cache_dir() const = 0;
  // The pool that serves the kind ("full" and "raster" share one).
  virtual platform::ThreadPool& pool(MediaKind kind) = 0;
  // The program runs as the local image viewer (whether its image could be
  // opened or not).
  virtual bool viewer_mode() const = 0;
  // In viewer mode: the image it was started on could be opened.
  virtual bool viewer_has_image() const = 0;
  // The viewer image that the id names; any failure is an error.
  virtual Result<std::filesystem::path> viewer_image(std::string_view id) = 0;
  // The preview mesh bytes of a model file, caching in `models_dir`.
  virtual Result<std::string> model_preview(const std::filesystem::path& original,
                                            const std::filesystem::path& models_dir) = 0;
};

using MediaResponder = std::move_only_function<void(MediaResponse)>;

struct MediaRequest {
  // As it stands in the URI, not percent-decoded.
  std::string path;
  // The raw query without "?", empty when none.
  std::string query;
  // Label of the requesting web view.
  std::string window;
};

// Splits "scheme://host/path?query#fragment" into the raw path and query.
MediaRequest media_request_from_uri(std::string_view uri, std::string window);

// The value of the first "library" pair of a form-encoded query, decoded;
// none when there is no such key.
std::optional<std::string> expected_library_from_query(std::string_view query);

struct MediaJob {
  std::shared_ptr<MediaHost> app;
  MediaResponder responder;
  std::string id;
  std::optional<std::string> expected_library;
  MediaKind kind = MediaKind::Thumb;
  bool local_viewer = false;
};

// Answers a malformed request at once, otherwise queues one job on the kind's
// pool. Never touches files.
void route_local_media(std::shared_ptr<MediaHost> app, const MediaRequest& request, MediaResponder responder);

// The pool task: serves the job and answers exactly once.
void run_media_job(MediaJob job);

// The answer to one request; never fails. The library lock is held only while
// the id is looked up.
MediaResponse serve_local_media(MediaHost& app, std::string_view id, const std::optional<std::string>& expected_library,
                                MediaKind kind, bool local_viewer);

}  // namespace kavix::media
