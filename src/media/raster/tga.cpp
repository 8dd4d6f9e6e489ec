// Truevision TGA: colour-mapped, true-colour and grey pictures, raw or
// run-length encoded, in any of the four corner orders.
#include "base/try.hpp"
#include "media/raster/own_codec_util.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {

namespace {

// The fixed 18-byte header as parse reads it. rle and base_type assume image_type has already
// passed parse's list, so 9, 10 and 11 fold to 1, 2 and 3 through the low three bits.
struct TgaHeader {
  std::uint8_t id_length;
  std::uint8_t cmap_type;
  std::uint8_t image_type;
  std::uint16_t cmap_first;
  std::uint16_t cmap_length;
  std::uint8_t cmap_bits;
  std::uint16_t width;
  std::uint16_t height;
  std::uint8_t bits;
  std::uint8_t descriptor;
  bool rle() const { return image_type >= 9; }
  std::uint8_t base_type() const { return image_type & 7; }  // 1 colour-mapped, 2 true colour, 3 grey
};

Result<TgaHeader> parse(std::span<const std::uint8_t> b) {
  // The header is 18 bytes for every type; the ID field and any palette follow it.
  if (!own::has(b, 0, 18)) return own::truncated("TGA 文件头");
  // Fields are little-endian at fixed offsets; bytes 8 to 11 are not read.
  TgaHeader h{b[0], b[1], b[2], own::le16(&b[3]), own::le16(&b[5]), b[7], own::le16(&b[12]), own::le16(&b[14]),
              b[16], b[17]};
  const std::uint8_t t = h.base_type();
  if ((h.image_type != 1 && h.image_type != 2 && h.image_type != 3 && h.image_type != 9 && h.image_type != 10 &&
       h.image_type != 11))
    return fail("不支持的 TGA 图像类型");
  if (h.cmap_type > 1) return fail("无效的 TGA 调色板类型");
  // Colour-mapped pictures need a palette and one-byte indices, because store reads only p[0] as
  // the index.
  if (t == 1) {
    if (h.cmap_type != 1 || h.bits != 8) return fail("不支持的 TGA 调色板图像");
    if (h.cmap_bits != 15 && h.cmap_bits != 16 && h.cmap_bits != 24 && h.cmap_bits != 32)
      return fail("不支持的 TGA 调色板位数");
  } else if (t == 2) {
    if (h.bits != 15 && h.bits != 16 && h.bits != 24 && h.bits != 32) return fail("不支持的 TGA 像素位数");
  } else if (h.bits != 8 && h.bits != 16) {
    return fail("不支持的 TGA 灰度位数");
  }
  return h;
}

PixelType type_of(const TgaHeader& h) {
  switch (h.base_type()) {
    // A colour-mapped picture takes its channels from the palette entries, so cmap_bits and not
    // bits decides whether there is alpha.
    case 1: return h.cmap_bits == 32 ? PixelType::Rgba8 : PixelType::Rgb8;
    case 2: return h.bits == 32 ? PixelType::Rgba8 : PixelType::Rgb8;
    default: return h.bits == 16 ? PixelType::GrayAlpha8 : PixelType::Gray8;
  }
}

// One stored pixel (or palette entry) of `bits` bits into RGBA.
void unpack(const std::uint8_t* p, unsigned bits, std::uint8_t out[4]) {
  switch (bits) {
    case 15:
    case 16: {
      // Five bits per channel with red highest; bit 15 is not read, so alpha is always opaque. A
      // 5-bit value widens by repeating its top bits: 31 gives 248|7 = 255, 16 gives 128|4 = 132,
      // and 0 stays 0.
      const std::uint16_t v = own::le16(p);
      const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, bl = v & 31;
      out[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
      out[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
      out[2] = static_cast<std::uint8_t>((bl << 3) | (bl >> 2));
      out[3] = 255;
      break;
    }
    // Stored order is blue, green, red (then alpha), and it is swapped here to RGBA.
    case 24: out[0] = p[2]; out[1] = p[1]; out[2] = p[0]; out[3] = 255; break;
    default: out[0] = p[2]; out[1] = p[1]; out[2] = p[0]; out[3] = p[3]; break;
  }
}

}  // namespace

Result<ImageHeader> read_tga_header(std::span<const std::uint8_t> b) {
  auto h = KAVIX_TRY(parse(b));
  return ImageHeader{{h.width, h.height}, type_of(h)};
}

Result<DecodedImage> decode_tga(std::span<const std::uint8_t> b, std::uint64_t memory_limit) {
  auto parsed = KAVIX_TRY(parse(b));
  const TgaHeader& h = parsed;
  const PixelType type = type_of(h);
  auto image = own::allocate(h.width, h.height, type, memory_limit);
  if (!image) return image;

  // Skips the header and the ID field to reach the palette or the pixels.
  std::size_t at = 18 + std::size_t{h.id_length};
  std::vector<std::uint8_t> palette;  // RGBA entries
  if (h.cmap_type == 1) {
    // Bytes per palette entry: 15 and 16 bits take 2, 24 take 3, and 32 take 4.
    const unsigned entry = (h.cmap_bits + 7) / 8;
    if (!own::has(b, at, std::uint64_t{h.cmap_length} * entry)) return own::truncated("TGA 调色板");
    // A palette on a true-colour or grey picture is only stepped over and never decoded.
    if (h.base_type() == 1) {
      palette.resize(std::size_t{h.cmap_length} * 4);
      for (std::size_t i = 0; i < h.cmap_length; ++i) unpack(&b[at + i * entry], h.cmap_bits, &palette[i * 4]);
    }
    at += std::size_t{h.cmap_length} * entry;
  }

  const unsigned in_bytes = (h.bits + 7) / 8;
  const unsigned out_ch = platform::channel_count(type);
  const std::size_t count = std::size_t{h.width} * h.height;
  // Pixels in stored order; placed by the corner bits afterwards.
  auto store = [&](std::size_t i, const std::uint8_t* p) -> bool {
    std::uint8_t rgba[4];
    const std::uint8_t base = h.base_type();
    if (base == 1) {
      const std::size_t index = p[0];
      // Indices count from cmap_first. With cmap_first 16 and 32 entries, index 16 is entry 0, and
      // indices below 16 or from 48 up fall outside.
      if (index < h.cmap_first || index - h.cmap_first >= h.cmap_length) {
        // Outside the palette: transparent black (black where there is no alpha).
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
      } else {
        std::memcpy(rgba, &palette[(index - h.cmap_first) * 4], 4);
      }
    } else if (base == 2) {
      unpack(p, h.bits, rgba);
    } else {
      rgba[0] = p[0];
      rgba[1] = h.bits == 16 ? p[1] : 255;
    }
    // Index i counts in stored order. Bit 0x10 flips each row right to left, and a clear bit 0x20
    // means the bottom row comes first. With width 4 and height 3, i = 5 gives x0 1 and y0 1, then
    // y = 3 - 1 - 1 = 1.
    const std::size_t x0 = i % h.width;
    const std::size_t y0 = i / h.width;
    const std::size_t x = (h.descriptor & 0x10) ? h.width - 1 - x0 : x0;
    const std::size_t y = (h.descriptor & 0x20) ? y0 : h.height - 1 - y0;
    // Only the first out_ch bytes of rgba are copied, so grey keeps rgba[0..1] and RGB drops
    // alpha.
    std::memcpy(image->pixels.data() + (y * h.width + x) * out_ch, rgba, out_ch);
    return true;
  };

  if (!h.rle()) {
    if (!own::has(b, at, std::uint64_t{count} * in_bytes)) return own::truncated("TGA 像素");
    for (std::size_t i = 0; i < count; ++i) store(i, &b[at + i * in_bytes]);
    return image;
  }
  std::size_t i = 0;
  while (i < count) {
    if (!own::has(b, at, 1)) return own::truncated("TGA 像素");
    const std::uint8_t packet = b[at++];
    // The low seven bits give a count from 1 to 128, so 0x83 means four pixels.
    const std::size_t n = (packet & 0x7F) + 1;
    if (packet & 0x80) {
      if (!own::has(b, at, in_bytes)) return own::truncated("TGA 像素");
      // A run packet holds one pixel used n times; the i < count test clips a run that crosses the
      // picture's end.
      for (std::size_t k = 0; k < n && i < count; ++k) store(i++, &b[at]);
      at += in_bytes;
    } else {
      if (!own::has(b, at, std::uint64_t{n} * in_bytes)) return own::truncated("TGA 像素");
      // Pixels past the picture's end are ignored.
      for (std::size_t k = 0; k < n && i < count; ++k) store(i++, &b[at + k * in_bytes]);
      at += n * in_bytes;
    }
  }
  return image;
}

}  // namespace kavix::media
