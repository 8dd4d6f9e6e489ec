// Our own readers (BMP, ICO, TGA, DDS, Radiance HDR, PNM, farbfeld) on small
// files built byte by byte: exact pixels for valid files, an error (never a
// crash or an out-of-bounds read) for every shortened copy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "media/raster/own_codecs.hpp"

namespace kavix::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Writer {
  Bytes b;
  Writer& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Writer& u8(std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return *this;
  }
  Writer& le16(unsigned v) { return u8({int(v & 0xFF), int(v >> 8)}); }
  Writer& le32(std::uint32_t v) { return u8({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); }
  Writer& be16(unsigned v) { return u8({int(v >> 8), int(v & 0xFF)}); }
  Writer& be32(std::uint32_t v) { return u8({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)}); }
  Writer& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// BITMAPINFOHEADER (40 bytes).
Writer& dib_header(Writer& w, std::int32_t width, std::int32_t height, int bits, std::uint32_t compression = 0,
                   std::uint32_t colors = 0, std::uint32_t size = 40) {
  w.le32(size).le32(static_cast<std::uint32_t>(width)).le32(static_cast<std::uint32_t>(height)).le16(1).le16(bits);
  w.le32(compression).le32(0).le32(2835).le32(2835).le32(colors).le32(0);
  return w;
}

Bytes bmp(std::uint32_t offset, const Bytes& rest) {
  Writer w;
  w.raw("BM").le32(static_cast<std::uint32_t>(14 + rest.size())).le32(0).le32(offset);
  w.b.insert(w.b.end(), rest.begin(), rest.end());
  return w.b;
}

Bytes f32(std::initializer_list<float> v) {
  Bytes out(v.size() * 4);
  std::size_t i = 0;
  for (float f : v) std::memcpy(&out[4 * i++], &f, 4);
  return out;
}

Bytes u16s(std::initializer_list<std::uint16_t> v) {
  Bytes out(v.size() * 2);
  std::size_t i = 0;
  for (auto s : v) std::memcpy(&out[2 * i++], &s, 2);
  return out;
}

using DecodeFn = Result<DecodedImage> (*)(std::span<const std::uint8_t>, std::uint64_t);
using HeaderFn = Result<ImageHeader> (*)(std::span<const std::uint8_t>);

struct Case {
  std::string name;
  HeaderFn header;
  DecodeFn decode;
  Bytes file;
  std::uint32_t w, h;
  PixelType type;
  Bytes pixels;
  // Every prefix shorter than this must fail; 0: the whole file.
  std::size_t required = 0;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  {  // 24-bit, bottom-up, rows padded to 4 bytes.
    Writer w;
    dib_header(w, 2, 2, 24);
    w.u8({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    out.push_back({"bmp_24_bottom_up", read_bmp_header, decode_bmp, bmp(54, w.b), 2, 2, PixelType::Rgb8,
                   {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}});
  }
  {  // 1-bit, 9 pixels wide, top-down, two-colour palette.
    Writer w;
    dib_header(w, 9, -1, 1, 0, 2);
    w.u8({0, 0, 0, 0, 255, 255, 255, 0});  // black, white
    w.u8({0b10100000, 0b10000000, 0, 0});
    Bytes px;
    for (int bit : {1, 0, 1, 0, 0, 0, 0, 0, 1})
      for (int k = 0; k < 3; ++k) px.push_back(bit ? 255 : 0);
    out.push_back({"bmp_1bit_palette", read_bmp_header, decode_bmp, bmp(62, w.b), 9, 1, PixelType::Rgb8, px});
  }
  {  // 8-bit run-length: a run of 3, then two literal pixels, end of line, end of bitmap.
    Writer w;
    dib_header(w, 6, 1, 8, 1, 3);
    w.u8({10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0});  // palette BGR0: 0,1,2
    w.u8({3, 1, 0, 3, 2, 0, 1, 0, 0, 0, 0, 1});  // the literal run is padded to an even length
    out.push_back({"bmp_rle8", read_bmp_header, decode_bmp, bmp(14 + 40 + 12, w.b), 6, 1, PixelType::Rgb8,
                   {60, 50, 40, 60, 50, 40, 60, 50, 40, 90, 80, 70, 30, 20, 10, 60, 50, 40}, 14 + 40 + 12 + 10});
  }
  {  // 32-bit bit fields in a v5 header with an alpha mask.
    Writer w;
    dib_header(w, 1, 1, 32, 3, 0, 124);
    w.le32(0x0000FF00).le32(0x00FF0000).le32(0xFF000000).le32(0x000000FF);  // R, G, B, A
    w.zeros(124 - 56);
    w.u8({0x80, 0x11, 0x22, 0x33});  // A=0x80, R=0x11, G=0x22, B=0x33
    out.push_back({"bmp_v5_bitfields_alpha", read_bmp_header, decode_bmp, bmp(14 + 124, w.b), 1, 1, PixelType::Rgba8,
                   {0x11, 0x22, 0x33, 0x80}});
  }
  {  // Icon: 2 x 2, 24-bit DIB with an AND mask making one pixel transparent.
    Writer dib;
    dib_header(dib, 2, 4, 24);
    dib.u8({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    dib.u8({0b01000000, 0, 0, 0, 0, 0, 0, 0});  // bottom row: second pixel transparent
    Writer w;
    w.le16(0).le16(1).le16(1).u8({2, 2, 0, 0}).le16(1).le16(24).le32(static_cast<std::uint32_t>(dib.b.size())).le32(22);
    w.b.insert(w.b.end(), dib.b.begin(), dib.b.end());
    out.push_back({"ico_24_with_mask", read_ico_header, decode_ico, w.b, 2, 2, PixelType::Rgba8,
                   {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 0}, w.b.size() - 8});
  }
  {  // Targa: true colour 24-bit, bottom-left origin.
    Writer w;
    w.u8({0, 0, 2}).zeros(5).le16(0).le16(0).le16(2).le16(2).u8({24, 0});
    w.u8({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    out.push_back({"tga_24_bottom_left", read_tga_header, decode_tga, w.b, 2, 2, PixelType::Rgb8,
                   {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}});
  }
  {  // Targa: run-length 32-bit, top-left, with a 3-byte image id; a run and a raw packet.
    Writer w;
    w.u8({3, 0, 10}).zeros(5).le16(0).le16(0).le16(3).le16(1).u8({32, 0x28}).raw("abc");
    w.u8({0x81, 1, 2, 3, 4});       // run of 2
    w.u8({0x00, 5, 6, 7, 8});       // 1 raw pixel
    out.push_back({"tga_rle_32_top_left", read_tga_header, decode_tga, w.b, 3, 1, PixelType::Rgba8,
                   {3, 2, 1, 4, 3, 2, 1, 4, 7, 6, 5, 8}});
  }
  {  // Targa: colour-mapped, palette starting at index 1, grey-free.
    Writer w;
    w.u8({0, 1, 1}).le16(1).le16(2).u8({24}).le16(0).le16(0).le16(2).le16(1).u8({8, 0x20});
    w.u8({10, 20, 30, 40, 50, 60});  // entries 1 and 2 (BGR)
    w.u8({2, 1});
    out.push_back({"tga_colour_mapped", read_tga_header, decode_tga, w.b, 2, 1, PixelType::Rgb8,
                   {60, 50, 40, 30, 20, 10}});
  }
  {  // DDS: one DXT1 block, red and blue end points, indices 0,1,2,3 on the first row.
    Writer w;
    w.raw("DDS ").le32(124).le32(0x1007).le32(4).le32(4).le32(0).le32(0).le32(1).zeros(44);
    w.le32(32).le32(0x4).raw("DXT1").zeros(20).le32(0x1000).zeros(16);
    w.le16(0xF800).le16(0x001F).u8({0b11100100, 0, 0, 0});
    Bytes px(4 * 4 * 4, 0);
    const std::uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) std::memcpy(&px[(y * 4 + x) * 4], colours[y == 0 ? x : 0], 4);
    out.push_back({"dds_dxt1", read_dds_header, decode_dds, w.b, 4, 4, PixelType::Rgba8, px});
  }
  {  // DDS: uncompressed 32-bit BGRA with masks.
    Writer w;
    w.raw("DDS ").le32(124).le32(0x100F).le32(1).le32(2).le32(8).le32(0).le32(1).zeros(44);
    w.le32(32).le32(0x41).le32(0).le32(32).le32(0x00FF0000).le32(0x0000FF00).le32(0x000000FF).le32(0xFF000000);
    w.le32(0x1000).zeros(16);
    w.u8({1, 2, 3, 4, 5, 6, 7, 8});
    out.push_back({"dds_bgra", read_dds_header, decode_dds, w.b, 2, 1, PixelType::Rgba8, {3, 2, 1, 4, 7, 6, 5, 8}});
  }
  {  // Radiance: two flat pixels.
    Writer w;
    w.raw("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y 1 +X 2\n");
    w.u8({128, 64, 0, 129, 0, 0, 0, 0});
    out.push_back({"hdr_flat", read_hdr_header, decode_hdr, w.b, 2, 1, PixelType::Rgb32F,
                   f32({128.5f / 128, 64.5f / 128, 0.5f / 128, 0, 0, 0})});
  }
  {  // Radiance: one run-length scanline of 8 pixels, bottom-up.
    Writer w;
    w.raw("#?RGBE\n\n+Y 1 +X 8\n");
    w.u8({2, 2, 0, 8});
    w.u8({128 + 8, 100});           // R: run of 8
    w.u8({8, 1, 2, 3, 4, 5, 6, 7, 8});  // G: 8 literals
    w.u8({128 + 8, 0});             // B
    w.u8({128 + 8, 136});           // E: scale 1
    Bytes px;
    for (int x = 0; x < 8; ++x) {
      auto f = f32({100.5f, float(x + 1) + 0.5f, 0.5f});
      px.insert(px.end(), f.begin(), f.end());
    }
    out.push_back({"hdr_rle", read_hdr_header, decode_hdr, w.b, 8, 1, PixelType::Rgb32F, px});
  }
  {  // PNM: binary grey with 16-bit samples, a comment in the header.
    Writer w;
    w.raw("P5\n# made by hand\n2 1\n65535\n").be16(0x1234).be16(0xFFFF);
    out.push_back({"pgm_16bit", read_pnm_header, decode_pnm, w.b, 2, 1, PixelType::Gray16, u16s({0x1234, 0xFFFF})});
  }
  {  // PNM: binary colour with maxval 15, scaled to 8 bits.
    Writer w;
    w.raw("P6 1 1 15\n").u8({15, 0, 7});
    out.push_back({"ppm_maxval_15", read_pnm_header, decode_pnm, w.b, 1, 1, PixelType::Rgb8, {255, 0, 119}});
  }
  {  // PNM: packed bitmap, 1 is black.
    Writer w;
    w.raw("P4\n10 1\n").u8({0b10000000, 0b01000000});
    Bytes px(10, 255);
    px[0] = 0;
    px[9] = 0;
    out.push_back({"pbm_packed", read_pnm_header, decode_pnm, w.b, 10, 1, PixelType::Gray8, px});
  }
  {  // PAM with alpha.
    Writer w;
    w.raw("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n").u8({1, 2, 3, 4});
    out.push_back({"pam_rgba", read_pnm_header, decode_pnm, w.b, 1, 1, PixelType::Rgba8, {1, 2, 3, 4}});
  }
  {  // PNM as text: grey, and a bitmap without spaces between bits.
    Writer a;
    a.raw("P2 2 1 100 0 100 ");
    out.push_back({"pgm_text", read_pnm_header, decode_pnm, a.b, 2, 1, PixelType::Gray8, {0, 255}, a.b.size() - 3});
    Writer b;
    b.raw("P1\n3 1\n101\n");
    out.push_back({"pbm_text", read_pnm_header, decode_pnm, b.b, 3, 1, PixelType::Gray8, {0, 255, 0}, b.b.size() - 1});
  }
  {  // farbfeld.
    Writer w;
    w.raw("farbfeld").be32(1).be32(1).be16(1).be16(2).be16(3).be16(0xFFFF);
    out.push_back({"farbfeld", read_farbfeld_header, decode_farbfeld, w.b, 1, 1, PixelType::Rgba16,
                   u16s({1, 2, 3, 0xFFFF})});
  }
  return out;
}

TEST(RasterOwnDecoders, ValidFilesGiveExactPixels) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto h = c.header(c.file);
    ASSERT_TRUE(h) << h.error().display();
    EXPECT_EQ(h->size, (ImageSize{c.w, c.h}));
    EXPECT_EQ(h->type, c.type);
    auto img = c.decode(c.file, 1 << 20);
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(img->width, c.w);
    EXPECT_EQ(img->height, c.h);
    EXPECT_EQ(img->type, c.type);
    EXPECT_EQ(img->pixels, c.pixels);
  }
}

TEST(RasterOwnDecoders, EveryShortenedFileFails) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t required = c.required ? c.required : c.file.size();
    for (std::size_t n = 0; n < c.file.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizer sees any read past it.
      Bytes prefix(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(n));
      auto img = c.decode(prefix, 1 << 20);
      if (n < required) {
        EXPECT_FALSE(img) << "prefix of " << n << " bytes decoded";
      }
    }
  }
}

TEST(RasterOwnDecoders, MemoryLimitCountsTheOutput) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::uint64_t need = platform::pixel_bytes(c.w, c.h, c.type);
    EXPECT_FALSE(c.decode(c.file, need - 1));
    EXPECT_TRUE(c.decode(c.file, need + 64 * 1024));
  }
  // A header claiming a huge picture is refused before any allocation.
  Writer w;
  w.raw("farbfeld").be32(100000).be32(100000);
  EXPECT_FALSE(decode_farbfeld(w.b, 1 << 20));
}

TEST(RasterOwnDecoders, HeaderErrors) {
  struct Bad {
    const char* name;
    HeaderFn header;
    std::string bytes;
  } bad[] = {
      {"bmp_zero_width", read_bmp_header, std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0\0\0\0\0\1\0\0\0\1\0\x18\0", 16) + std::string(24, '\0')},
      {"bmp_bits_7", read_bmp_header, std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0\1\0\0\0\1\0\0\0\1\0\x07\0", 16) + std::string(24, '\0')},
      {"tga_type_5", read_tga_header, std::string("\0\0\5", 3) + std::string(15, '\0')},
      {"pnm_maxval_0", read_pnm_header, "P5 1 1 0\n\0"},
      {"pnm_maxval_70000", read_pnm_header, "P5 1 1 70000\n\0\0"},
      {"pam_depth_5", read_pnm_header, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n"},
      {"hdr_xyze", read_hdr_header, "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n"},
      {"hdr_rotated", read_hdr_header, "#?RADIANCE\n\n+X 1 -Y 1\n"},
      {"dds_dxt9", read_dds_header, "DDS " + std::string("\x7c\0\0\0", 4) + std::string(72, '\0') + std::string("\x20\0\0\0\x04\0\0\0DXT9", 12) + std::string(36, '\0')},
      {"ico_zero_entries", read_ico_header, std::string("\0\0\1\0\0\0", 6)},
  };
  for (const auto& b : bad) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(b.bytes.data()), b.bytes.size());
    EXPECT_FALSE(b.header(bytes)) << b.name;
  }
}

// Inputs the fuzzers found: sides whose pixel size passes 2^64, and an icon
// bitmap wider than its directory entry.
TEST(RasterOwnDecoders, SizeMismatchesAndOverflowsAreRefused) {
  {
    Writer w;
    w.raw("farbfeld");
    w.u8({0x80, 0, 0, 0, 0xC0, 0, 0, 0, 8, 0, 0});
    EXPECT_FALSE(decode_farbfeld(w.b, 1 << 20));
  }
  {
    // The directory says 2 x 1; the bitmap claims 131072 columns.
    const std::string ico(
        "\x00\x00\x01\x00\x01\x00\x02\x01\x00\x00\x00\x5b\x00\x00\x0f\x32\x00\x00\x16\x00\x00\x00\x28\x00"
        "\x00\x00\x00\x00\x02\x00\x28\x00\x00\x00\x02\x00\x04\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79"
        "\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x79\x00\x00\x50\x40\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e"
        "\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e"
        "\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\x2e\xd2\xd1\xd1\xd1\xd1\xd1\xd1\xd7\x2e\x2e"
        "\x2e\x2e\x2e\x2e\x00\x02\x00\x01\x00\x00",
        154);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(ico.data()), ico.size());
    auto h = read_ico_header(bytes);
    ASSERT_TRUE(h);
    auto img = decode_ico(bytes, 1 << 20);
    if (img) {
      EXPECT_EQ((ImageSize{img->width, img->height}), h->size);
    }
  }
}

TEST(RasterOwnDecoders, IconWithEmbeddedPng) {
  fixtures::TempDir dir;
  test::write_png(dir.path() / "e.png", 3, 2, test::solid(10, 20, 30, 40));
  const std::string png = fixtures::read_file(dir.path() / "e.png");
  Writer w;
  // Two entries: a 1 x 1 bitmap that is smaller, and the PNG, which wins.
  Writer dib;
  dib_header(dib, 1, 2, 32);
  dib.u8({1, 2, 3, 4, 0, 0, 0, 0});
  const std::uint32_t dib_at = 6 + 32;
  w.le16(0).le16(1).le16(2);
  w.u8({1, 1, 0, 0}).le16(1).le16(32).le32(static_cast<std::uint32_t>(dib.b.size())).le32(dib_at);
  w.u8({3, 2, 0, 0}).le16(1).le16(32).le32(static_cast<std::uint32_t>(png.size())).le32(dib_at + static_cast<std::uint32_t>(dib.b.size()));
  w.b.insert(w.b.end(), dib.b.begin(), dib.b.end());
  w.raw(png);
  auto h = read_ico_header(w.b);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size, (ImageSize{3, 2}));
  auto img = decode_ico(w.b, 1 << 20);
  ASSERT_TRUE(img) << img.error().display();
  EXPECT_EQ(img->width, 3u);
  EXPECT_EQ(img->pixels[0], 10);
  EXPECT_EQ(img->pixels[3], 40);
}

}  // namespace
}  // namespace kavix::media
