// Radiance RGBE pictures: flat or run-length encoded scanlines, decoded to
// 32-bit float RGB in linear light.
#include <cmath>
#include <string_view>

#include "base/try.hpp"
#include "media/raster/own_codec_util.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {

namespace {

// Parsed header: the pixel size from the resolution line, bottom_up for "+Y" (rows stored bottom
// first), and data, the offset just past that line where the first scanline starts.
struct HdrHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bottom_up = false;
  std::size_t data = 0;
};

Result<HdrHeader> parse(std::span<const std::uint8_t> b) {
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  if (!text.starts_with("#?")) return fail("不是 Radiance HDR 文件");
  std::size_t at = 0;
  bool blank = false;
  // Header lines up to the empty line.
  while (!blank) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos || nl - at > 4096) return own::truncated("HDR 文件头");
    const std::string_view line = text.substr(at, nl - at);
    if (line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe") return fail("不支持的 HDR 像素格式");
    blank = line.empty();
    at = nl + 1;
  }
  const std::size_t nl = text.find('\n', at);
  if (nl == std::string_view::npos || nl - at > 64) return own::truncated("HDR 分辨率");
  const std::string line(text.substr(at, nl - at));
  char ya[3] = {}, xa[3] = {};
  unsigned long h = 0, w = 0;
  char extra = 0;
  // The trailing %c catches anything after the width, a carriage return included, so only a line
  // with nothing more gives exactly 4 conversions.
  if (std::sscanf(line.c_str(), "%2s %lu %2s %lu%c", ya, &h, xa, &w, &extra) != 4) return fail("无效的 HDR 分辨率");
  const std::string_view y(ya), x(xa);
  if ((y != "-Y" && y != "+Y") || x != "+X") return fail("不支持的 HDR 扫描方向");
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return fail("无效的 HDR 分辨率");
  HdrHeader out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.bottom_up = y == "+Y";
  out.data = nl + 1;
  return out;
}

// Each mantissa plus one half is scaled by 2^(e − 136): (128, 64, 0, 129) gives a factor of 1/128,
// so red ≈ 1.004, green ≈ 0.504 and blue ≈ 0.004. An exponent of 0 is black whatever the
// mantissas.
inline void rgbe_to_float(const std::uint8_t* rgbe, float* out) {
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const float f = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
  for (int c = 0; c < 3; ++c) out[c] = (float(rgbe[c]) + 0.5f) * f;
}

}  // namespace

Result<ImageHeader> read_hdr_header(std::span<const std::uint8_t> b) {
  auto h = KAVIX_TRY(parse(b));
  return ImageHeader{{h.width, h.height}, PixelType::Rgb32F};
}

Result<DecodedImage> decode_hdr(std::span<const std::uint8_t> b, std::uint64_t memory_limit) {
  auto h = KAVIX_TRY(parse(b));
  const std::uint32_t w = h.width;
  auto image = own::allocate(w, h.height, PixelType::Rgb32F, memory_limit);
  if (!image) return image;
  // The four-byte scanline buffer is charged against what the limit leaves after the output
  // pixels.
  if (std::uint64_t{w} * 4 > memory_limit - image->pixels.size()) return fail("图像解码所需内存超过预览上限");
  std::vector<std::uint8_t> line(std::size_t{w} * 4);
  std::size_t at = h.data;
  for (std::uint32_t row = 0; row < h.height; ++row) {
    // A new-style RLE scanline opens with 2, 2 and the width as a big-endian number below 32768,
    // e.g. 02 02 03 E8 for 1000. Widths outside 8..32767 are always read as flat.
    const bool rle = w >= 8 && w < 32768 && own::has(b, at, 4) && b[at] == 2 && b[at + 1] == 2 && !(b[at + 2] & 0x80);
    if (rle) {
      if ((std::uint32_t{b[at + 2]} << 8 | b[at + 3]) != w) return fail("HDR 扫描行长度不符");
      at += 4;
      // Four planes, each as runs and literals.
      for (int c = 0; c < 4; ++c) {
        std::uint32_t x = 0;
        while (x < w) {
          if (!own::has(b, at, 1)) return own::truncated("HDR 像素");
          std::uint32_t n = b[at++];
          // A count above 128 is a run, so 0x85 repeats the next byte 5 times; 1..128 copies that
          // many literal bytes. Neither form may pass the row end.
          if (n > 128) {
            n -= 128;
            if (n > w - x || !own::has(b, at, 1)) return fail("HDR 像素数据损坏");
            for (std::uint32_t k = 0; k < n; ++k) line[(x++) * 4 + c] = b[at];
            ++at;
          } else {
            if (n == 0 || n > w - x || !own::has(b, at, n)) return fail("HDR 像素数据损坏");
            for (std::uint32_t k = 0; k < n; ++k) line[(x++) * 4 + c] = b[at++];
          }
        }
      }
    } else {
      // Flat pixels, with the old run form (1, 1, 1, count) repeating the last one.
      std::uint32_t x = 0;
      // Consecutive run markers scale by successive powers of 256: (1,1,1,2) then (1,1,1,1) repeat
      // the previous pixel 2 and then 256 more times. A literal pixel resets the shift.
      int shift = 0;
      while (x < w) {
        if (!own::has(b, at, 4)) return own::truncated("HDR 像素");
        const std::uint8_t* p = &b[at];
        at += 4;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
          if (x == 0) return fail("HDR 像素数据损坏");
          const std::uint64_t n = std::uint64_t{p[3]} << shift;
          if (n > w - x) return fail("HDR 像素数据损坏");
          for (std::uint64_t k = 0; k < n; ++k, ++x) std::memcpy(&line[x * 4], &line[(x - 1) * 4], 4);
          shift = shift < 24 ? shift + 8 : shift;
        } else {
          std::memcpy(&line[x * 4], p, 4);
          ++x;
          shift = 0;
        }
      }
    }
    // With "+Y" the first stored scanline fills the last output row.
    const std::uint32_t y = h.bottom_up ? h.height - 1 - row : row;
    float* out = reinterpret_cast<float*>(image->pixels.data()) + std::size_t{y} * w * 3;
    for (std::uint32_t x = 0; x < w; ++x) {
      float rgb[3];
      rgbe_to_float(&line[x * 4], rgb);
      std::memcpy(out + std::size_t{x} * 3, rgb, sizeof rgb);
    }
  }
  return image;
}

}  // namespace kavix::media
