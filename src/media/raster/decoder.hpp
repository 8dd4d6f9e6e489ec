#pragma once

// The platform decoders behind decode_scaled_image and convert_raster_image:
// one interface that reports size, pixel type and orientation from the
// header, takes an allocation limit, and then decodes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "media/raster/format.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::media {

using platform::DecodedImage;
using platform::ImageSize;
using platform::Orientation;
using platform::PixelType;

struct ImageHeader {
  ImageSize size;
  PixelType type = PixelType::Rgba8;
};

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  const ImageHeader& header() const { return header_; }
  std::uint64_t total_bytes() const { return platform::pixel_bytes(header_.size.width, header_.size.height, header_.type); }
  virtual std::optional<Orientation> orientation() { return std::nullopt; }
  // What the decoder may allocate beyond the output pixels.
  virtual Result<void> set_allocation_limit(std::uint64_t bytes) {
    limit_ = bytes;
    return {};
  }
  virtual Result<DecodedImage> decode() = 0;
  // Decoders that can stream rows shrink while decoding; the others decode whole first.
  virtual Result<DecodedImage> decode_to(ImageSize target);

 protected:
  ImageHeader header_;
  std::uint64_t limit_ = platform::kDecodeMemoryLimit;
};

enum class DecoderFailure { Unsupported, Limit, Damaged };

struct DecoderError {
  DecoderFailure kind;
  Error error;
};

std::expected<std::unique_ptr<ImageDecoder>, DecoderError> create_decoder(const std::filesystem::path& path,
                                                                          ImageFormat format,
                                                                          std::uint64_t memory_limit);

// Per-format factories.
using DecoderResult = std::expected<std::unique_ptr<ImageDecoder>, DecoderError>;
DecoderResult create_png_decoder(const std::filesystem::path& path, std::uint64_t memory_limit);
DecoderResult create_jpeg_decoder(const std::filesystem::path& path, std::uint64_t memory_limit);
DecoderResult create_gif_decoder(const std::filesystem::path& path, std::uint64_t memory_limit);
DecoderResult create_webp_decoder(const std::filesystem::path& path, std::uint64_t memory_limit);
DecoderResult create_avif_decoder(const std::filesystem::path& path, std::uint64_t memory_limit);
DecoderResult create_exr_decoder(const std::filesystem::path& path, std::uint64_t memory_limit);
// BMP, ICO, TGA, DDS, Radiance HDR, PNM and farbfeld: our own readers over the file's bytes.
DecoderResult create_own_decoder(const std::filesystem::path& path, ImageFormat format, std::uint64_t memory_limit);

inline std::unexpected<DecoderError> decoder_failure(DecoderFailure kind, Error error) {
  return std::unexpected(DecoderError{kind, std::move(error)});
}

// The whole file when it is no larger than `limit`, else a Limit failure.
std::expected<std::vector<std::uint8_t>, DecoderError> read_file_within(const std::filesystem::path& path,
                                                                       std::uint64_t limit);

}  // namespace kavix::media
