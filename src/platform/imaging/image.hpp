#pragma once

// The in-memory picture every decoder hands out, the size checks made before
// any pixel memory is taken, and the pixel operations shared by the decoders:
// type conversion, area-averaging downscale and EXIF orientation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kavix::platform {

// Samples are stored in native byte order; 16-bit samples as uint16_t, float
// samples as IEEE single precision. Rows are packed, top to bottom.
enum class PixelType : std::uint8_t {
  Gray8,
  GrayAlpha8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayAlpha16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

unsigned channel_count(PixelType type);
unsigned bytes_per_sample(PixelType type);
inline unsigned bytes_per_pixel(PixelType type) { return channel_count(type) * bytes_per_sample(type); }
bool has_alpha(PixelType type);

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelType type = PixelType::Rgba8;
  std::vector<std::uint8_t> pixels;

  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(type); }
  // Zero-filled pixels of the given type; no size check is made here.
  static DecodedImage blank(std::uint32_t width, std::uint32_t height, PixelType type);
};

// How a decoder sizes its picture against a square of `side` pixels.
enum class CompositeScale : std::uint8_t {
  Fit,           // shrink into the square when larger, never enlarge
  OnlyIfLarger,  // like Fit, but nothing at all when the picture already fits
  FullSize,      // the stored size; side is ignored
};

// EXIF orientation values 1 to 8.
enum class Orientation : std::uint8_t {
  Normal = 1,
  MirrorHorizontal = 2,
  Rotate180 = 3,
  MirrorVertical = 4,
  Transpose = 5,   // mirror along the main diagonal
  Rotate90 = 6,    // clockwise
  Transverse = 7,  // mirror along the anti-diagonal
  Rotate270 = 8,   // clockwise
};
std::optional<Orientation> orientation_from_exif(unsigned value);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

inline constexpr std::uint64_t kDecodeMemoryLimit = 256ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImageArea = 40'000'000;
inline constexpr std::uint64_t kReducedJpegPixelLimit = 12'000'000;

// What one decode may spend. Tests shrink it; production uses the defaults.
struct DecodeLimits {
  std::uint64_t memory = kDecodeMemoryLimit;
};

// A decode still running past this holds a media pool thread that every
// other picture waits for: it fails instead, where the codec lets us look.
inline constexpr std::chrono::seconds kDecodeTimeLimit{20};
using Deadline = std::chrono::steady_clock::time_point;
inline Deadline decode_deadline() { return std::chrono::steady_clock::now() + kDecodeTimeLimit; }
inline bool past(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

// "无效的图像尺寸 W×H" for an empty picture, "图像尺寸 W×H 超过预览转换上限" past
// 32,768 on a side or 40,000,000 pixels.
Result<void> check_image_dimensions(std::uint32_t width, std::uint32_t height);

// Bytes the pixels of a picture of this size and type take.
std::uint64_t pixel_bytes(std::uint32_t width, std::uint32_t height, PixelType type);

// The size that fits (width, height) into a square of `side`: each side scaled
// by min(side/width, side/height), rounded to nearest, at least 1.
ImageSize fit_into_square(std::uint32_t width, std::uint32_t height, std::uint32_t side);
// The same in integer arithmetic with halves rounded up: (side*w + max/2) / max.
ImageSize fit_into_square_integer(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// Averages every target pixel over the source area it covers. Keeps the pixel type.
DecodedImage resize_area(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

// The same averaging fed one source row at a time, top to bottom, so a
// streaming decoder never holds the whole source picture. Only shrinks.
class RowResizer {
 public:
  RowResizer(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width, std::uint32_t dst_height,
             PixelType type);
  // `row` holds src_width pixels of the resizer's type.
  void push_row(const std::uint8_t* row);
  // The target picture; rows never pushed stay zero.
  DecodedImage finish() &&;

 private:
  struct Span {
    std::uint32_t first;
    std::uint32_t last;
    double begin;
    double end;
  };
  std::uint32_t next_src_row_ = 0;
  std::uint32_t next_dst_row_ = 0;
  unsigned channels_;
  unsigned sample_bytes_;
  std::vector<Span> xs_;
  std::vector<Span> ys_;
  std::vector<double> hrow_;
  std::vector<double> acc_[2];
  DecodedImage out_;
};

DecodedImage apply_orientation(DecodedImage image, Orientation orientation);

// Type conversions. 16 to 8 bits rounds; float samples are clamped to 0..1
// and scaled with no transfer curve; grey is copied into R, G and B; a
// missing alpha is opaque, a dropped alpha is discarded.
DecodedImage convert_pixels(const DecodedImage& image, PixelType target);

}  // namespace kavix::platform
