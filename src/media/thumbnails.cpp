#include "media/thumbnails.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <string>
#include <system_error>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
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

bool ends_with_thumbnail_suffix(std::string_view stem) { return ascii_iends_with(stem, kSuffix); }

// The library's own thumbnail: "<stem of the original>_thumbnail.png" first,
// else the first regular file in listing order whose stem ends "_thumbnail".
Result<std::optional<fs::path>> find_stored_thumbnail(const std::optional<fs::path>& original,
                                                      const fs::path& dir) {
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

// The stored thumbnail's bytes; nothing when it is over the cap (a picture
// that size is no thumbnail: one is made from the original instead).
Result<std::optional<std::string>> read_stored_thumbnail(const fs::path& path) {
  struct stat st {};
  auto fd =
      KAVIX_TRY_WITH(open_regular_file(path, &st), [&](Error e) { return cannot_read(std::move(e), path); });
  const Error too_large = file_too_large(kMaxStoredThumbnailBytes);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStoredThumbnailBytes) return std::optional<std::string>();
  std::string bytes;
  auto len = read_opened_file(fd.get(), bytes, kMaxStoredThumbnailBytes);
  if (!len && len.error() == too_large) return std::optional<std::string>();  // it grew while being read
  if (!len) return std::unexpected(cannot_read(std::move(len).error(), path));
  bytes.resize(*len);
  return bytes;
}

// The cached thumbnail is keyed to the original's stamp (path, modification
// time, size), kept in an attribute of the file so that the file itself stays
// a plain JPEG: an original replaced by an older copy gets a new picture. A
// file without the attribute (from an earlier version, or on a file system
// without user attributes) is used while it is not older than the original.
constexpr const char* kStampAttribute = "user.kavix.source-stamp";

std::optional<std::string> read_cached_thumbnail(const fs::path& cached, const fs::path& original,
                                                 std::optional<std::uint64_t> stamp) {
  struct stat st {};
  auto fd = open_regular_file(cached, &st);
  if (!fd) return std::nullopt;
  char recorded[8];
  const ssize_t n = ::fgetxattr(fd->get(), kStampAttribute, recorded, sizeof recorded);
  if (n >= 0) {
    if (!stamp || std::string_view(recorded, static_cast<std::size_t>(n)) != stamp_bytes(*stamp))
      return std::nullopt;
  } else {
    struct stat orig {};
    if (::stat(original.c_str(), &orig) != 0) return std::nullopt;
    const auto& a = st.st_mtim;
    const auto& b = orig.st_mtim;
    if (a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec)) return std::nullopt;
  }
  std::string bytes;
  auto len = read_opened_file(fd->get(), bytes, kMaxStoredThumbnailBytes);
  if (!len) return std::nullopt;
  bytes.resize(*len);
  return bytes;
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
    const auto stored = KAVIX_TRY(find_stored_thumbnail(original, *item_dir));
    if (stored) {
      if (auto bytes = KAVIX_TRY(read_stored_thumbnail(*stored))) {
        std::string mime(thumbnail_mime_type(*bytes));
        return EncodedImage{std::move(*bytes), std::move(mime), std::nullopt};
      }
    }
  }
  if (!original) return std::optional<EncodedImage>();

  const fs::path cached = cache_dir / (std::string(file_id) + ".jpg");
  const auto stamp = source_stamp(*original);
  if (auto bytes = read_cached_thumbnail(cached, *original, stamp ? std::optional(*stamp) : std::nullopt))
    return EncodedImage{std::move(*bytes), "image/jpeg", std::nullopt};

  auto decoded = KAVIX_TRY(decode_scaled_image(*original, kThumbnailSide, CompositeScale::Fit));
  if (!decoded) return std::optional<EncodedImage>();
  auto jpeg = KAVIX_TRY(encode_preview_jpeg(*decoded));

  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (!ec && stamp) {
    const uint64_t n = g_store_counter.fetch_add(1);
    store_cache_file(cache_dir / cache_temp_name(file_id, n), cached, {jpeg.bytes},
                     CacheAttribute{kStampAttribute, stamp_bytes(*stamp)});
  }
  jpeg.mime_type = "image/jpeg";
  return jpeg;
}

}  // namespace kavix::media
