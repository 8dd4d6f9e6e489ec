// DirectDraw surfaces: the first mip level of BC1, BC2 and BC3 (DXT1, DXT3,
// DXT5) and of uncompressed 24- and 32-bit pictures with channel masks.
#include <bit>

#include "base/try.hpp"
#include "media/raster/own_codec_util.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {

namespace {

// Bc1 to Bc3 are 4x4 block layouts; Masked is uncompressed pixels whose channels are picked out by
// bit masks.
enum class DdsKind { Bc1, Bc2, Bc3, Masked };

// Pixel size and masks (R, G, B, A; a zero alpha mask means opaque) matter only for Masked. data
// is where the first mip level's pixels start: 128, or 148 after a DX10 header.
struct DdsHeader {
  std::uint32_t width;
  std::uint32_t height;
  DdsKind kind;
  std::uint32_t bits = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::size_t data;
};

// Packs the characters first byte lowest, so fourcc("DXT1") equals what own::le32 reads from those
// four file bytes.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

Result<DdsHeader> parse(std::span<const std::uint8_t> b) {
  // The fixed header is 128 bytes; its size field at offset 4 must read 124, the size without the
  // magic.
  if (!own::has(b, 0, 128) || std::memcmp(b.data(), "DDS ", 4) != 0) return own::truncated("DDS 文件头");
  if (own::le32(&b[4]) != 124) return fail("无效的 DDS 文件头");
  // Width is stored at offset 16 and height at 12.
  DdsHeader h{own::le32(&b[16]), own::le32(&b[12]), DdsKind::Masked, 0, {}, 128};
  const std::uint32_t pf_flags = own::le32(&b[80]);
  const std::uint32_t cc = own::le32(&b[84]);
  if (pf_flags & 0x4) {  // DDPF_FOURCC
    std::uint32_t code = cc;
    // The DX10 header's DXGI code: the BC ones become FourCCs for the mapping below, and the two
    // 32-bit ones return at once with fixed masks.
    if (cc == fourcc("DX10")) {
      if (!own::has(b, 128, 20)) return own::truncated("DDS 扩展头");
      const std::uint32_t dxgi = own::le32(&b[128]);
      h.data = 148;
      switch (dxgi) {
        case 71: case 72: code = fourcc("DXT1"); break;  // BC1
        case 74: case 75: code = fourcc("DXT3"); break;  // BC2
        case 77: case 78: code = fourcc("DXT5"); break;  // BC3
        case 28: case 29:  // R8G8B8A8
          h.kind = DdsKind::Masked;
          h.bits = 32;
          h.masks[0] = 0x000000FF; h.masks[1] = 0x0000FF00; h.masks[2] = 0x00FF0000; h.masks[3] = 0xFF000000;
          return h;
        case 87: case 91:  // B8G8R8A8
          h.kind = DdsKind::Masked;
          h.bits = 32;
          h.masks[0] = 0x00FF0000; h.masks[1] = 0x0000FF00; h.masks[2] = 0x000000FF; h.masks[3] = 0xFF000000;
          return h;
        default: return fail("不支持的 DDS 像素格式");
      }
    }
    // DXT2 and DXT4 decode with the DXT3 and DXT5 block layouts.
    if (code == fourcc("DXT1")) h.kind = DdsKind::Bc1;
    else if (code == fourcc("DXT2") || code == fourcc("DXT3")) h.kind = DdsKind::Bc2;
    else if (code == fourcc("DXT4") || code == fourcc("DXT5")) h.kind = DdsKind::Bc3;
    else return fail("不支持的 DDS 压缩格式");
    return h;
  }
  // Otherwise the pixels are uncompressed RGB of 24 or 32 bits. The alpha mask is read only with
  // the alpha-pixels flag set; without it the mask stays zero.
  if (!(pf_flags & 0x40)) return fail("不支持的 DDS 像素格式");  // DDPF_RGB
  h.bits = own::le32(&b[88]);
  if (h.bits != 24 && h.bits != 32) return fail("不支持的 DDS 像素位数");
  for (int i = 0; i < 3; ++i) h.masks[i] = own::le32(&b[92 + 4 * i]);
  if (pf_flags & 0x1) h.masks[3] = own::le32(&b[104]);  // DDPF_ALPHAPIXELS
  return h;
}

// Rescales the masked field from its own range to 0..255 with rounding: for mask 0xF800, max is 31
// and a field of 16 becomes (16*255+15)/31 = 132. The 64-bit product covers full 32-bit masks.
inline std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int width = std::popcount(mask >> shift);
  const std::uint32_t max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return static_cast<std::uint8_t>((std::uint64_t{(v & mask) >> shift} * 255 + max / 2) / max);
}

// Widens 5- and 6-bit fields by repeating their top bits in the low ones, so 31 becomes 255 and 16
// becomes 132.
void rgb565(std::uint16_t v, std::uint8_t out[3]) {
  const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
  out[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
  out[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
  out[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
}

// The 4x4 colours of a BC1 colour block as RGBA.
void colour_block(const std::uint8_t* p, bool bc1, std::uint8_t out[16][4]) {
  const std::uint16_t c0 = own::le16(p), c1 = own::le16(p + 2);
  std::uint8_t pal[4][4];
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = 255;
  // There are four opaque colours when c0 > c1, and always for BC2 and BC3. Otherwise the palette
  // holds a midpoint and transparent black. Components 255 and 0 give the four-colour palette 255,
  // 0, 170, 85.
  if (c0 > c1 || !bc1) {
    for (int c = 0; c < 3; ++c) {
      pal[2][c] = static_cast<std::uint8_t>((2 * pal[0][c] + pal[1][c] + 1) / 3);
      pal[3][c] = static_cast<std::uint8_t>((pal[0][c] + 2 * pal[1][c] + 1) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c) pal[2][c] = static_cast<std::uint8_t>((pal[0][c] + pal[1][c]) / 2);
    pal[2][3] = 255;
    pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
  }
  const std::uint32_t bits = own::le32(p + 4);
  // Two index bits per texel, lowest bits first, with texels in row order (i & 3 is x, i >> 2 is
  // y).
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(bits >> (2 * i)) & 3], 4);
}

}  // namespace

Result<ImageHeader> read_dds_header(std::span<const std::uint8_t> b) {
  auto h = KAVIX_TRY(parse(b));
  return ImageHeader{{h.width, h.height}, PixelType::Rgba8};
}

Result<DecodedImage> decode_dds(std::span<const std::uint8_t> b, std::uint64_t memory_limit) {
  auto parsed = KAVIX_TRY(parse(b));
  const DdsHeader& h = parsed;
  auto image = own::allocate(h.width, h.height, PixelType::Rgba8, memory_limit);
  if (!image) return image;
  std::uint8_t* px = image->pixels.data();
  if (h.kind == DdsKind::Masked) {
    const unsigned bpp = h.bits / 8;
    // The needed size is multiplied in 64 bits, so huge dimensions fail this check rather than
    // wrapping.
    if (!own::has(b, h.data, std::uint64_t{h.width} * h.height * bpp)) return own::truncated("DDS 像素");
    for (std::size_t i = 0, n = std::size_t{h.width} * h.height; i < n; ++i) {
      const std::uint8_t* p = &b[h.data + i * bpp];
      const std::uint32_t v = bpp == 4 ? own::le32(p) : (p[0] | (p[1] << 8) | (p[2] << 16));
      px[i * 4] = channel(v, h.masks[0]);
      px[i * 4 + 1] = channel(v, h.masks[1]);
      px[i * 4 + 2] = channel(v, h.masks[2]);
      px[i * 4 + 3] = h.masks[3] ? channel(v, h.masks[3]) : 255;
    }
    return image;
  }
  // Block counts round up, so a 5-pixel-wide picture takes 2 block columns and the extra texels
  // are clipped when written.
  const std::uint64_t bw = (std::uint64_t{h.width} + 3) / 4, bh = (std::uint64_t{h.height} + 3) / 4;
  // BC1 blocks are 8 bytes. BC2 and BC3 put 8 bytes of alpha before their 8-byte colour block,
  // hence p + 8.
  const unsigned block = h.kind == DdsKind::Bc1 ? 8 : 16;
  if (!own::has(b, h.data, bw * bh * block)) return own::truncated("DDS 像素");
  for (std::uint64_t by = 0; by < bh; ++by)
    for (std::uint64_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* p = &b[h.data + (by * bw + bx) * block];
      std::uint8_t texel[16][4];
      colour_block(h.kind == DdsKind::Bc1 ? p : p + 8, h.kind == DdsKind::Bc1, texel);
      if (h.kind == DdsKind::Bc2) {
        for (int i = 0; i < 16; ++i) {
          // Explicit 4-bit alpha, two texels per byte with the low nibble first; multiplying by 17
          // maps 15 to 255.
          const unsigned a = (p[i / 2] >> ((i & 1) * 4)) & 15;
          texel[i][3] = static_cast<std::uint8_t>(a * 17);
        }
      } else if (h.kind == DdsKind::Bc3) {
        const unsigned a0 = p[0], a1 = p[1];
        unsigned pal[8] = {a0, a1};
        // When a0 > a1, six values are interpolated between them; otherwise four are, and indices
        // 6 and 7 mean 0 and 255. For a0 = 255 and a1 = 0, index 2 is (6*255+3)/7 = 219.
        if (a0 > a1) {
          for (unsigned i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
        } else {
          for (unsigned i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
          pal[6] = 0;
          pal[7] = 255;
        }
        std::uint64_t bits = 0;
        // Bytes 2 to 7 hold sixteen 3-bit indices, read as one 48-bit little-endian number.
        for (int i = 0; i < 6; ++i) bits |= std::uint64_t{p[2 + i]} << (8 * i);
        for (int i = 0; i < 16; ++i) texel[i][3] = static_cast<std::uint8_t>(pal[(bits >> (3 * i)) & 7]);
      }
      for (int i = 0; i < 16; ++i) {
        const std::uint64_t x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        // Texels of edge blocks that fall outside the picture are dropped.
        if (x < h.width && y < h.height) std::memcpy(px + (y * h.width + x) * 4, texel[i], 4);
      }
    }
  return image;
}

}  // namespace kavix::media
