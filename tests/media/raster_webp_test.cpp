// WebP files written with libwebp: still pictures shrink inside the decoder,
// animations give their first frame.
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <string>

#include "fixtures/library_builder.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {
namespace {

// Encodes an animated lossless WebP of w by h pixels in memory, with one solid-colour frame per
// entry of frames and each frame starting 100 ms after the one before. It returns the assembled
// file bytes. Failed libwebp calls are recorded as test failures but do not stop the function.
std::string animation(int w, int h, const std::vector<std::array<std::uint8_t, 4>>& frames) {
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  int t = 0;
  for (const auto& c : frames) {
    WebPPicture pic;
    EXPECT_TRUE(WebPPictureInit(&pic));
    pic.use_argb = 1;
    pic.width = w;
    pic.height = h;
    EXPECT_TRUE(WebPPictureAlloc(&pic));
    std::vector<std::uint8_t> rgba;
    // The frame's RGBA quadruple is repeated w*h times, which gives the row stride of w*4 bytes
    // passed on the next line.
    for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), c.begin(), c.end());
    WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, t, &config));
    WebPPictureFree(&pic);
    t += 100;
  }
  // Adding a null picture at the final timestamp ends the animation and fixes the duration of the
  // last frame before assembly.
  WebPAnimEncoderAdd(enc, nullptr, t, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &data));
  // The bytes are copied out before WebPDataClear releases the buffer they live in.
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

TEST(RasterWebp, AnimationGivesItsFirstFrame) {
  fixtures::TempDir dir;
  // The first frame is opaque red and the second is half-transparent blue, so the first pixel
  // shows which frame was decoded.
  fixtures::write_file(dir.path() / "moving.webp", animation(40, 30, {{250, 10, 10, 255}, {10, 10, 250, 128}}));
  auto img = decode_scaled_image(dir.path() / "moving.webp", 720, CompositeScale::Fit);
  ASSERT_TRUE(img && *img) << (img ? "nothing" : img.error().display());
  EXPECT_EQ((*img)->type, PixelType::Rgba8);
  EXPECT_EQ((*img)->width, 40u);
  EXPECT_EQ((*img)->height, 30u);
  EXPECT_EQ(std::vector<int>((*img)->pixels.begin(), (*img)->pixels.begin() + 4), (std::vector<int>{250, 10, 10, 255}));

  // Fitting 40x30 into 20 halves both sides, which gives 20x15.
  auto small = decode_scaled_image(dir.path() / "moving.webp", 20, CompositeScale::Fit);
  ASSERT_TRUE(small && *small);
  EXPECT_EQ((*small)->width, 20u);
  EXPECT_EQ((*small)->height, 15u);
  EXPECT_EQ((*small)->pixels[0], 250);

  auto body = convert_raster_image(dir.path() / "moving.webp");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->mime_type, "image/webp");

  // Cut short: an error, never a crash.
  const std::string bytes = fixtures::read_file(dir.path() / "moving.webp");
  // Dropping the last 20 bytes leaves the file shorter than its container header declares.
  fixtures::write_file(dir.path() / "cut.webp", bytes.substr(0, bytes.size() - 20));
  auto cut = decode_scaled_image(dir.path() / "cut.webp", 720, CompositeScale::Fit);
  EXPECT_FALSE(cut && *cut);
}

}  // namespace
}  // namespace kavix::media
