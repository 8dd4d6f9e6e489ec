/*
 * Recognises image formats from leading magic bytes, falls back to a table of lower-case
 * extensions, and names the MIME types of the formats that need no conversion. format_from_content
 * checks signatures in a fixed order and returns the first match. The short ICO and PNM tests
 * therefore run only after the more specific signatures have failed.
 */
#include "media/raster/format.hpp"

#include <cstring>

#include "base/utf8.hpp"

namespace kavix::media {

namespace {

// A head shorter than at plus the magic never matches. Magics containing a NUL byte are passed
// with explicit lengths, since a string_view built from a plain literal stops at the first NUL.
bool starts(std::span<const std::uint8_t> head, std::string_view magic, std::size_t at = 0) {
  return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// ISO base media file: "ftyp" box with an AVIF brand as major or compatible brand.
bool is_avif(std::span<const std::uint8_t> head) {
  if (!starts(head, "ftyp", 4)) return false;
  // The box size is big-endian in the first four bytes. Brands are scanned from offset 8, skipping
  // the minor version at 12, up to the box's end or the head's end. With a 24-byte box, offsets 8,
  // 16 and 20 are checked.
  const std::size_t box = (std::size_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  const std::size_t end = std::min(head.size(), box);
  for (std::size_t at = 8; at + 4 <= end; at += 4) {
    if (at == 12) continue;  // minor version
    if (starts(head, "avif", at) || starts(head, "avis", at)) return true;
  }
  return false;
}

bool is_pnm(std::span<const std::uint8_t> head) {
  // A P, then a digit from 1 to 7, then whitespace or a comment sign.
  if (head.size() < 3 || head[0] != 'P') return false;
  if (head[1] < '1' || head[1] > '7') return false;
  const std::uint8_t c = head[2];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

}  // namespace

std::optional<ImageFormat> format_from_content(std::span<const std::uint8_t> head) {
  if (starts(head, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts(head, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts(head, "GIF87a") || starts(head, "GIF89a")) return ImageFormat::Gif;
  if (starts(head, "RIFF") && starts(head, "WEBP", 8)) return ImageFormat::WebP;
  if (starts(head, std::string_view("II*\0", 4)) || starts(head, std::string_view("MM\0*", 4)) ||
      starts(head, std::string_view("II+\0", 4)) || starts(head, std::string_view("MM\0+", 4)))
    return ImageFormat::Tiff;
  if (is_avif(head)) return ImageFormat::Avif;
  if (starts(head, "BM")) return ImageFormat::Bmp;
  if (starts(head, std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (starts(head, "DDS ")) return ImageFormat::Dds;
  if (starts(head, "#?RADIANCE") || starts(head, "#?RGBE")) return ImageFormat::Hdr;
  if (starts(head, "\x76\x2f\x31\x01")) return ImageFormat::OpenExr;
  if (starts(head, "farbfeld")) return ImageFormat::Farbfeld;
  if (starts(head, "qoif")) return ImageFormat::Qoi;
  if (is_pnm(head)) return ImageFormat::Pnm;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(std::string_view ext) {
  struct Entry {
    std::string_view ext;
    ImageFormat format;
  };
  static constexpr Entry kTable[] = {
      {"png", ImageFormat::Png},       {"jpg", ImageFormat::Jpeg},      {"jpeg", ImageFormat::Jpeg},
      {"jfif", ImageFormat::Jpeg},     {"jpe", ImageFormat::Jpeg},      {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP},     {"bmp", ImageFormat::Bmp},       {"avif", ImageFormat::Avif},
      {"tif", ImageFormat::Tiff},      {"tiff", ImageFormat::Tiff},     {"pbm", ImageFormat::Pnm},
      {"pgm", ImageFormat::Pnm},       {"ppm", ImageFormat::Pnm},       {"pam", ImageFormat::Pnm},
      {"pnm", ImageFormat::Pnm},       {"tga", ImageFormat::Tga},       {"dds", ImageFormat::Dds},
      {"ico", ImageFormat::Ico},       {"hdr", ImageFormat::Hdr},       {"exr", ImageFormat::OpenExr},
      {"ff", ImageFormat::Farbfeld},   {"farbfeld", ImageFormat::Farbfeld}, {"qoi", ImageFormat::Qoi},
      {"pcx", ImageFormat::Pcx},
  };
  // The comparison is exact, so the caller must pass the extension already lower-cased.
  for (const auto& e : kTable)
    if (e.ext == ext) return e.format;
  return std::nullopt;
}

std::string lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // The last dot wins: "photo.tar.png" gives "png", and "name." gives an empty string.
  const auto dot = name.rfind('.');
  // A name whose only dot leads (".obj") is a hidden file without an extension.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  // Only ASCII letters change, so multibyte UTF-8 sequences stay intact.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::optional<std::string_view> native_mime_type(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "image/png";
    case ImageFormat::Jpeg: return "image/jpeg";
    case ImageFormat::Gif: return "image/gif";
    case ImageFormat::WebP: return "image/webp";
    case ImageFormat::Bmp: return "image/bmp";
    case ImageFormat::Avif: return "image/avif";
    // Every other format, including ones format_from_content recognises, gets no MIME type.
    default: return std::nullopt;
  }
}

}  // namespace kavix::media
