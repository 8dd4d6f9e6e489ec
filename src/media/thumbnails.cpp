#include "media/thumbnails.hpp"

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <system_error>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "media/cache_files.hpp"
#include "media/mime_types.hpp"

namespace kavix::media {

namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> g_store_counter{0};

constexpr std::string_view kSuffix = "_thumbnail";
// A stored thumbnail is a small picture; anything larger is not read whole.
constexpr std::uint64_t kMaxStoredThumbnailBytes = std::uint64_t{64} << 20;

bool ends_with_thumbnail_suffix(std::string_view stem) {
  if (stem.size() < kSuffix.size()) return false;
  const auto tail = stem.substr(stem.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

// The library's own thumbnail: "<stem of the original>_thumbnail.png" first,
// else the first regular file in listing order whose stem ends "_thumbnail".
Result<std::optional<fs::path>> find_stored_thumbnail(const std::optional<fs::path>& original, const fs::path& dir) {
  if (original) {
    const std::string stem = original->stem().native();
    if (is_valid_utf8(stem)) {
      fs::path candidate = dir / (stem + "_thumbnail.png");
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(cannot_read(system_error(ec), dir));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const bool regular = it->is_regular_file(type_ec);
    if (type_ec) return std::unexpected(cannot_read(system_error(type_ec), it->path()));
    if (!regular) continue;
    const std::string stem = it->path().stem().native();
    if (is_valid_utf8(stem) && ends_with_thumbnail_suffix(stem)) return it->path();
  }
  if (ec) return std::unexpected(cannot_read(system_error(ec), dir));
  return std::optional<fs::path>();
}

bool mtime_of(const fs::path& path, struct timespec& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = st.st_mtim;
  return true;
}

bool not_earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

}  // namespace

std::string_view thumbnail_mime_type(std::string_view b) {
  auto starts = [&](std::string_view prefix, size_t at = 0) {
    return b.size() >= at + prefix.size() && b.substr(at, prefix.size()) == prefix;
  };
  if (starts("\x89PNG")) return "image/png";
  if (b.size() < 2) return kOctetStream;
  if (starts("\xFF\xD8")) return "image/jpeg";
  if (b.size() >= 12 && starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("GIF8")) return "image/gif";
  if (starts("BM")) return "image/bmp";
  return kOctetStream;
}

Result<std::optional<EncodedImage>> load_item_thumbnail(const std::optional<fs::path>& original,
                                                        const std::optional<fs::path>& item_dir,
                                                        std::string_view file_id, const fs::path& cache_dir) {
  if (item_dir) {
    auto stored = find_stored_thumbnail(original, *item_dir);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) {
      auto bytes = read_regular_file(**stored, kMaxStoredThumbnailBytes);
      if (!bytes) return std::unexpected(cannot_read(std::move(bytes.error()), **stored));
      std::string mime(thumbnail_mime_type(*bytes));
      return EncodedImage{std::move(*bytes), std::move(mime), std::nullopt};
    }
  }
  if (!original) return std::optional<EncodedImage>();

  const fs::path cached = cache_dir / (std::string(file_id) + ".jpg");
  struct timespec cached_time {}, original_time {};
  if (mtime_of(cached, cached_time) && mtime_of(*original, original_time) && not_earlier(cached_time, original_time)) {
    if (auto bytes = read_regular_file(cached, kMaxStoredThumbnailBytes)) return EncodedImage{std::move(*bytes), "image/jpeg", std::nullopt};
  }

  auto decoded = decode_scaled_image(*original, kThumbnailSide, CompositeScale::Fit);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (!*decoded) return std::optional<EncodedImage>();
  auto jpeg = encode_preview_jpeg(**decoded);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));

  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (!ec) {
    const uint64_t n = g_store_counter.fetch_add(1);
    store_cache_file(cache_dir / cache_temp_name(file_id, n), cached, {jpeg->bytes});
  }
  jpeg->mime_type = "image/jpeg";
  return std::move(*jpeg);
}

}  // namespace kavix::media
