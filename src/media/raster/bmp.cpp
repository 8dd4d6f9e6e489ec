// Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits, palettes, bit fields and the
// two run-length encodings.
#include "media/raster/bmp.hpp"

#include <bit>

#include "base/try.hpp"
#include "media/raster/own_codec_util.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {

namespace bmp {

namespace {

// Compression codes as stored in the info header.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// A channel through its mask, widened to 8 bits.
inline std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  // A missing mask gives 0. Example with the 5-bit mask 0x7C00: shift 10, width 5, max 31. Raw 31
  // gives (31·255+15)/31 = 255 and raw 16 gives 4095/31 = 132, a rounded rescale.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int width = std::popcount(mask >> shift);
  // Guards the shift, which is undefined for a width of 32 bits.
  const std::uint32_t max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  const std::uint32_t raw = (v & mask) >> shift;
  return static_cast<std::uint8_t>((std::uint64_t{raw} * 255 + max / 2) / max);
}

}  // namespace

Result<DibInfo> parse_dib(std::span<const std::uint8_t> d) {
  if (!own::has(d, 0, 4)) return own::truncated("BMP 信息头");
  DibInfo info;
  info.header_size = own::le32(d.data());
  // The 12-byte core header has 16-bit width and height and 3-byte palette entries, and no
  // compression field.
  if (info.header_size == 12) {
    if (!own::has(d, 0, 12)) return own::truncated("BMP 信息头");
    info.width = own::le16(&d[4]);
    info.height = static_cast<std::int16_t>(own::le16(&d[6]));
    info.bits = own::le16(&d[10]);
    info.palette_entry = 3;
  } else if (info.header_size >= 40 && info.header_size <= 1024) {
    if (!own::has(d, 0, info.header_size)) return own::truncated("BMP 信息头");
    info.width = static_cast<std::int32_t>(own::le32(&d[4]));
    info.height = static_cast<std::int32_t>(own::le32(&d[8]));
    info.bits = own::le16(&d[14]);
    info.compression = own::le32(&d[16]);
    info.colors_used = own::le32(&d[32]);
    if (info.compression == kBitFields || info.compression == kAlphaBitFields) {
      const unsigned n = info.compression == kAlphaBitFields ? 4 : 3;
      // Masks follow a 40-byte header, or sit inside a larger one.
      if (!own::has(d, 40, 4 * n)) return own::truncated("BMP 位域");
      for (unsigned i = 0; i < n; ++i) info.masks[i] = own::le32(&d[40 + 4 * i]);
      // Three-mask files with a header of at least 56 bytes still take an alpha mask from offset
      // 52.
      if (info.header_size >= 56 && n == 3) info.masks[3] = own::le32(&d[52]);
      info.has_masks = true;
      // Only with a 40-byte header do the masks sit between header and palette, pushing the
      // palette back by 12 or 16 bytes.
      if (info.header_size == 40) info.palette_at = 40 + 4 * n;
    } else if (info.header_size >= 56 && info.compression == kRgb && info.bits == 32) {
      // A v4/v5 header may give an alpha mask for plain 32-bit pixels.
      const std::uint32_t a = own::le32(&d[52]);
      if (a != 0) {
        info.masks[0] = 0x00FF0000;
        info.masks[1] = 0x0000FF00;
        info.masks[2] = 0x000000FF;
        info.masks[3] = a;
        info.has_masks = true;
      }
    }
  } else {
    return fail("不支持的 BMP 信息头");
  }
  // Otherwise the palette starts right after the header.
  if (info.palette_at == 0) info.palette_at = info.header_size;
  // A negative height means top-down rows. INT32_MIN is refused because its magnitude does not
  // fit.
  if (info.width <= 0 || info.height == 0 || info.height == INT32_MIN) return fail("无效的 BMP 尺寸");
  switch (info.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return fail("不支持的 BMP 像素位数");
  }
  if (info.compression == kRle8 && info.bits != 8) return fail("无效的 BMP 压缩方式");
  if (info.compression == kRle4 && info.bits != 4) return fail("无效的 BMP 压缩方式");
  if ((info.compression == kBitFields || info.compression == kAlphaBitFields) && info.bits != 16 && info.bits != 32)
    return fail("无效的 BMP 压缩方式");
  if (info.compression != kRgb && info.compression != kRle8 && info.compression != kRle4 &&
      info.compression != kBitFields && info.compression != kAlphaBitFields)
    return fail("不支持的 BMP 压缩方式");
  // 16-bit pixels without masks are 5-5-5 RGB with the top bit unused.
  if (info.bits == 16 && !info.has_masks) {
    info.masks[0] = 0x7C00;
    info.masks[1] = 0x03E0;
    info.masks[2] = 0x001F;
  }
  return info;
}

PixelType dib_pixel_type(const DibInfo& info, bool icon) {
  // Icons are always RGBA so that their AND mask can clear alpha.
  if (icon) return PixelType::Rgba8;
  return info.has_masks && info.masks[3] != 0 ? PixelType::Rgba8 : PixelType::Rgb8;
}

Result<DecodedImage> decode_dib(const DibInfo& info, std::span<const std::uint8_t> file, std::size_t dib_at,
                                std::size_t pixels_at, std::uint32_t rows, bool icon, std::uint64_t memory_limit) {
  const auto width = static_cast<std::uint32_t>(info.width);
  const PixelType type = dib_pixel_type(info, icon);
  const unsigned ch = platform::channel_count(type);
  // rows is given by the caller instead of being taken from info.height.
  auto image = own::allocate(width, rows, type, memory_limit);
  if (!image) return image;
  const bool top_down = info.height < 0;
  auto out_px = [&](std::uint32_t x, std::uint32_t stored_row) {
    // Bottom-up files store the last picture row first: stored row 0 lands at y = rows - 1.
    const std::uint32_t y = top_down ? stored_row : rows - 1 - stored_row;
    return image->pixels.data() + (std::size_t{y} * width + x) * ch;
  };

  // Palette: 2^bits entries unless colors_used says fewer.
  std::vector<std::uint8_t> palette;
  if (info.bits <= 8) {
    std::uint64_t n = info.colors_used ? info.colors_used : (1u << info.bits);
    // Capped at 256 so an 8-bit index always falls inside the table, then cut further to the
    // entries the file actually holds.
    if (n > 256) n = 256;
    const std::size_t at = dib_at + info.palette_at;
    std::uint64_t available = own::has(file, at, 0) ? (file.size() - at) / info.palette_entry : 0;
    if (available < n) n = available;
    // The table is zero-filled to 256 entries, so indices past the stored colours read black
    // instead of out of bounds.
    palette.assign(256 * 3, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = &file[at + i * info.palette_entry];
      // Entries are stored blue, green, red; this swaps them to RGB.
      palette[i * 3] = p[2];
      palette[i * 3 + 1] = p[1];
      palette[i * 3 + 2] = p[0];
    }
  }
  auto put_index = [&](std::uint32_t x, std::uint32_t row, unsigned index) {
    std::uint8_t* q = out_px(x, row);
    q[0] = palette[index * 3];
    q[1] = palette[index * 3 + 1];
    q[2] = palette[index * 3 + 2];
    if (ch == 4) q[3] = 255;
  };

  if (info.compression == kRle8 || info.compression == kRle4) {
    // Pixels the runs never reach stay transparent black in RGBA, black in RGB.
    std::size_t at = pixels_at;
    std::uint32_t x = 0, row = 0;
    const bool four = info.compression == kRle4;
    while (row < rows) {
      if (!own::has(file, at, 2)) return own::truncated("BMP 像素");
      const std::uint8_t n = file[at], v = file[at + 1];
      at += 2;
      // Encoded mode writes n pixels of value v; in RLE4 they alternate between v's high and low
      // nibble. Pixels past the row end are dropped.
      if (n > 0) {
        for (unsigned k = 0; k < n && x < width; ++k, ++x)
          put_index(x, row, four ? ((k & 1) ? v & 15 : v >> 4) : v);
      } else if (v == 0) {
        x = 0;
        ++row;
      } else if (v == 1) {
        break;
      } else if (v == 2) {
        if (!own::has(file, at, 2)) return own::truncated("BMP 像素");
        x += file[at];
        row += file[at + 1];
        at += 2;
      } else {
        // Absolute mode holds v literal indices, two per byte in RLE4, padded to an even byte
        // count. So RLE8 with v = 3 advances 4 bytes, and RLE4 with v = 5 takes 3 bytes and
        // advances 4.
        const std::size_t bytes = four ? (v + 1) / 2 : v;
        if (!own::has(file, at, bytes)) return own::truncated("BMP 像素");
        for (unsigned k = 0; k < v; ++k, ++x) {
          if (x >= width || row >= rows) continue;
          const std::uint8_t b = file[at + (four ? k / 2 : k)];
          put_index(x, row, four ? ((k & 1) ? b & 15 : b >> 4) : b);
        }
        at += (bytes + 1) & ~std::size_t{1};
      }
    }
    return image;
  }

  // Rows are padded to 4 bytes. Width 10 at 24 bits gives (240+31)/32·4 = 32 bytes; at 1 bit it
  // gives (10+31)/32·4 = 4 bytes.
  const std::uint64_t stride = ((std::uint64_t{width} * info.bits + 31) / 32) * 4;
  // One bounds check for the whole pixel area lets the row loop read without further checks.
  if (!own::has(file, pixels_at, stride * rows)) return own::truncated("BMP 像素");
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::uint8_t* src = &file[pixels_at + row * stride];
    for (std::uint32_t x = 0; x < width; ++x) {
      switch (info.bits) {
        case 1: put_index(x, row, (src[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: put_index(x, row, (x & 1) ? src[x / 2] & 15 : src[x / 2] >> 4); break;
        case 8: put_index(x, row, src[x]); break;
        case 24: {
          std::uint8_t* q = out_px(x, row);
          q[0] = src[3 * x + 2];
          q[1] = src[3 * x + 1];
          q[2] = src[3 * x];
          if (ch == 4) q[3] = 255;
          break;
        }
        default: {
          const std::uint32_t v = info.bits == 16 ? own::le16(&src[2 * x]) : own::le32(&src[4 * x]);
          std::uint8_t* q = out_px(x, row);
          // Unmasked 32-bit pixels are blue, green, red and a fourth byte, read here as one
          // little-endian word.
          if (info.bits == 32 && !info.has_masks) {
            q[0] = static_cast<std::uint8_t>(v >> 16);
            q[1] = static_cast<std::uint8_t>(v >> 8);
            q[2] = static_cast<std::uint8_t>(v);
            // Icons keep the fourth byte as alpha; plain bitmaps leave it unused.
            if (ch == 4) q[3] = icon ? static_cast<std::uint8_t>(v >> 24) : 255;
          } else {
            q[0] = channel(v, info.masks[0]);
            q[1] = channel(v, info.masks[1]);
            q[2] = channel(v, info.masks[2]);
            if (ch == 4) q[3] = info.masks[3] ? channel(v, info.masks[3]) : 255;
          }
        }
      }
    }
  }
  // 32-bit icons already carry alpha, so only the other depths apply the mask. If the mask is cut
  // short, alpha stays as decoded.
  if (icon && info.bits != 32) {
    // The AND mask follows the colour rows: a set bit is transparent.
    const std::uint64_t mask_stride = ((std::uint64_t{width} + 31) / 32) * 4;
    const std::size_t mask_at = pixels_at + stride * rows;
    if (own::has(file, mask_at, mask_stride * rows)) {
      for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t x = 0; x < width; ++x)
          if ((file[mask_at + row * mask_stride + x / 8] >> (7 - x % 8)) & 1) out_px(x, row)[3] = 0;
    }
  }
  return image;
}

}  // namespace bmp

Result<ImageHeader> read_bmp_header(std::span<const std::uint8_t> b) {
  // The 14-byte file header starts with "BM", and the DIB header follows it.
  if (!own::has(b, 0, 14) || b[0] != 'B' || b[1] != 'M') return own::truncated("BMP 文件头");
  auto info = KAVIX_TRY(bmp::parse_dib(b.subspan(14)));
  // Height is taken as its magnitude; parse_dib has already refused INT32_MIN.
  const std::int64_t h = info.height < 0 ? -info.height : info.height;
  if (info.width > UINT32_MAX || h > UINT32_MAX) return fail("无效的 BMP 尺寸");
  return ImageHeader{{static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(h)},
                     bmp::dib_pixel_type(info, false)};
}

Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> b, std::uint64_t memory_limit) {
  auto header = KAVIX_TRY(read_bmp_header(b));
  auto info = KAVIX_TRY(bmp::parse_dib(b.subspan(14)));
  // The pixel offset is read from byte 10 of the file header.
  const std::uint32_t offset = own::le32(&b[10]);
  // Some writers leave the offset at 0; the pixels then follow the palette.
  std::size_t pixels_at = offset;
  if (offset == 0) {
    // Example: 4-bit pixels with a 12-byte header and colors_used 0 give 16 entries of 3 bytes, so
    // the pixels start at 14 + 12 + 48 = 74.
    std::uint64_t pal = info.bits <= 8 ? (info.colors_used ? info.colors_used : (1u << info.bits)) : 0;
    pixels_at = 14 + info.palette_at + pal * info.palette_entry;
  }
  return bmp::decode_dib(info, b, 14, pixels_at, header.size.height, false, memory_limit);
}

}  // namespace kavix::media
