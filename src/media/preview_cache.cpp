/*
 * Serves scaled previews of large pictures from a disk cache and builds and stores them on a miss.
 * cached_preview stamps the original and tries the stored "<file_id>.preview" file. Only when that
 * file is missing or stale does it decode a scaled copy, encode it and write it back behind the
 * stamp. A shared counter gives each store its own temporary name, and every 64th store runs
 * prune_preview_cache to delete the oldest preview files until the folder is within budget. A
 * failure to cache never fails the preview itself.
 */
#include "media/preview_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "media/cache_files.hpp"

namespace kavix::media {

namespace {

namespace fs = std::filesystem;

// Shared by all threads. The first store (n = 0) also prunes, as do n = 64, 128 and so on.
std::atomic<uint64_t> g_store_counter{0};

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

std::optional<std::string_view> preview_body_mime(std::string_view body) {
  if (body.starts_with(kPngSignature)) return "image/png";
  if (body.size() >= 3 && body.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  return std::nullopt;
}

// The stored preview when its stamp matches and its body is a whole picture.
std::optional<EncodedImage> read_stored_preview(const fs::path& file, uint64_t stamp) {
  auto body = read_stamped_cache_file(file, stamp, kPreviewBodyLimit);
  if (!body) return std::nullopt;
  auto mime = preview_body_mime(*body);
  // A body of any other kind counts as a miss, so the preview is rebuilt rather than served.
  if (!mime) return std::nullopt;
  return EncodedImage{std::move(*body), std::string(*mime), std::nullopt};
}

Result<EncodedImage> encode_preview(const DecodedImage& image) {
  if (!platform::has_alpha(image.type)) return encode_preview_jpeg(convert_pixels(image, PixelType::Rgb8));
  DecodedImage rgba = convert_pixels(image, PixelType::Rgba8);
  bool translucent = false;
  // Alpha is every fourth byte, starting at index 3. One value below 255 is enough to keep PNG;
  // otherwise JPEG drops the channel.
  for (size_t i = 3; i < rgba.pixels.size(); i += 4) {
    if (rgba.pixels[i] != 255) {
      translucent = true;
      break;
    }
  }
  if (translucent) return encode_png_image(rgba);
  return encode_preview_jpeg(convert_pixels(rgba, PixelType::Rgb8));
}

}  // namespace

Result<uint64_t> preview_source_stamp(const fs::path& original) { return source_stamp(original); }

Result<std::optional<EncodedImage>> cached_preview(const fs::path& original, std::string_view file_id,
                                                   const fs::path& cache_dir) {
  const uint64_t stamp = KAVIX_TRY(source_stamp(original));
  const fs::path file = cache_dir / (std::string(file_id) + ".preview");
  if (auto stored = read_stored_preview(file, stamp)) return std::move(*stored);

  auto decoded = KAVIX_TRY(decode_scaled_image(original, kPreviewSide, CompositeScale::OnlyIfLarger));
  if (!decoded) return std::optional<EncodedImage>();
  auto encoded = KAVIX_TRY(encode_preview(*decoded));
  // Too large to store: the preview is still returned, but it is rebuilt on every call.
  if (encoded.bytes.size() > kPreviewBodyLimit) return encoded;

  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  // A folder that cannot be made only skips caching; the preview is still returned.
  if (!ec) {
    const uint64_t n = g_store_counter.fetch_add(1);
    // The counter value makes the temporary name distinct per store. The prune result is dropped,
    // so a failed trim never fails the preview.
    if (store_cache_file(cache_dir / cache_temp_name(file_id, n), file, {stamp_bytes(stamp), encoded.bytes}) &&
        n % kPreviewPruneInterval == 0)
      (void)prune_preview_cache(cache_dir);
  }
  return encoded;
}

Result<void> prune_preview_cache(const fs::path& cache_dir) {
  struct Entry {
    fs::path path;
    uint64_t size;
    fs::file_time_type modified;
  };
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return std::unexpected(cannot_read(system_error(ec), cache_dir));
  std::vector<Entry> entries;
  uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".preview") continue;
    std::error_code size_ec, time_ec;
    const uintmax_t size = it->file_size(size_ec);
    const auto modified = it->last_write_time(time_ec);
    // Files whose size or time cannot be read are neither counted nor deleted.
    if (size_ec || time_ec) continue;
    entries.push_back({it->path(), static_cast<uint64_t>(size), modified});
    // Saturates instead of wrapping.
    total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
  }
  // A listing cut short by an error deletes nothing.
  if (ec) return std::unexpected(cannot_read(system_error(ec), cache_dir));
  if (total <= kPreviewCacheBudget) return {};
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  for (const Entry& e : entries) {
    if (total <= kPreviewCacheBudget) break;
    // A failed unlink leaves the total unchanged, so the loop moves on to the next-oldest file and
    // may end still over budget.
    if (::unlink(e.path.c_str()) == 0) total = e.size > total ? 0 : total - e.size;
  }
  return {};
}

}  // namespace kavix::media
