/*
 * Maps file extensions to MIME types through a compile-time table sorted by lower-case extension.
 * A lookup lowers the ASCII letters of the key and then binary-searches the table.
 * mime_type_for_path takes the text after the last dot of the file name. It falls back to
 * kOctetStream when there is no dot, when the only dot is the first character, when the extension
 * is not valid UTF-8, and when the extension is unknown.
 */
#include "media/mime_types.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace kavix::media {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension (lower case) for binary search.
constexpr auto kTable = std::to_array<Entry>({
    {"3dm", "model/vnd.3dm"},
    {"3ds", "image/x-3ds"},
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"ai", "application/postscript"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"cur", "image/x-icon"},
    {"dae", "model/vnd.collada+xml"},
    {"dds", "image/vnd-ms.dds"},
    {"dng", "image/x-adobe-dng"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"exr", "image/x-exr"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"gz", "application/gzip"},
    {"hdp", "image/vnd.ms-photo"},
    {"hdr", "image/vnd.radiance"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jfif", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jxl", "image/jxl"},
    {"jxr", "image/jxr"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "application/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mtl", "model/mtl"},
    {"obj", "model/obj"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pam", "image/x-portable-arbitrarymap"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pgm", "image/x-portable-graymap"},
    {"ply", "model/ply"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"psb", "image/vnd.adobe.photoshop"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"stl", "model/stl"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tga", "image/x-tga"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttc", "font/collection"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"wdp", "image/vnd.ms-photo"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
});

// Strict less-than between neighbours proves both the order and that no extension appears twice.
// The static_assert then fails the build if either breaks, since lower_bound relies on that order.
constexpr bool table_sorted() {
  for (size_t i = 1; i < kTable.size(); ++i)
    if (!(kTable[i - 1].first < kTable[i].first)) return false;
  return true;
}
static_assert(table_sorted(), "the MIME table must stay sorted and free of duplicates");

// Every table key is shorter than this; the longest, "webmanifest", has 11 letters. Longer inputs
// therefore cannot match, and they are refused before anything is copied into the fixed buffer.
constexpr size_t kLongestExtension = 16;

}  // namespace

std::optional<std::string_view> mime_type_for_extension(std::string_view extension) {
  // The size test bounds the copy into buf. The empty case covers a name that ends in a dot, such
  // as "photo.".
  if (extension.empty() || extension.size() > kLongestExtension) return std::nullopt;
  char buf[kLongestExtension];
  for (size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    // Only A to Z are lowered. Every key is ASCII lower case, so any other byte that differs from
    // the keys makes the lookup fail.
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(buf, extension.size());
  // lower_bound finds the first entry not less than key, and the equality check decides. Example:
  // "JPG" becomes "jpg", lands on that entry and gives image/jpeg, while "jp" lands on "jpe" and
  // fails the check.
  const auto it = std::lower_bound(kTable.begin(), kTable.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.first < k; });
  if (it == kTable.end() || it->first != key) return std::nullopt;
  return it->second;
}

std::string_view mime_type_for_path(const std::filesystem::path& path) {
  // Only the last path component is examined, so dots in folder names do not count; for "a.tar.gz"
  // the extension is "gz".
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A name that only begins with a dot (".hidden") has no extension.
  if (dot == std::string::npos || dot == 0) return kOctetStream;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(ext)) return kOctetStream;
  return mime_type_for_extension(ext).value_or(kOctetStream);
}

}  // namespace kavix::media
