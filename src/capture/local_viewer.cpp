/*
 * Turns one local image path into a viewable image, lists the other supported images beside it,
 * and describes an image the way a library item is described. resolve_viewer_path canonicalizes
 * the image once. list_viewer_folder reads names with readdir and passes them one at a time to
 * list_viewer_entries, which filters them and orders them with natural_sort_key and natural_less.
 * viewer_media_ids numbers that listing, and check_viewer_image maps an id back to a listed path
 * and confirms it is still the same regular file. read_local_image_info and local_image_detail
 * build item metadata from statx and the image's dimensions.
 */
#include "capture/local_viewer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <numeric>
#include <system_error>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/file_error.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "media/raster/raster.hpp"

namespace kavix::capture {

namespace {

// Entries are compared without the leading dot and with ASCII case ignored. Adding one here widens
// both which image the viewer accepts and which neighbours its folder listing shows.
constexpr std::string_view kImageExtensions[] = {
    "png", "apng", "jpg", "jpeg", "jfif", "gif", "webp", "bmp", "avif", "heic", "heif",
    "tiff", "tif", "ico", "tga", "dds", "hdr", "exr", "psd", "psb", "ff", "farbfeld",
    "pbm", "pgm", "ppm", "pam", "pnm", "svg", "jxr", "wdp", "hdp", "dng",
};

// Every identity check in this file goes through same_path on the paths' string forms.
bool same(const std::filesystem::path& a, const std::filesystem::path& b) { return same_path(a.string(), b.string()); }

// Full Unicode lower-casing of one text run.
std::string unicode_lower(std::string_view text) {
  std::string out;
  // U8_NEXT reports an ill-formed sequence as a negative code point, which is lowered as U+FFFD.
  // The byte count it advanced is then dropped from the front of the text.
  const std::string valid = to_display_utf8(text);
  std::string_view rest = valid;
  while (!rest.empty()) {
    UChar32 cp = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(rest.data()), i, static_cast<int32_t>(rest.size()), cp);
    append_utf8(out, static_cast<char32_t>(u_tolower(cp < 0 ? 0xFFFD : cp)));
    rest.remove_prefix(static_cast<size_t>(i));
  }
  return out;
}

// Times before the epoch become 0. Otherwise the result is seconds times 1000 plus whole
// milliseconds, so 12 s and 345678901 ns give 12345.
int64_t millis_of(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  return t.tv_sec * 1000 + t.tv_nsec / 1'000'000;
}

Error with_system_cause(std::string message, const std::error_code& ec) {
  return system_error(ec).context(std::move(message));
}

}  // namespace

// The extension includes its dot, so a bare "." or no extension (size under 2) is refused. "a.JPG"
// gives "JPG", which matches "jpg"; an extension that is not valid UTF-8 is refused before any
// comparison.
bool is_supported_local_image(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2) return false;
  const std::string_view bare = std::string_view(ext).substr(1);
  if (!is_valid_utf8(bare)) return false;
  return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                     [&](std::string_view known) { return ascii_iequals(bare, known); });
}

// The parent folder is canonicalized first, and then the folder joined with the file name. A name
// that is a link resolving into another folder fails the parent check. The extension is tested
// again on the canonical path, because a link can point to a file with an unsupported extension. A
// bare file name means the current folder.
Result<std::filesystem::path> resolve_viewer_path(const std::filesystem::path& path) {
  if (!is_supported_local_image(path)) return fail("请选择受支持的本机图片");
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  const auto folder = std::filesystem::canonical(parent, ec);
  if (ec) return std::unexpected(with_system_cause("找不到本机图片所在的文件夹", ec));
  if (!path.has_filename()) return fail("图片没有有效名称");
  const auto image = std::filesystem::canonical(folder / path.filename(), ec);
  if (ec) return std::unexpected(with_system_cause("找不到要查看的本机图片", ec));
  if (!same(image.parent_path(), folder) || !std::filesystem::is_regular_file(image, ec) ||
      !is_supported_local_image(image)) {
    return fail("请选择受支持的本机图片文件");
  }
  return image;
}

// The name is cut into maximal runs of digits and of non-digits. Digit runs lose their leading
// zeros, and an all-zero run becomes empty. "IMG_007b" gives the text "img_", the number "7" and
// the text "b".
NaturalKey natural_sort_key(std::string_view name) {
  NaturalKey key;
  size_t i = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < name.size()) {
    const bool number = digit(name[i]);
    size_t j = i;
    while (j < name.size() && digit(name[j]) == number) ++j;
    std::string_view run = name.substr(i, j - i);
    if (number) {
      run.remove_prefix(std::min(run.find_first_not_of('0'), run.size()));
      key.push_back({true, std::string(run)});
    } else {
      key.push_back({false, unicode_lower(run)});
    }
    i = j;
  }
  return key;
}

// At the same position a number part sorts before a text part. Numbers compare by length first,
// which is numeric order because leading zeros are gone, so "9" < "10". "7" and "007" compare
// equal, and callers break that tie themselves.
bool natural_less(const NaturalKey& a, const NaturalKey& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.number != y.number) return x.number;
    if (x.number && x.text.size() != y.text.size()) return x.text.size() < y.text.size();
    if (x.text != y.text) return x.text < y.text;
  }
  return a.size() < b.size();
}

// The DIR handle is closed by the unique_ptr on every return. errno is cleared before each readdir
// so that an end (errno 0) can be told from a failed read. A successful read resets the count.
// After 64 failures in a row the folder is treated as ended, so a read that keeps failing cannot
// loop forever.
Result<std::vector<std::filesystem::path>> list_viewer_folder(const std::filesystem::path& image) {
  if (!image.has_parent_path()) return fail("图片没有有效文件夹");
  DIR* raw = ::opendir(image.parent_path().c_str());
  if (raw == nullptr) {
    return std::unexpected(with_system_cause("无法读取当前图片所在的文件夹", std::error_code(errno, std::generic_category())));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(raw, ::closedir);
  // A folder whose reads keep failing is given up after this many in a row.
  constexpr int kFailuresInARow = 64;
  int failures = 0;
  return list_viewer_entries(image, [&]() -> std::optional<Result<std::string>> {
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno == 0 || ++failures >= kFailuresInARow) return std::nullopt;
        return std::unexpected(errno_error(errno));
      }
      failures = 0;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      return std::string(name);
    }
  });
}

// The image is put in the list first, so it is included even if the folder never yields it.
// Entries equal to it are skipped so it appears once, and it is then sorted with the rest. Entries
// must have a supported extension and be regular files themselves.
std::vector<std::filesystem::path> list_viewer_entries(const std::filesystem::path& image,
                                                       const NextFolderEntry& next) {
  const std::filesystem::path folder = image.parent_path();
  std::vector<std::filesystem::path> paths{image};
  while (auto step = next()) {
    if (!*step) continue;  // unreadable: the rest of the folder still counts
    const std::filesystem::path path = folder / **step;
    if (same(path, image) || !is_supported_local_image(path)) continue;
    // The entry itself is judged: a link is not listed, whatever it points to.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    paths.push_back(path);
  }
  if (paths.size() < 2) return paths;
  struct Keyed {
    NaturalKey key;
    std::string name;
    size_t position;
  };
  std::vector<Keyed> keyed;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Sort keys and tie-breaking names both come from the display UTF-8 form of each file name.
    const std::string name = to_display_utf8(paths[i].filename().string());
    keyed.push_back({natural_sort_key(name), name, i});
  }
  std::vector<size_t> order(paths.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort is on indexes, and ties are broken by the natural key, then the name's bytes, then
  // the original position. This makes the order total: "img7.png" and "img007.png" share a key,
  // and "img007.png" comes first because '0' < '7'.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Keyed& x = keyed[a];
    const Keyed& y = keyed[b];
    if (natural_less(x.key, y.key)) return true;
    if (natural_less(y.key, x.key)) return false;
    if (x.name != y.name) return x.name < y.name;
    return x.position < y.position;
  });
  std::vector<std::filesystem::path> sorted;
  for (size_t i : order) sorted.push_back(paths[i]);
  return sorted;
}

// An id is an index into the listing, and the entry equal to the image is called "local". For a
// listing [a, image, c] the ids are "local-0", "local", "local-2".
std::vector<std::string> viewer_media_ids(const std::vector<std::filesystem::path>& listing,
                                          const std::filesystem::path& image) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < listing.size(); ++i) ids.push_back(same(listing[i], image) ? "local" : "local-" + std::to_string(i));
  return ids;
}

// Reverses viewer_media_ids. "local" names the image and "local-<n>" names listing[n]. One leading
// '+' and any leading zeros are accepted. The overflow test refuses n before n*10+9 could wrap. An
// out-of-range index, or a null listing, fails as not found.
Result<std::filesystem::path> check_viewer_image(const std::filesystem::path& image,
                                                 const std::vector<std::filesystem::path>* listing,
                                                 std::string_view id) {
  constexpr std::string_view kNotFound = "找不到本次打开的图片";
  std::filesystem::path candidate;
  if (id == "local") {
    candidate = image;
  } else if (id.size() > 6 && id.starts_with("local-")) {
    std::string_view digits = id.substr(6);
    // front() is safe here because the id is longer than the six-byte prefix.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return fail(std::string(kNotFound));
    uint64_t n = 0;
    for (char c : digits) {
      if (n > (UINT64_MAX - 9) / 10) return fail(std::string(kNotFound));
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (listing == nullptr || n >= listing->size()) return fail(std::string(kNotFound));
    candidate = (*listing)[n];
  } else {
    return fail(std::string(kNotFound));
  }
  std::error_code ec;
  // The path must still be its own canonical form and a regular file. A listed file that was
  // replaced by a link, or moved, is therefore refused rather than followed.
  const auto canonical = std::filesystem::canonical(candidate, ec);
  if (ec) return std::unexpected(with_system_cause("图片已被移动或删除", ec));
  if (!same(canonical, candidate) || !std::filesystem::is_regular_file(canonical, ec)) {
    return fail("当前图片已不在打开的文件夹中");
  }
  return candidate;
}

// Birth time is requested, but it is used only when the returned mask says the file system
// supplied it; otherwise it is 0. If the dimensions cannot be read, width and height keep their
// defaults. The extension is stored lower-cased without its dot. The modification time fills all
// four time fields.
Result<records::ItemMeta> read_local_image_info(const std::filesystem::path& path) {
  struct statx stx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return std::unexpected(errno_error(errno).context("无法读取本机图片信息"));
  }
  const int64_t modified = millis_of(stx.stx_mtime);
  const int64_t created = (stx.stx_mask & STATX_BTIME) ? millis_of(stx.stx_btime) : 0;
  records::ItemMeta meta;
  meta.id = "local";
  if (auto size = media::read_image_dimensions(path)) {
    meta.width = size->width;
    meta.height = size->height;
  }
  const std::string stem = path.stem().string();
  if (stem.empty()) return fail("图片没有有效名称");
  const std::string ext = path.extension().string();
  if (ext.size() < 2) return fail("图片没有有效扩展名");
  meta.name = to_display_utf8(stem);
  meta.ext = ascii_lowered(to_display_utf8(std::string_view(ext).substr(1)));
  meta.size = stx.stx_size;
  meta.modificationTime = modified;
  meta.lastModified = modified;
  meta.btime = created;
  meta.mtime = modified;
  return meta;
}

// The caller's id, such as "local-3", replaces the "local" set by read_local_image_info. filePath
// and infoDir both name the image file itself.
Result<library::ItemDetail> local_image_detail(const std::filesystem::path& path, std::string_view id) {
  library::ItemDetail detail;
  auto meta = read_local_image_info(path);
  if (!meta) return std::unexpected(std::move(meta.error()));
  detail.meta = std::move(*meta);
  detail.meta.id = std::string(id);
  detail.filePath = to_display_utf8(path.string());
  detail.infoDir = to_display_utf8(path.string());
  if (path.has_filename()) detail.fileName = to_display_utf8(path.filename().string());
  return detail;
}

}  // namespace kavix::capture
