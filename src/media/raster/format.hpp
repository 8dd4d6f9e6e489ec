#pragma once

// Which image format a file holds: from its first bytes, else from its extension.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavix::media {

enum class ImageFormat : std::uint8_t {
  Png,
  Jpeg,
  Gif,
  WebP,
  Bmp,
  Avif,
  Tiff,
  Pnm,
  Tga,
  Dds,
  Ico,
  Hdr,
  OpenExr,
  Farbfeld,
  Qoi,  // recognised, not decoded
  Pcx,  // recognised, not decoded
};

// Enough leading bytes for every signature below.
inline constexpr std::size_t kSniffBytes = 32;

std::optional<ImageFormat> format_from_content(std::span<const std::uint8_t> head);
std::optional<ImageFormat> format_from_extension(std::string_view lower_extension);

// The part of the file name after its last dot, lower-cased in ASCII; empty
// when there is none (a name whose only dot leads has none) or it is not
// valid UTF-8.
std::string lower_extension(const std::filesystem::path& path);

// "image/png" ... for the formats the web view shows as they are.
std::optional<std::string_view> native_mime_type(ImageFormat format);

}  // namespace kavix::media
