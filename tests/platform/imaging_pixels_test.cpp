// Pixel operations shared by every decoder: area-averaging shrink (whole and
// row by row), type conversion and orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "platform/imaging/image.hpp"

namespace kavix::platform {
namespace {

// Replaces the blank buffer with px, which must hold w * h bytes.
DecodedImage grey(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  DecodedImage img = DecodedImage::blank(w, h, PixelType::Gray8);
  img.pixels = std::move(px);
  return img;
}

TEST(ImagingPixels, AreaAverageWeighsPartialPixels) {
  struct Case {
    const char* name;
    DecodedImage in;
    std::uint32_t w, h;
    // Worked values: 4x1 averages (10+20)/2 = 15 and (30+41)/2 = 35.5, which rounds to 36; the
    // column gives 255/3 = 85.
    std::vector<std::uint8_t> out;
  } cases[] = {
      {"2x2_to_1", grey(2, 2, {0, 100, 200, 100}), 1, 1, {100}},
      // 3 -> 2: target 0 covers source 0 and half of 1, target 1 the other half and 2.
      {"3_to_2", grey(3, 1, {0, 90, 180}), 2, 1, {30, 150}},
      {"4x1_to_2x1", grey(4, 1, {10, 20, 30, 41}), 2, 1, {15, 36}},
      {"same_size", grey(2, 1, {7, 9}), 2, 1, {7, 9}},
      {"column_3_to_1", grey(1, 3, {0, 0, 255}), 1, 1, {85}},
  };
  // Each case is also fed to RowResizer one source row at a time; finish consumes the resizer,
  // hence the move.
  for (const auto& c : cases) {
    auto out = resize_area(c.in, c.w, c.h);
    EXPECT_EQ(out.pixels, c.out) << c.name;
    RowResizer rows(c.in.width, c.in.height, c.w, c.h, PixelType::Gray8);
    // Rows are row_bytes apart in the source buffer.
    for (std::uint32_t y = 0; y < c.in.height; ++y) rows.push_row(c.in.pixels.data() + y * c.in.row_bytes());
    EXPECT_EQ(std::move(rows).finish().pixels, c.out) << c.name << " (row by row)";
  }
  // 16-bit samples average in their own range.
  DecodedImage wide = DecodedImage::blank(2, 1, PixelType::Gray16);
  const std::uint16_t s[2] = {1000, 60000};
  std::memcpy(wide.pixels.data(), s, 4);
  auto half = resize_area(wide, 1, 1);
  std::uint16_t v;
  std::memcpy(&v, half.pixels.data(), 2);
  // (1000 + 60000) / 2 = 30500, beyond any 8-bit value, so no narrowing happens on the way.
  EXPECT_EQ(v, 30500);
}

TEST(ImagingPixels, RowByRowMatchesWholeShrink) {
  std::mt19937 rng(7);
  // Random RGBA with odd sizes, so no target size divides the source evenly.
  DecodedImage img = DecodedImage::blank(257, 131, PixelType::Rgba8);
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(rng());
  for (auto [w, h] : {std::pair{100u, 51u}, {17u, 9u}, {1u, 1u}, {256u, 130u}}) {
    const auto whole = resize_area(img, w, h);
    RowResizer rows(257, 131, w, h, PixelType::Rgba8);
    for (std::uint32_t y = 0; y < 131; ++y) rows.push_row(img.pixels.data() + y * img.row_bytes());
    const auto streamed = std::move(rows).finish();
    ASSERT_EQ(whole.pixels.size(), streamed.pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < whole.pixels.size(); ++i)
      worst = std::max(worst, std::abs(int(whole.pixels[i]) - int(streamed.pixels[i])));
    // Streaming may differ from the whole shrink by at most 1 in any sample.
    EXPECT_LE(worst, 1) << w << "x" << h;
  }
}

TEST(ImagingPixels, TypeConversions) {
  struct Case {
    PixelType from;
    std::vector<std::uint8_t> in;
    PixelType to;
    std::vector<std::uint8_t> out;
  };
  // Packs native-endian 16-bit samples into the byte buffer an image holds.
  auto u16 = [](std::initializer_list<std::uint16_t> v) {
    std::vector<std::uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<std::uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  // Worked values: 16-bit to 8-bit divides by 257 (257 to 1, 32896 to 128) and 8-bit to 16-bit
  // multiplies by 257 (128 to 32896); floats scale by the target maximum, clamp to its range and
  // round, so 0.5 gives 32768, 2.0 gives 65535, -1.0 gives 0, 0.25 gives 63.75 rounded to 64, and
  // NaN gives 0.
  const Case cases[] = {
      {PixelType::Gray8, {77}, PixelType::Rgb8, {77, 77, 77}},
      {PixelType::GrayAlpha8, {77, 9}, PixelType::Rgba8, {77, 77, 77, 9}},
      {PixelType::Rgba8, {1, 2, 3, 4}, PixelType::Rgb8, {1, 2, 3}},  // alpha dropped, not composited
      {PixelType::Rgb8, {1, 2, 3}, PixelType::Rgba8, {1, 2, 3, 255}},
      {PixelType::Gray16, u16({0x8080}), PixelType::Rgb8, {128, 128, 128}},
      {PixelType::Rgba16, u16({0, 65535, 257, 32896}), PixelType::Rgba8, {0, 255, 1, 128}},
      {PixelType::Rgb8, {255, 0, 128}, PixelType::Rgb16, u16({65535, 0, 32896})},
      {PixelType::Rgb32F, f32({0.5f, 2.0f, NAN}), PixelType::Rgb16, u16({32768, 65535, 0})},
      {PixelType::Rgba32F, f32({-1.0f, 0.25f, 1.0f, 0.5f}), PixelType::Rgba8, {0, 64, 255, 128}},
  };
  for (const auto& c : cases) {
    DecodedImage img = DecodedImage::blank(1, 1, c.from);
    img.pixels = c.in;
    auto out = convert_pixels(img, c.to);
    EXPECT_EQ(out.type, c.to);
    EXPECT_EQ(out.pixels, c.out) << int(c.from) << " -> " << int(c.to);
  }
}

// Rotate90 turns clockwise: its first output row is the source's first column read from bottom up,
// 3 then 0; Transpose swaps x and y.
TEST(ImagingPixels, OrientationMovesEveryPixel) {
  // 3 x 2, values 0..5 in reading order.
  DecodedImage img = grey(3, 2, {0, 1, 2, 3, 4, 5});
  struct Case {
    Orientation o;
    std::uint32_t w, h;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {Orientation::Normal, 3, 2, {0, 1, 2, 3, 4, 5}},
      {Orientation::MirrorHorizontal, 3, 2, {2, 1, 0, 5, 4, 3}},
      {Orientation::Rotate180, 3, 2, {5, 4, 3, 2, 1, 0}},
      {Orientation::MirrorVertical, 3, 2, {3, 4, 5, 0, 1, 2}},
      {Orientation::Transpose, 2, 3, {0, 3, 1, 4, 2, 5}},
      {Orientation::Rotate90, 2, 3, {3, 0, 4, 1, 5, 2}},
      {Orientation::Transverse, 2, 3, {5, 2, 4, 1, 3, 0}},
      {Orientation::Rotate270, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  // The one source image is reused for every case, so each orientation starts from the same
  // pixels.
  for (const auto& c : cases) {
    auto out = apply_orientation(img, c.o);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.pixels, c.out) << int(c.o);
  }
}

// Each row: source size, the side of the square, then the expected size from the two fitting
// functions. Example: 1200 x 1601 into 1600 gives 1200 * 1600 / 1601 = 1199.25, kept as 1199.
TEST(ImagingPixels, FitIntoSquare) {
  struct Case {
    std::uint32_t w, h, side, fw, fh, iw, ih;
  } cases[] = {
      {3000, 1000, 720, 720, 240, 720, 240},
      {4000, 3000, 720, 720, 540, 720, 540},
      {1200, 1601, 1600, 1199, 1600, 1199, 1600},
      {100000, 1, 720, 720, 1, 720, 1},     // never 0
      {3, 2, 2, 2, 1, 2, 1},                // 1.33 rounds down either way
      {5, 2, 2, 2, 1, 2, 1},                // 0.8 -> 1
      {7, 2, 4, 4, 1, 4, 1},                // 1.14
      {6, 5, 4, 4, 3, 4, 3},                // 3.33
      {10, 5, 4, 4, 2, 4, 2},
  };
  for (const auto& c : cases) {
    // The sizes sit near rounding boundaries, and both functions must agree on every one of them.
    EXPECT_EQ(fit_into_square(c.w, c.h, c.side), (ImageSize{c.fw, c.fh})) << c.w << "x" << c.h;
    EXPECT_EQ(fit_into_square_integer(c.w, c.h, c.side), (ImageSize{c.iw, c.ih})) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace kavix::platform
