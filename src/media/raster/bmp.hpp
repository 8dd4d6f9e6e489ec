#pragma once

// The device-independent bitmap shared by BMP files and ICO entries.

#include <cstdint>
#include <span>

#include "media/raster/decoder.hpp"

namespace kavix::media::bmp {

struct DibInfo {
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // as stored; negative means top-down
  std::uint16_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // R, G, B, A
  bool has_masks = false;
  std::size_t palette_at = 0;  // offset of the palette within the DIB
  unsigned palette_entry = 4;
};

// Parses the info header at the start of `dib`.
Result<DibInfo> parse_dib(std::span<const std::uint8_t> dib);

// Decodes pixels found at `pixels` (an offset into `file`); `rows` is the
// picture's height (an icon stores twice its height, the second half being
// its AND mask, which `icon_mask` applies).
Result<DecodedImage> decode_dib(const DibInfo& info, std::span<const std::uint8_t> file, std::size_t dib_at,
                                std::size_t pixels_at, std::uint32_t rows, bool icon_mask, std::uint64_t memory_limit);

PixelType dib_pixel_type(const DibInfo& info, bool icon);

}  // namespace kavix::media::bmp
