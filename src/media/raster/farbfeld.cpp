// farbfeld: "farbfeld", width and height as 32-bit big-endian, then RGBA
// with 16-bit big-endian samples, rows top to bottom.
#include "base/try.hpp"
#include "media/raster/own_codec_util.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {

Result<ImageHeader> read_farbfeld_header(std::span<const std::uint8_t> b) {
  if (!own::has(b, 0, 16) || std::memcmp(b.data(), "farbfeld", 8) != 0) return own::truncated("farbfeld 文件头");
  return ImageHeader{{own::be32(b.data() + 8), own::be32(b.data() + 12)}, PixelType::Rgba16};
}

Result<DecodedImage> decode_farbfeld(std::span<const std::uint8_t> b, std::uint64_t memory_limit) {
  auto h = KAVIX_TRY(read_farbfeld_header(b));
  // The budget check first: it also bounds the sample count below.
  auto image = own::allocate(h.size.width, h.size.height, PixelType::Rgba16, memory_limit);
  if (!image) return image;
  const std::uint64_t samples = std::uint64_t{h.size.width} * h.size.height * 4;
  if (!own::has(b, 16, samples * 2)) return own::truncated("farbfeld 像素");
  const std::uint8_t* src = b.data() + 16;
  for (std::uint64_t i = 0; i < samples; ++i) {
    const std::uint16_t v = own::be16(src + 2 * i);
    std::memcpy(image->pixels.data() + 2 * i, &v, 2);
  }
  return image;
}

}  // namespace kavix::media
