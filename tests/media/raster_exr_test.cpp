// OpenEXR files written with the OpenEXR library: linear, premultiplied
// float pixels become 8-bit sRGB for thumbnails and PNG bodies.
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures/library_builder.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {
namespace {

void write_exr(const std::filesystem::path& path, int w, int h, const std::vector<Imf::Rgba>& px, bool alpha) {
  Imf::RgbaOutputFile file(path.c_str(), w, h, alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
  // The strides count whole Imf::Rgba pixels: 1 to the next pixel and w to the next row.
  file.setFrameBuffer(px.data(), 1, static_cast<std::size_t>(w));
  file.writePixels(h);
}

TEST(RasterExr, ToneMapsToSrgb) {
  fixtures::TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Alpha covers 1, 0.5 and 0, plus NaN, which must behave like 0.
  const std::vector<Imf::Rgba> px = {
      Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f),    Imf::Rgba(0.25f, 0.25f, 0.25f, 0.5f),
      Imf::Rgba(0.7f, 0.2f, 0.1f, 0.0f),    Imf::Rgba(0.7f, 0.2f, 0.1f, nan),
  };
  write_exr(dir.path() / "light.exr", 4, 1, px, true);
  auto img = decode_scaled_image(dir.path() / "light.exr", 720, CompositeScale::Fit);
  ASSERT_TRUE(img && *img) << (img ? "nothing" : img.error().display());
  ASSERT_EQ((*img)->type, PixelType::Rgba8);
  // Linear 0.5 maps to sRGB 188. The second pixel, 0.25 premultiplied by 0.5, un-premultiplies to
  // 0.5, so also 188, with alpha 128. Zero and NaN alpha zero the whole pixel.
  EXPECT_EQ((*img)->pixels, (std::vector<std::uint8_t>{188, 188, 188, 255, 188, 188, 188, 128, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto body = convert_raster_image(dir.path() / "light.exr");
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(body->mime_type, "image/png");
  // In a PNG, byte 24 is the IHDR bit depth and byte 25 the colour type. That follows from 8
  // signature bytes, 4 length, 4 type, 4 width and 4 height.
  EXPECT_EQ(static_cast<unsigned char>(body->bytes[25]), 6);  // RGBA
  EXPECT_EQ(static_cast<unsigned char>(body->bytes[24]), 8);

  // Without alpha: 8-bit RGB, shrunk after the transfer.
  std::vector<Imf::Rgba> grey(40 * 20, Imf::Rgba(0.002f, 1.5f, 0.0f, 1.0f));
  write_exr(dir.path() / "flat.exr", 40, 20, grey, false);
  // 40 x 20 fitted to 10 gives 10 x 5.
  auto small = decode_scaled_image(dir.path() / "flat.exr", 10, CompositeScale::Fit);
  ASSERT_TRUE(small && *small);
  EXPECT_EQ((*small)->type, PixelType::Rgb8);
  EXPECT_EQ((*small)->width, 10u);
  EXPECT_EQ((*small)->height, 5u);
  // Linear 0.002 is on sRGB's linear segment: 0.002 * 12.92 * 255 is about 6.6, so 7. The green
  // value of 1.5 clips to 255.
  EXPECT_EQ((*small)->pixels[0], 7);
  EXPECT_EQ((*small)->pixels[1], 255);
  EXPECT_EQ((*small)->pixels[2], 0);
  auto dims = read_image_dimensions(dir.path() / "flat.exr");
  ASSERT_TRUE(dims);
  EXPECT_EQ(*dims, (ImageSize{40, 20}));

  // A damaged file is an error, not a crash: the library's exceptions stop here.
  std::string bytes = fixtures::read_file(dir.path() / "flat.exr");
  fixtures::write_file(dir.path() / "cut.exr", bytes.substr(0, bytes.size() / 2));
  auto cut = convert_raster_image(dir.path() / "cut.exr");
  EXPECT_FALSE(cut);
  fixtures::write_file(dir.path() / "head.exr", bytes.substr(0, 12));
  // Twelve bytes hold less than a full header. This is an error from the decoder, not a crash.
  EXPECT_FALSE(decode_scaled_image(dir.path() / "head.exr", 720, CompositeScale::Fit));
}

}  // namespace
}  // namespace kavix::media
