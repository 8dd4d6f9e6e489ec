// Windows icons: the largest entry of the directory, stored as a bitmap
// (with its AND mask) or as an embedded PNG.
#include <png.h>

#include "base/try.hpp"
#include "media/raster/bmp.hpp"
#include "media/raster/own_codec_util.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {

namespace {

// One directory entry after correction: width and height start from the directory, where 0 means
// 256, and are replaced by the embedded PNG or bitmap header when that can be read.
struct Entry {
  std::uint32_t width;
  std::uint32_t height;
  std::uint16_t bits;
  std::uint32_t size;
  std::uint32_t offset;
  bool png;
};

bool is_png(std::span<const std::uint8_t> b, std::uint64_t at) {
  return own::has(b, at, 8) && std::memcmp(&b[at], "\x89PNG\r\n\x1a\n", 8) == 0;
}

// Checks the 6-byte icon header (reserved 0, type 1) and walks count 16-byte entries, failing if
// any is cut off. The largest area wins and ties go to the higher bit count; on a full tie the
// earlier entry stays.
Result<Entry> best_entry(std::span<const std::uint8_t> b) {
  if (!own::has(b, 0, 6) || own::le16(&b[0]) != 0 || own::le16(&b[2]) != 1) return fail("不是 ICO 文件");
  const std::uint16_t count = own::le16(&b[4]);
  if (count == 0) return fail("ICO 文件没有图像");
  std::optional<Entry> best;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + std::size_t{i} * 16;
    if (!own::has(b, at, 16)) return own::truncated("ICO 目录");
    Entry e{b[at] ? b[at] : 256u, b[at + 1] ? b[at + 1] : 256u, own::le16(&b[at + 6]), own::le32(&b[at + 8]),
            own::le32(&b[at + 12]), false};
    e.png = is_png(b, e.offset);
    if (e.png) {
      // The PNG's own header has the real size (icons above 256 pixels exist).
      if (!own::has(b, std::uint64_t{e.offset} + 16, 8)) return own::truncated("ICO 中的 PNG");
      // The 8-byte signature is followed by the IHDR chunk's length and type, so width and height
      // sit at offsets 16 and 20.
      e.width = own::be32(&b[e.offset + 16]);
      e.height = own::be32(&b[e.offset + 20]);
    } else if (own::has(b, e.offset, 16)) {
      // Trust the bitmap's header over the directory.
      auto dib = bmp::parse_dib(b.subspan(e.offset));
      // A bitmap header that fails to parse or has an out-of-range width leaves the directory's
      // values.
      if (dib && dib->width > 0 && dib->width <= 65536) {
        e.width = static_cast<std::uint32_t>(dib->width);
        // An icon bitmap's height covers the colour image and its AND mask, so a 32×32 icon
        // reports 64 and yields 32. A negative (top-down) height counts by its magnitude.
        const std::int64_t h = (dib->height < 0 ? -dib->height : dib->height) / 2;
        if (h > 0 && h <= 65536) e.height = static_cast<std::uint32_t>(h);
        e.bits = dib->bits;
      }
    }
    const auto area = [](const Entry& x) { return std::uint64_t{x.width} * x.height; };
    if (!best || area(e) > area(*best) || (area(e) == area(*best) && e.bits > best->bits)) best = e;
  }
  // The first entry always sets best, and count is at least one.
  return *best;
}

Result<DecodedImage> decode_png_entry(std::span<const std::uint8_t> data, std::uint64_t memory_limit) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size()))
    return fail(std::string("ICO 中的 PNG 无法读取：") + png.message);
  // Set after begin_read, so finish_read converts any PNG to 8-bit RGBA.
  png.format = PNG_FORMAT_RGBA;
  auto image = own::allocate(png.width, png.height, PixelType::Rgba8, memory_limit);
  if (!image) {
    png_image_free(&png);
    return image;
  }
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    // The message is copied before png_image_free releases the image state.
    std::string message = png.message;
    png_image_free(&png);
    return fail("ICO 中的 PNG 无法解码：" + message);
  }
  return image;
}

}  // namespace

Result<ImageHeader> read_ico_header(std::span<const std::uint8_t> b) {
  auto e = KAVIX_TRY(best_entry(b));
  return ImageHeader{{e.width, e.height}, PixelType::Rgba8};
}

Result<DecodedImage> decode_ico(std::span<const std::uint8_t> b, std::uint64_t memory_limit) {
  auto e = KAVIX_TRY(best_entry(b));
  if (!own::has(b, e.offset, 1)) return own::truncated("ICO 图像");
  const std::uint64_t available = b.size() - e.offset;
  // The directory's size is used only when nonzero and within the file; otherwise the rest of the
  // file is used. For example, with offset 100 in 1000 bytes and a stated size of 2000, 900 bytes
  // are passed.
  const std::uint64_t size = e.size && e.size < available ? e.size : available;
  if (e.png) {
    auto image = decode_png_entry(b.subspan(e.offset, size), memory_limit);
    if (image && (image->width != e.width || image->height != e.height)) return fail("ICO 中的 PNG 尺寸不一致");
    return image;
  }
  auto dib = KAVIX_TRY(bmp::parse_dib(b.subspan(e.offset)));
  // The directory's size is what the header reports; a bitmap that
  // disagrees would give a picture of another size than announced.
  if (dib.width != e.width) return fail("ICO 中的位图尺寸不一致");
  // For depths up to 8 a palette precedes the pixels. It holds colors_used entries if that is set,
  // else 2^bits (16 for 4-bit), capped at 256.
  std::uint64_t palette = dib.bits <= 8 ? (dib.colors_used ? dib.colors_used : (1u << dib.bits)) : 0;
  if (palette > 256) palette = 256;
  const std::size_t pixels_at = e.offset + dib.palette_at + palette * dib.palette_entry;
  return bmp::decode_dib(dib, b, e.offset, pixels_at, e.height, true, memory_limit);
}

}  // namespace kavix::media
