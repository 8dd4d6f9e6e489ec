// Netpbm: P1-P6 (bitmap, grey and colour, as text or binary) and P7 (PAM).
#include <string_view>

#include "base/try.hpp"
#include "media/raster/own_codec_util.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {

namespace {

// kind is the digit after 'P'. Bitmaps (P1, P4) get maxval 1, and depth is 1 except for P3/P6 (3)
// or whatever a PAM header gives.
struct PnmHeader {
  char kind = 0;  // '1'..'7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;  // channels
  std::uint32_t maxval = 0;
  std::size_t data = 0;  // offset of the pixel data
};

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A cursor over the header and text samples. Every reader stops at the end of the bytes and leaves
// the position just past what it consumed.
class Tokens {
 public:
  Tokens(std::span<const std::uint8_t> b, std::size_t at) : b_(b), at_(at) {}
  // A decimal number after white space and comments; false on anything else.
  bool number(std::uint32_t& out) {
    skip();
    // Accumulates in 64 bits and refuses once above 2^32 − 1, so "4294967296" fails on its last
    // digit. What follows the digits is not checked.
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (at_ < b_.size() && b_[at_] >= '0' && b_[at_] <= '9') {
      v = v * 10 + (b_[at_++] - '0');
      if (v > 0xFFFFFFFFull) return false;
      ++digits;
    }
    out = static_cast<std::uint32_t>(v);
    return digits > 0;
  }
  // One bit of P1: '0' or '1', spaces optional between them.
  bool bit(std::uint8_t& out) {
    skip();
    // Only one digit is taken, so P1 samples may be packed: "0110" yields four bits.
    if (at_ >= b_.size() || (b_[at_] != '0' && b_[at_] != '1')) return false;
    out = b_[at_++] - '0';
    return true;
  }
  std::string_view word() {
    skip();
    const std::size_t start = at_;
    while (at_ < b_.size() && !is_space(b_[at_])) ++at_;
    return {reinterpret_cast<const char*>(b_.data()) + start, at_ - start};
  }
  void rest_of_line() {
    while (at_ < b_.size() && b_[at_] != '\n') ++at_;
    if (at_ < b_.size()) ++at_;
  }
  // The single white-space byte that ends a binary header.
  bool one_space() {
    // Exactly one byte is consumed because binary pixel data begins right after it; comments are
    // not skipped here.
    if (at_ >= b_.size() || !is_space(b_[at_])) return false;
    ++at_;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  // A comment runs to the newline, which the next pass skips as white space. Since number and bit
  // call this, comments may also sit between text samples.
  void skip() {
    while (at_ < b_.size()) {
      if (is_space(b_[at_])) {
        ++at_;
      } else if (b_[at_] == '#') {
        while (at_ < b_.size() && b_[at_] != '\n') ++at_;
      } else {
        break;
      }
    }
  }
  std::span<const std::uint8_t> b_;
  std::size_t at_;
};

Result<PnmHeader> parse(std::span<const std::uint8_t> b) {
  if (!own::has(b, 0, 2) || b[0] != 'P' || b[1] < '1' || b[1] > '7') return fail("不是 PNM 文件");
  PnmHeader h;
  h.kind = static_cast<char>(b[1]);
  Tokens t(b, 2);
  if (h.kind == '7') {
    bool w = false, hh = false, d = false, m = false;
    std::string tupltype;
    t.rest_of_line();
    // PAM keys are read until ENDHDR. A repeated key keeps its last value, and all four sizes must
    // have parsed.
    for (;;) {
      const auto key = t.word();
      if (key.empty()) return fail("PAM 文件头不完整");
      if (key == "ENDHDR") {
        t.rest_of_line();
        break;
      }
      if (key == "WIDTH") {
        w = t.number(h.width);
      } else if (key == "HEIGHT") {
        hh = t.number(h.height);
      } else if (key == "DEPTH") {
        d = t.number(h.depth);
      } else if (key == "MAXVAL") {
        m = t.number(h.maxval);
      } else {
        t.rest_of_line();  // TUPLTYPE and unknown keys
      }
    }
    if (!w || !hh || !d || !m) return fail("PAM 文件头不完整");
    if (h.depth < 1 || h.depth > 4) return fail("不支持的 PAM 通道数");
  } else {
    if (!t.number(h.width) || !t.number(h.height)) return fail("PNM 文件头不完整");
    h.depth = (h.kind == '3' || h.kind == '6') ? 3 : 1;
    if (h.kind == '1' || h.kind == '4') {
      h.maxval = 1;
    } else if (!t.number(h.maxval)) {
      return fail("PNM 文件头不完整");
    }
    // Binary kinds (P4 to P6) end their header with one white-space byte before the data.
    if (h.kind >= '4' && !t.one_space()) return fail("PNM 文件头不完整");
  }
  if (h.maxval < 1 || h.maxval > 65535) return fail("无效的 PNM 最大值");
  h.data = t.at();
  return h;
}

PixelType type_of(const PnmHeader& h) {
  // A maxval above 255 selects 16-bit samples. Depth picks the channel layout, and 4 is the only
  // value left for the default.
  const bool wide = h.maxval > 255;
  switch (h.depth) {
    case 1: return wide ? PixelType::Gray16 : PixelType::Gray8;
    case 2: return wide ? PixelType::GrayAlpha16 : PixelType::GrayAlpha8;
    case 3: return wide ? PixelType::Rgb16 : PixelType::Rgb8;
    default: return wide ? PixelType::Rgba16 : PixelType::Rgba8;
  }
}

}  // namespace

Result<ImageHeader> read_pnm_header(std::span<const std::uint8_t> b) {
  auto h = KAVIX_TRY(parse(b));
  return ImageHeader{{h.width, h.height}, type_of(h)};
}

Result<DecodedImage> decode_pnm(std::span<const std::uint8_t> b, std::uint64_t memory_limit) {
  auto h = KAVIX_TRY(parse(b));
  const PixelType type = type_of(h);
  auto image = own::allocate(h.width, h.height, type, memory_limit);
  if (!image) return image;
  const bool wide = h.maxval > 255;
  const std::uint32_t full = wide ? 65535 : 255;
  const std::uint64_t samples = std::uint64_t{h.width} * h.height * h.depth;
  // Clamps to maxval and rescales to 255 or 65535 with rounding: maxval 15 and v = 7 give (7·255 +
  // 7) / 15 = 119. The largest sum, 65535·65535 + 32767, still fits in 32 bits.
  auto put = [&](std::uint64_t i, std::uint32_t v) {
    if (v > h.maxval) v = h.maxval;
    const std::uint32_t scaled = h.maxval == full ? v : (v * full + h.maxval / 2) / h.maxval;
    if (wide) {
      const auto s = static_cast<std::uint16_t>(scaled);
      // 16-bit output samples are written in host byte order.
      std::memcpy(image->pixels.data() + 2 * i, &s, 2);
    } else {
      image->pixels[i] = static_cast<std::uint8_t>(scaled);
    }
  };
  switch (h.kind) {
    case '1': {
      Tokens t(b, h.data);
      for (std::uint64_t i = 0; i < samples; ++i) {
        std::uint8_t bit;
        if (!t.bit(bit)) return own::truncated("PBM 像素");
        image->pixels[i] = bit ? 0 : 255;  // 1 is black
      }
      break;
    }
    case '2':
    case '3': {
      Tokens t(b, h.data);
      for (std::uint64_t i = 0; i < samples; ++i) {
        std::uint32_t v;
        if (!t.number(v)) return own::truncated("PNM 像素");
        put(i, v);
      }
      break;
    }
    case '4': {
      // Each P4 row is padded to whole bytes, most significant bit first: a width of 10 takes 2
      // bytes per row.
      const std::uint64_t row = (std::uint64_t{h.width} + 7) / 8;
      if (!own::has(b, h.data, row * h.height)) return own::truncated("PBM 像素");
      for (std::uint32_t y = 0; y < h.height; ++y)
        for (std::uint32_t x = 0; x < h.width; ++x) {
          const std::uint8_t byte = b[h.data + y * row + x / 8];
          image->pixels[std::size_t{y} * h.width + x] = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
        }
      break;
    }
    default: {  // '5', '6', '7'
      // Binary samples are 1 byte, or 2 big-endian bytes when maxval exceeds 255, and all must be
      // present before any is converted.
      const unsigned bps = wide ? 2 : 1;
      if (!own::has(b, h.data, samples * bps)) return own::truncated("PNM 像素");
      const std::uint8_t* src = b.data() + h.data;
      // PAM bitmaps (maxval 1) store 1 as white, unlike P1/P4.
      for (std::uint64_t i = 0; i < samples; ++i) put(i, wide ? own::be16(src + 2 * i) : src[i]);
      break;
    }
  }
  return image;
}

}  // namespace kavix::media
