// convert_raster_image, the size checks, the float-to-sRGB transfer, the PNG
// encoder and format guessing.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "heif_files.hpp"
#include "media/raster/format.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {
namespace {

using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

// PNG bytes back to (width, height, channels, depth, samples as 16-bit values).
struct PngPixels {
  // Samples are widened to 16 bits whatever the depth, so one vector type serves 8-bit and 16-bit
  // files.
  std::uint32_t width = 0, height = 0;
  int channels = 0, depth = 0;
  std::vector<std::uint16_t> samples;
};

// PNG_TRANSFORM_IDENTITY returns the samples as stored, with no expansion, stripping or gamma
// handling, so the tests see exactly what the encoder wrote.
PngPixels read_png(const std::string& bytes) {
  // The low-level reader: the simplified one would premultiply and linearise.
  PngPixels out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Source {
    const std::string* bytes;
    std::size_t at;
  } src{&bytes, 0};
  // A lambda with no captures converts to the plain function pointer libpng expects. The position
  // travels through the io pointer, and reads are served in order from the string.
  png_set_read_fn(png, &src, [](png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (s->at + n > s->bytes->size()) png_error(p, "short");
    std::memcpy(data, s->bytes->data() + s->at, n);
    s->at += n;
  });
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.channels = png_get_channels(png, info);
  out.depth = png_get_bit_depth(png, info);
  png_bytepp rows = png_get_rows(png, info);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t i = 0; i < out.width * out.channels; ++i)
      out.samples.push_back(out.depth == 16
                                ? static_cast<std::uint16_t>((rows[y][2 * i] << 8) | rows[y][2 * i + 1])
                                : rows[y][i]);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// The IHDR colour type and depth of PNG bytes.
std::pair<int, int> png_kind(const std::string& bytes) {
  // The IHDR data follows an 8-byte signature, a 4-byte chunk length, a 4-byte type, and the width
  // and height, which puts depth at 24 and colour type at 25. Shorter input gives {-1, -1}.
  if (bytes.size() < 26) return {-1, -1};
  return {static_cast<unsigned char>(bytes[25]), static_cast<unsigned char>(bytes[24])};
}

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// An 18-byte TGA header for image type 2 (uncompressed true-colour), with little-endian width and
// height at offsets 12 and 14 and bits per pixel at 16.
std::string tga_header(std::uint16_t w, std::uint16_t h, std::uint8_t bits) {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(w & 0xFF);
  t[13] = char(w >> 8);
  t[14] = char(h & 0xFF);
  t[15] = char(h >> 8);
  t[16] = char(bits);
  t[17] = 0x20;  // top-left origin
  return t;
}

TEST(RasterConvert, PassesNativeFormatsThroughByContent) {
  TempDir dir;
  // A PNG named .jpg, a JPEG named .bin: the bytes decide the MIME type.
  test::write_png(dir.path() / "photo.jpg", 4, 3, test::solid(1, 2, 3));
  test::write_jpeg(dir.path() / "photo.bin", 8, 8, test::solid(1, 2, 3));
  struct Case {
    const char* file;
    const char* mime;
  } cases[] = {{"photo.jpg", "image/png"}, {"photo.bin", "image/jpeg"}};
  for (const auto& c : cases) {
    auto r = convert_raster_image(dir.path() / c.file);
    ASSERT_TRUE(r) << c.file << ": " << r.error().display();
    EXPECT_EQ(r->mime_type, c.mime);
    // Passed through unchanged: streamed from the original, never read whole.
    EXPECT_EQ(r->file, dir.path() / c.file);
    EXPECT_TRUE(r->bytes.empty());
  }
  // Native bytes are never size-checked: a 40,000 x 10 PNG passes.
  test::write_png(dir.path() / "wide.png", 40000, 10, test::solid(0, 0, 0), 1);
  auto wide = convert_raster_image(dir.path() / "wide.png");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->mime_type, "image/png");
  EXPECT_EQ(wide->file, dir.path() / "wide.png");
}

TEST(RasterConvert, TextAnimationAndUnknownFormats) {
  TempDir dir;
  // SVG passes through as text with its own MIME type. The .apng file holds no recognisable bytes,
  // yet it still comes back as image/png.
  write_file(dir.path() / "drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  write_file(dir.path() / "moving.apng", "not recognisable bytes");
  // A QOI header made of the magic, big-endian width and height, 4 channels and colour space 0. It
  // is recognised, but it has no preview path.
  write_file(dir.path() / "a.qoi", std::string("qoif") + be32(1) + be32(1) + "\x04\x00");
  write_file(dir.path() / "noext", "nothing recognisable");
  // A 128-byte PCX header. The message ends with the lower-cased extension, so ".PCX" shows as
  // "pcx", and a file with no extension ends with nothing.
  write_file(dir.path() / "cells.PCX", std::string("\x0a\x05\x01\x08", 4) + std::string(124, '\0'));

  auto svg = convert_raster_image(dir.path() / "drawing.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->mime_type, "image/svg+xml");
  EXPECT_EQ(svg->file, dir.path() / "drawing.svg");
  auto apng = convert_raster_image(dir.path() / "moving.apng");
  ASSERT_TRUE(apng);
  EXPECT_EQ(apng->mime_type, "image/png");

  struct Case {
    const char* file;
    const char* message;
  } cases[] = {{"a.qoi", "当前无法预览此图像格式：qoi"},
               {"noext", "当前无法预览此图像格式："},
               {"cells.PCX", "当前无法预览此图像格式：pcx"}};
  for (const auto& c : cases) {
    auto r = convert_raster_image(dir.path() / c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The scaled decode gives no picture for them, and no error.
  auto none = decode_scaled_image(dir.path() / "a.qoi", 720, CompositeScale::Fit);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(RasterConvert, OpeningFailuresAndSystemCodecHints) {
  TempDir dir;
  auto missing = convert_raster_image(dir.path() / "gone.tga");
  ASSERT_FALSE(missing);
  // The message names the path, and the operating system's reason stays in the causes.
  EXPECT_EQ(missing.error().message(), "无法读取图像 " + (dir.path() / "gone.tga").string());
  ASSERT_FALSE(missing.error().causes().empty());

  // photo.HEIC with PNG bytes still goes to the system codec, which fails.
  test::write_png(dir.path() / "photo.HEIC", 4, 4, test::solid(1, 1, 1));
  auto heic = convert_raster_image(dir.path() / "photo.HEIC");
  ASSERT_FALSE(heic);
  EXPECT_EQ(heic.error().message(), "系统无法解码 HEIC/HEIF，请确认已安装 Windows HEIF 图像扩展");
  ASSERT_FALSE(heic.error().causes().empty());

  // A HEIF that libheif cannot open fails at the opening step: its message
  // stands right over libheif's own, in the raster answer and the thumbnail.
  const std::string heif = read_file(test::large_heic_file());
  const std::pair<const char*, std::string> damaged[] = {{"cut after its file type", heif.substr(0, 28)},
                                                         {"cut in its metadata", heif.substr(0, 200)}};
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    write_file(dir.path() / "damaged.heic", bytes);
    auto raster = convert_raster_image(dir.path() / "damaged.heic");
    ASSERT_FALSE(raster);
    EXPECT_EQ(raster.error().message(), "系统无法解码 HEIC/HEIF，请确认已安装 Windows HEIF 图像扩展");
    ASSERT_EQ(raster.error().causes().size(), 2u) << raster.error().display();
    EXPECT_EQ(raster.error().causes()[0], "Windows 无法识别图像");
    auto thumb = decode_scaled_image(dir.path() / "damaged.heic", 720, CompositeScale::Fit);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error().message(), "Windows 无法识别图像");
    // The thumbnail error is the inner part of the raster error. Its message is the raster error's
    // first cause, and its only cause is the raster error's second.
    EXPECT_EQ(thumb.error().causes(), std::vector<std::string>{raster.error().causes()[1]});
  }

  struct Hint {
    const char* ext;
    std::optional<std::string_view> hint;
  } hints[] = {{"jxr", "JPEG XR"},
               {"wdp", "JPEG XR"},
               {"hdp", "JPEG XR"},
               {"dng", "DNG，请确认文件含有兼容的内嵌预览"},
               {"heif", "HEIC/HEIF，请确认已安装 Windows HEIF 图像扩展"},
               {"tiff", std::nullopt},
               {"png", std::nullopt}};
  // Hints exist only for extensions the system codec serves; TIFF and PNG get none.
  for (const auto& h : hints) EXPECT_EQ(system_codec_hint(h.ext), h.hint) << h.ext;
}

TEST(RasterConvert, DecodedFamilyBecomesPngInItsOwnPixelType) {
  TempDir dir;
  // farbfeld 2 x 1: 16-bit RGBA stays 16-bit RGBA.
  std::string ff = "farbfeld" + be32(2) + be32(1);
  for (std::uint16_t v : {0x1234, 0x5678, 0x9ABC, 0xFFFF, 0x0000, 0x0101, 0x8000, 0x4000})
    ff += std::string{char(v >> 8), char(v & 0xFF)};
  write_file(dir.path() / "pic.ff", ff);
  // A binary PPM 2 x 1 named .dat: found by its content.
  write_file(dir.path() / "pic.dat", std::string("P6\n2 1\n255\n") + "\x10\x20\x30\x40\x50\x60");
  // A 1 x 1 Radiance picture: float RGB becomes 16-bit RGB, clamped to 0..1.
  write_file(dir.path() / "sky.hdr", std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n") +
                                         std::string("\x80\x40\xff\x81", 4));

  auto ffp = convert_raster_image(dir.path() / "pic.ff");
  ASSERT_TRUE(ffp) << ffp.error().display();
  EXPECT_EQ(ffp->mime_type, "image/png");
  // Colour type 6 with depth 16 shows that 16-bit RGBA was kept, and the samples compare exactly.
  EXPECT_EQ(png_kind(ffp->bytes), (std::pair{6, 16}));
  auto ffpx = read_png(ffp->bytes);
  EXPECT_EQ(ffpx.samples,
            (std::vector<std::uint16_t>{0x1234, 0x5678, 0x9ABC, 0xFFFF, 0x0000, 0x0101, 0x8000, 0x4000}));

  auto ppm = convert_raster_image(dir.path() / "pic.dat");
  ASSERT_TRUE(ppm) << ppm.error().display();
  EXPECT_EQ(png_kind(ppm->bytes), (std::pair{2, 8}));
  EXPECT_EQ(read_png(ppm->bytes).samples, (std::vector<std::uint16_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));

  auto hdr = convert_raster_image(dir.path() / "sky.hdr");
  ASSERT_TRUE(hdr) << hdr.error().display();
  EXPECT_EQ(png_kind(hdr->bytes), (std::pair{2, 16}));
  // e = 0x81: scale 2^(129-136); mantissas 128.5, 64.5, 255.5 -> 1.0 (clamped), 0.504, 1.0 (clamped)
  const auto px = read_png(hdr->bytes).samples;
  ASSERT_EQ(px.size(), 3u);
  EXPECT_EQ(px[0], 65535);
  // The green value 64.5 / 128 ≈ 0.504 scales to about 33023, and a difference of 1 allows for
  // rounding in the conversion.
  EXPECT_NEAR(px[1], std::lround(64.5 / 128.0 * 65535), 1);
  EXPECT_EQ(px[2], 65535);
}

TEST(RasterConvert, SizeLimitsAndMemoryBudget) {
  TempDir dir;
  // Only a header: the size check comes before any pixel is read.
  write_file(dir.path() / "huge.tga", tga_header(8000, 6000, 24));
  auto huge = convert_raster_image(dir.path() / "huge.tga");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "图像尺寸 8000×6000 超过预览转换上限");

  write_file(dir.path() / "empty.tga", tga_header(0, 5, 24));
  auto empty = convert_raster_image(dir.path() / "empty.tga");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "无效的图像尺寸 0×5");

  // 1000 x 1000 x 3 bytes of pixels against a 1 MB budget.
  write_file(dir.path() / "mid.tga", tga_header(1000, 1000, 24) + std::string(3'000'000, '\x7f'));
  // 1000 × 1000 × 3 is 3,000,000 bytes of pixels against a budget of 1,000,000. The error keeps
  // the detail in its causes.
  auto over = convert_raster_image(dir.path() / "mid.tga", DecodeLimits{.memory = 1'000'000});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "图像解码所需内存超过预览上限");
  ASSERT_FALSE(over.error().causes().empty());
  // Under the same budget, the scaled decode yields no picture instead of an error.
  auto none = decode_scaled_image(dir.path() / "mid.tga", 100, CompositeScale::Fit,
                                  DecodeLimits{.memory = 1'000'000});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Pixels fit, but the file's own bytes do not fit what is left.
  auto tight = convert_raster_image(dir.path() / "mid.tga", DecodeLimits{.memory = 4'000'000});
  ASSERT_FALSE(tight);
  auto fits = convert_raster_image(dir.path() / "mid.tga", DecodeLimits{.memory = 7'000'000});
  ASSERT_TRUE(fits) << fits.error().display();

  // Truncated pixel data: the decode error, under its fixed message.
  write_file(dir.path() / "short.tga", tga_header(10, 10, 24) + std::string(100, '\x01'));
  auto shortr = convert_raster_image(dir.path() / "short.tga");
  ASSERT_FALSE(shortr);
  EXPECT_EQ(shortr.error().message(), "无法解码图像像素");
}

TEST(RasterLimits, CheckImageDimensions) {
  struct Case {
    std::uint32_t w, h;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {1, 1, nullptr},
      {32768, 1220, nullptr},                               // 39,976,960 pixels
      {6324, 6324, nullptr},                                // 39,992,976
      {6325, 6325, "图像尺寸 6325×6325 超过预览转换上限"},  // 40,005,625
      {32769, 1, "图像尺寸 32769×1 超过预览转换上限"},
      {1, 32769, "图像尺寸 1×32769 超过预览转换上限"},
      {8000, 6000, "图像尺寸 8000×6000 超过预览转换上限"},
      {0, 5, "无效的图像尺寸 0×5"},
      {7, 0, "无效的图像尺寸 7×0"},
      {0xFFFFFFFF, 0xFFFFFFFF, "图像尺寸 4294967295×4294967295 超过预览转换上限"},
  };
  for (const auto& c : cases) {
    auto r = check_image_dimensions(c.w, c.h);
    if (!c.error) {
      EXPECT_TRUE(r) << c.w << "x" << c.h;
    } else {
      ASSERT_FALSE(r) << c.w << "x" << c.h;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// The expected bytes follow the sRGB curve. Below 0.0031308 the value is multiplied by 12.92, so
// 0.002 gives 6.6, which rounds to 7. Above it the curve is 1.055·v^(1/2.4) − 0.055, so 0.5 gives
// 187.5, which rounds to 188. NaN and negatives become 0, and values over 1 become 255.
TEST(RasterFloat, LinearToSrgbTransfer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Rgb {
    float in;
    std::uint8_t out;
  } rgb[] = {{0.002f, 7}, {1.5f, 255}, {nan, 0},   {0.5f, 188},
             {0.0f, 0},   {1.0f, 255}, {-3.0f, 0}, {0.0031308f, 10}};
  for (const auto& c : rgb) {
    float in[3] = {c.in, c.in, c.in};
    std::uint8_t out[3];
    linear_rgb32f_to_srgb8(in, out, 1);
    EXPECT_EQ(out[0], c.out) << c.in;
    EXPECT_EQ(out[2], c.out) << c.in;
  }
  // RGBA input is premultiplied, so colour is divided by alpha before the curve: 0.25 / 0.5 gives
  // 0.5, which becomes 188, while alpha 0.5 becomes 128. A zero, negative or non-finite alpha
  // zeroes the whole pixel.
  struct Rgba {
    float in[4];
    std::uint8_t out[4];
  } rgba[] = {
      {{0.5f, 0.5f, 0.5f, 1.0f}, {188, 188, 188, 255}},
      {{0.25f, 0.25f, 0.25f, 0.5f}, {188, 188, 188, 128}},  // premultiplied
      {{0.7f, 0.2f, 0.1f, 0.0f}, {0, 0, 0, 0}},
      {{0.7f, 0.2f, 0.1f, nan}, {0, 0, 0, 0}},
      {{0.7f, 0.2f, 0.1f, inf}, {0, 0, 0, 0}},
      {{0.7f, 0.2f, 0.1f, -1.0f}, {0, 0, 0, 0}},
      {{0.5f, 0.5f, 0.5f, 2.0f}, {188, 188, 188, 255}},  // alpha clamped to 1 before dividing
  };
  for (const auto& c : rgba) {
    std::uint8_t out[4];
    linear_rgba32f_to_srgba8(c.in, out, 1);
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.out, c.out + 4))
        << c.in[0] << "," << c.in[3];
  }
  // Other pixel types are left as they are.
  DecodedImage grey = DecodedImage::blank(1, 1, PixelType::Gray16);
  EXPECT_EQ(float_image_to_srgb8(grey).type, PixelType::Gray16);
}

TEST(RasterEncode, PngKeepsPixelTypeAndJpegDropsAlpha) {
  struct Case {
    PixelType type;
    int color, depth;
  } cases[] = {{PixelType::Gray8, 0, 8},  {PixelType::GrayAlpha8, 4, 8}, {PixelType::Rgb8, 2, 8},
               {PixelType::Rgba8, 6, 8},  {PixelType::Gray16, 0, 16},    {PixelType::Rgba16, 6, 16},
               {PixelType::Rgb32F, 2, 16}};
  for (const auto& c : cases) {
    DecodedImage img = DecodedImage::blank(3, 2, c.type);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7);
    // 3 × 2 × 3 gives 18 floats; they replace the byte pattern with values from 0 to 0.85, so all
    // inputs lie in the valid range.
    if (c.type == PixelType::Rgb32F) {
      for (std::size_t i = 0; i < 18; ++i) {
        const float v = 0.05f * i;
        std::memcpy(img.pixels.data() + 4 * i, &v, 4);
      }
    }
    auto png = encode_png_image(img);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mime_type, "image/png");
    EXPECT_EQ(png_kind(png->bytes), (std::pair{c.color, c.depth}));
  }
  // 16-bit samples are written big-endian as PNG requires.
  DecodedImage g16 = DecodedImage::blank(1, 1, PixelType::Gray16);
  const std::uint16_t v = 0x1234;
  // The sample is copied in host byte order, so reading 0x1234 back means the encoder converted it
  // to PNG's big-endian order.
  std::memcpy(g16.pixels.data(), &v, 2);
  EXPECT_EQ(read_png(encode_png_image(g16)->bytes).samples, (std::vector<std::uint16_t>{0x1234}));

  DecodedImage rgba = DecodedImage::blank(16, 16, PixelType::Rgba8);
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
    rgba.pixels[i] = 200;
    rgba.pixels[i + 3] = 0;  // fully transparent: the colour is kept, not composited
  }
  auto jpeg = encode_preview_jpeg(rgba);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->mime_type, "image/jpeg");
  ASSERT_GE(jpeg->bytes.size(), 3u);
  // Every JPEG begins with the SOI marker FF D8 followed by another marker's FF.
  EXPECT_EQ(jpeg->bytes.substr(0, 3), "\xff\xd8\xff");
  TempDir dir;
  write_file(dir.path() / "back.jpg", jpeg->bytes);
  auto back = decode_scaled_image(dir.path() / "back.jpg", 720, CompositeScale::Fit);
  ASSERT_TRUE(back && *back);
  // Red 200 and green 0 survive, which means alpha was dropped rather than blended into a
  // background. The tolerance of 4 allows for JPEG loss.
  EXPECT_NEAR((*back)->pixels[0], 200, 4);
  EXPECT_NEAR((*back)->pixels[1], 0, 4);
}

TEST(RasterFormat, ContentWinsOverExtension) {
  struct Case {
    std::string head;
    const char* ext;
    std::optional<ImageFormat> expected;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", "jpg", ImageFormat::Png},
      {"\xff\xd8\xff\xe0", "png", ImageFormat::Jpeg},
      {"GIF89a", "bmp", ImageFormat::Gif},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "png", ImageFormat::WebP},
      {std::string("II*\0", 4), "png", ImageFormat::Tiff},
      {std::string("MM\0*", 4), "", ImageFormat::Tiff},
      {std::string("\0\0\0\x18"
                   "ftypavif\0\0\0\0avifmif1",
                   24),
       "jpg", ImageFormat::Avif},
      {std::string("\0\0\0\x18"
                   "ftypmif1\0\0\0\0mif1avif",
                   24),
       "", ImageFormat::Avif},
      {std::string("\0\0\0\x14"
                   "ftypheic\0\0\0\0mif1",
                   20),
       "avif", ImageFormat::Avif},  // not AVIF: extension decides
      {"BM\x36\0", "ico", ImageFormat::Bmp},
      {std::string("\0\0\1\0\1\0", 6), "bmp", ImageFormat::Ico},
      {"DDS |", "png", ImageFormat::Dds},
      {"#?RADIANCE\n", "png", ImageFormat::Hdr},
      {"#?RGBE\n", "", ImageFormat::Hdr},
      {"\x76\x2f\x31\x01", "png", ImageFormat::OpenExr},
      {"farbfeld", "png", ImageFormat::Farbfeld},
      {"P6\n1 1\n255\n", "png", ImageFormat::Pnm},
      {"P7\nWIDTH 1\n", "", ImageFormat::Pnm},
      {"P9\n", "", std::nullopt},
      {"qoif", "png", ImageFormat::Qoi},
      {std::string("\0\0\2\0\0\0\0\0", 8), "tga", ImageFormat::Tga},  // no signature: by extension
      {"plain text", "tga", ImageFormat::Tga},
      {"plain text", "txt", std::nullopt},
      {"", "jpeg", ImageFormat::Jpeg},
  };
  // The same order the converter uses: the content is consulted first, and the extension only when
  // the content names no format.
  for (const auto& c : cases) {
    std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
    auto f = format_from_content(head);
    if (!f) f = format_from_extension(c.ext);
    EXPECT_EQ(f, c.expected) << c.head << " / " << c.ext;
  }
  // The extension is the text after the last dot of the file name, in lower case; a non-ASCII
  // extension yields an empty one.
  EXPECT_EQ(lower_extension("a/b/Photo.JPEG"), "jpeg");
  EXPECT_EQ(lower_extension("a/b/archive.tar.GZ"), "gz");
  EXPECT_EQ(lower_extension("a/b/noext"), "");
  EXPECT_EQ(lower_extension(std::string("a/b/x.\xff\xfe")), "");
  // A leading dot that is the only one starts a hidden name, not an extension.
  EXPECT_EQ(lower_extension("a/b/.PSD"), "");
  // The dot in the directory "a.d" does not count, and ".obj" is a hidden name. "..obj" has a
  // second dot, so "obj" is its extension.
  EXPECT_EQ(lower_extension("a.d/.obj"), "");
  EXPECT_EQ(lower_extension("a/..obj"), "obj");
  EXPECT_EQ(lower_extension("a/.hidden.Obj"), "obj");
}

TEST(RasterFormat, WrongExtensionStillDecodesByContent) {
  TempDir dir;
  // A BMP named .png and a TGA... no: TGA has no signature. A PPM named .jpg.
  std::string bmp = "BM" + std::string(8, '\0') + std::string("\x36\0\0\0", 4);
  std::string info(40, '\0');
  info[0] = 40;
  info[4] = 2;   // width 2
  // A positive height stores rows bottom-up, which for a single row makes no difference.
  info[8] = 1;   // height 1
  info[12] = 1;  // planes
  info[14] = 24;
  // The six BGR bytes of the row are padded with 2 zero bytes, since BMP rows are padded to a
  // multiple of 4 bytes.
  bmp += info + std::string("\x01\x02\x03\x04\x05\x06\0\0", 8);
  write_file(dir.path() / "really-bmp.png", bmp);
  // This PPM header is separated by spaces rather than newlines, which PNM allows.
  write_file(dir.path() / "really-ppm.jpg", std::string("P6 2 1 255\n") + "\x10\x20\x30\x40\x50\x60");
  for (const char* name : {"really-bmp.png", "really-ppm.jpg"}) {
    auto img = decode_scaled_image(dir.path() / name, 720, CompositeScale::Fit);
    ASSERT_TRUE(img && *img) << name;
    EXPECT_EQ((*img)->width, 2u) << name;
    EXPECT_EQ((*img)->type, PixelType::Rgb8) << name;
  }
  auto bmp_img = *decode_scaled_image(dir.path() / "really-bmp.png", 720, CompositeScale::Fit);
  // BGR on disk, RGB in memory.
  EXPECT_EQ(bmp_img->pixels, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
  // The dimensions also come from the content, so the .jpg name does not mislead the size reader.
  auto dims = read_image_dimensions(dir.path() / "really-ppm.jpg");
  ASSERT_TRUE(dims);
  EXPECT_EQ(*dims, (ImageSize{2, 1}));
}

}  // namespace
}  // namespace kavix::media
