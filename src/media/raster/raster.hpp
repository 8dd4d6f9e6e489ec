#pragma once

// Image files turned into pictures under fixed memory and size limits:
// thumbnails and scaled previews (decode_scaled_image), bodies for the web
// view (convert_raster_image), header-only sizes (read_image_dimensions) and
// the encoders the media caches use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::media {

using platform::CompositeScale;
using platform::DecodedImage;
using platform::DecodeLimits;
using platform::ImageSize;
using platform::Orientation;
using platform::PixelType;
using platform::check_image_dimensions;
using platform::convert_pixels;

// Encoded bytes with their MIME type ("image/png", "image/jpeg", ...).
struct EncodedImage {
  std::string bytes;
  std::string mime_type;
  // Set when the original is already what the web view shows: its bytes are
  // streamed from here (and `bytes` stays empty), so no answer holds a whole
  // large file in memory.
  std::optional<std::filesystem::path> file;
};

// The picture fitted into a square of `side` (Fit or OnlyIfLarger), nothing
// when the file cannot be previewed (unknown format, over the limits, already
// fitting with OnlyIfLarger, any GIF with OnlyIfLarger), or an error.
Result<std::optional<DecodedImage>> decode_scaled_image(const std::filesystem::path& path, std::uint32_t side,
                                                        CompositeScale scale, const DecodeLimits& limits = {});

// Formats the web view shows pass through byte for byte; others are decoded
// whole and re-encoded as PNG.
Result<EncodedImage> convert_raster_image(const std::filesystem::path& path, const DecodeLimits& limits = {});

// (width, height) as the picture is shown, reading only headers.
Result<ImageSize> read_image_dimensions(const std::filesystem::path& path);

// PNG with default compression and adaptive filtering, in the picture's own
// pixel type (float pictures are converted to 16 bits first).
Result<EncodedImage> encode_png_image(const DecodedImage& image);

// JPEG at quality 82 of the colour channels; alpha is dropped, not composited.
Result<EncodedImage> encode_preview_jpeg(const DecodedImage& image);

// The full-size TIFF from the system imaging component.
Result<DecodedImage> wic_decode_tiff(const std::filesystem::path& path, const DecodeLimits& limits = {});

// 32-bit float RGB(A) in linear light to 8-bit sRGB(A); other pictures unchanged.
DecodedImage float_image_to_srgb8(DecodedImage image);
void linear_rgb32f_to_srgb8(const float* in, std::uint8_t* out, std::size_t pixel_count);
void linear_rgba32f_to_srgba8(const float* in, std::uint8_t* out, std::size_t pixel_count);

// The hint used in "系统无法解码 {}" for extensions that go to the system codecs.
std::optional<std::string_view> system_codec_hint(std::string_view lower_extension);

// The EXIF orientation of a JPEG, searched in its first 1 MiB.
std::optional<Orientation> read_jpeg_orientation(const std::filesystem::path& path);

}  // namespace kavix::media
