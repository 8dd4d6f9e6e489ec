// decode_scaled_image, read_image_dimensions and the JPEG orientation reader
// on files the tests write with the codec libraries.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {
namespace {

using fixtures::TempDir;
using fixtures::write_file;

enum class Kind { Jpeg, Png, Tiff };

struct SizeCase {
  const char* name;
  Kind kind;
  std::uint32_t w, h;
  std::uint32_t side;
  CompositeScale scale;
  std::optional<ImageSize> expected;  // nothing when absent
};

class ScaledSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ScaledSize, GivesTheExactSize) {
  const auto& c = GetParam();
  TempDir dir;
  // The extension is chosen from the kind, so each case reaches the decoder for its format by file
  // name as well as by content.
  const auto file = dir.path() / (std::string("img.") + (c.kind == Kind::Jpeg ? "jpg" : c.kind == Kind::Png ? "png" : "tif"));
  // A gradient, so nothing compresses into a degenerate file.
  auto px = [](std::uint32_t x, std::uint32_t y) {
    // Each channel keeps only the low byte of its coordinate, so the pattern wraps every 256
    // pixels; alpha is always opaque.
    return std::array<std::uint8_t, 4>{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 255};
  };
  if (c.kind == Kind::Jpeg) {
    // No extra markers, so no Exif orientation can turn the result; quality 50 keeps the large
    // JPEG cases small on disk.
    test::write_jpeg(file, c.w, c.h, px, {.markers = {}, .quality = 50});
  } else if (c.kind == Kind::Png) {
    test::write_png(file, c.w, c.h, px, 3);
  } else {
    test::write_tiff(file, c.w, c.h, px, 64);
  }

  // The result has two levels: the outer one fails on an error, and the inner one is empty when no
  // picture is produced.
  auto image = decode_scaled_image(file, c.side, c.scale);
  // Even the cases that expect no picture must decode without an error; only the inner value is
  // empty.
  ASSERT_TRUE(image) << image.error().display();
  if (!c.expected) {
    EXPECT_FALSE(*image);
    return;
  }
  ASSERT_TRUE(*image);
  EXPECT_EQ((*image)->width, c.expected->width);
  EXPECT_EQ((*image)->height, c.expected->height);
  // The buffer must be exactly the size that pixel_bytes derives from the width, the height and
  // the pixel type, with no row padding.
  EXPECT_EQ((*image)->pixels.size(), platform::pixel_bytes((*image)->width, (*image)->height, (*image)->type));
  if (c.kind == Kind::Tiff) {
    // TIFF results are checked to be RGBA; the other kinds may choose their own pixel type.
    EXPECT_EQ((*image)->type, PixelType::Rgba8);
  }
}

using CS = CompositeScale;
// JPEG expectations follow a reduced scale that keeps the longer side within the side. 3000 wide
// at 1/4 is 750, which exceeds 720, so 1/8 gives 375 x 125. 4000 wide at 1/2 is 2000, which
// exceeds 1600, so 1/4 gives 1000 x 750. 6000 wide at 1/8 is still 750, so it is fitted on down to
// 720 x 480. For PNG, 1200 x 1601 at 1600 gives 1200 * 1600 / 1601, which is 1199.25, so 1199. A
// 1600 x 900 picture with OnlyIfLarger gives nothing because its side only equals the limit.
INSTANTIATE_TEST_SUITE_P(
    Raster, ScaledSize,
    ::testing::Values(
        // JPEG: reduced DCT scale, never enlarged back to the side.
        SizeCase{"jpeg_3000x1000_thumb_eighth", Kind::Jpeg, 3000, 1000, 720, CS::Fit, ImageSize{375, 125}},
        SizeCase{"jpeg_3000x2000_preview_half", Kind::Jpeg, 3000, 2000, 1600, CS::OnlyIfLarger, ImageSize{1500, 1000}},
        SizeCase{"jpeg_4000x3000_preview_quarter", Kind::Jpeg, 4000, 3000, 1600, CS::OnlyIfLarger, ImageSize{1000, 750}},
        SizeCase{"jpeg_4000x3000_thumb_eighth", Kind::Jpeg, 4000, 3000, 720, CS::Fit, ImageSize{500, 375}},
        SizeCase{"jpeg_6000x4000_thumb_fitted", Kind::Jpeg, 6000, 4000, 720, CS::Fit, ImageSize{720, 480}},
        SizeCase{"jpeg_1000x800_fit_whole", Kind::Jpeg, 1000, 800, 1600, CS::Fit, ImageSize{1000, 800}},
        SizeCase{"jpeg_1000x800_preview_nothing", Kind::Jpeg, 1000, 800, 1600, CS::OnlyIfLarger, std::nullopt},
        // Platform decoder: area averaging into the square.
        SizeCase{"png_3000x1000_thumb", Kind::Png, 3000, 1000, 720, CS::Fit, ImageSize{720, 240}},
        SizeCase{"png_500x400_thumb_whole", Kind::Png, 500, 400, 720, CS::Fit, ImageSize{500, 400}},
        SizeCase{"png_500x400_preview_nothing", Kind::Png, 500, 400, 1600, CS::OnlyIfLarger, std::nullopt},
        SizeCase{"png_1600x900_preview_nothing", Kind::Png, 1600, 900, 1600, CS::OnlyIfLarger, std::nullopt},
        SizeCase{"png_1200x1601_preview", Kind::Png, 1200, 1601, 1600, CS::OnlyIfLarger, ImageSize{1199, 1600}},
        SizeCase{"png_4000x3000_preview", Kind::Png, 4000, 3000, 1600, CS::OnlyIfLarger, ImageSize{1600, 1200}},
        SizeCase{"png_2001x3_rounds_up_to_one", Kind::Png, 2001, 1, 720, CS::Fit, ImageSize{720, 1}},
        SizeCase{"png_40000x10_over_side_limit", Kind::Png, 40000, 10, 720, CS::Fit, std::nullopt},
        // System codec: Fant-style fit in integer arithmetic, RGBA.
        SizeCase{"tiff_4000x3000_thumb", Kind::Tiff, 4000, 3000, 720, CS::Fit, ImageSize{720, 540}},
        SizeCase{"tiff_300x200_preview_nothing", Kind::Tiff, 300, 200, 1600, CS::OnlyIfLarger, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// 64 x 32 with a red top-left 32 x 16 quarter and blue elsewhere: where the
// red quarter lands shows the orientation applied.
std::array<std::uint8_t, 4> quarter(std::uint32_t x, std::uint32_t y) {
  // The red area spans x 0..31 and y 0..15 of the 64 x 32 source.
  if (x < 32 && y < 16) return {255, 0, 0, 255};
  return {0, 0, 255, 255};
}

// The function finds the pixel's byte offset from the pixel type's bytes per pixel, in row-major
// order. Loose thresholds accept the colour drift that JPEG compression adds.
bool red_at(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  const auto bpp = platform::bytes_per_pixel(img.type);
  const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * bpp;
  return p[0] > 200 && p[2] < 60;
}

struct OrientationCase {
  unsigned exif;
  std::uint32_t w, h;
  // Corners of the result that are red: top-left, top-right, bottom-left, bottom-right.
  bool tl, tr, bl, br;
};

class Orientation8 : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation8, TurnsThePixelsAsExifDefines) {
  const auto& c = GetParam();
  TempDir dir;
  const auto file = dir.path() / "o.jpg";
  // The Exif block goes in an APP1 segment. Quality 95 keeps red and blue apart after compression.
  test::write_jpeg(file, 64, 32, quarter, {.markers = {{JPEG_APP0 + 1, test::exif_block(c.exif)}}, .quality = 95});

  auto o = read_jpeg_orientation(file);
  ASSERT_TRUE(o);
  EXPECT_EQ(static_cast<unsigned>(*o), c.exif);

  // The picture is 64 x 32 and the side is 720, so Fit decodes the whole picture and applies only
  // the orientation.
  auto image = decode_scaled_image(file, 720, CompositeScale::Fit);
  ASSERT_TRUE(image && *image);
  const DecodedImage& img = **image;
  ASSERT_EQ(img.width, c.w);
  ASSERT_EQ(img.height, c.h);
  // The samples sit two pixels in from each corner, away from blurred block edges and the red/blue
  // boundary.
  EXPECT_EQ(red_at(img, 2, 2), c.tl);
  EXPECT_EQ(red_at(img, img.width - 3, 2), c.tr);
  EXPECT_EQ(red_at(img, 2, img.height - 3), c.bl);
  EXPECT_EQ(red_at(img, img.width - 3, img.height - 3), c.br);

  // The reported dimensions are the turned ones, so orientations 5 to 8 give 32 x 64.
  auto dims = read_image_dimensions(file);
  ASSERT_TRUE(dims);
  EXPECT_EQ(*dims, (ImageSize{c.w, c.h}));
}

// Orientations 1 to 4 keep 64 x 32 and 5 to 8 swap to 32 x 64. The red corner moves as mirroring
// and turning dictate: 3 puts it bottom-right and 6 puts it top-right.
INSTANTIATE_TEST_SUITE_P(Raster, Orientation8,
                         ::testing::Values(OrientationCase{1, 64, 32, true, false, false, false},
                                           OrientationCase{2, 64, 32, false, true, false, false},
                                           OrientationCase{3, 64, 32, false, false, false, true},
                                           OrientationCase{4, 64, 32, false, false, true, false},
                                           OrientationCase{5, 32, 64, true, false, false, false},
                                           OrientationCase{6, 32, 64, false, true, false, false},
                                           OrientationCase{7, 32, 64, false, false, false, true},
                                           OrientationCase{8, 32, 64, false, false, true, false}));

// 2000 x 1000 at a quarter is 500 x 250. Orientation 6 turns that into the expected 250 x 500.
TEST(RasterOrientation, ReducedRouteTurnsTooAndDimensionsSwap) {
  // The reduced JPEG route (2000 x 1000 at a quarter) still applies orientation 6.
  TempDir dir;
  const auto file = dir.path() / "big.jpg";
  // The second argument to exif_block writes the block big-endian, the same way the big_endian
  // search case uses it.
  test::write_jpeg(file, 2000, 1000, test::solid(10, 200, 30),
                   {.markers = {{JPEG_APP0 + 1, test::exif_block(6, true)}}, .quality = 50});
  auto image = decode_scaled_image(file, 720, CompositeScale::Fit);
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->width, 250u);
  EXPECT_EQ((*image)->height, 500u);
  auto dims = read_image_dimensions(file);
  ASSERT_TRUE(dims);
  // The dimensions come from the header at full size, turned, rather than from the reduced decode.
  EXPECT_EQ(*dims, (ImageSize{1000, 2000}));
}

TEST(RasterOrientation, SearchRules) {
  TempDir dir;
  // This APP1 segment carries XMP rather than Exif: an identifier and a NUL, then XML. The reader
  // must skip it and keep looking at later APP1 segments.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> markers;
    std::optional<unsigned> expected;
  };
  // Values 0 and 9 lie outside 1..8, so they yield no orientation instead of a clamped one.
  std::vector<Case> cases = {
      {"no_app1", {}, std::nullopt},
      {"xmp_then_exif", {{JPEG_APP0 + 1, xmp}, {JPEG_APP0 + 1, test::exif_block(8)}}, 8u},
      {"big_endian", {{JPEG_APP0 + 1, test::exif_block(3, true)}}, 3u},
      {"value_out_of_range", {{JPEG_APP0 + 1, test::exif_block(9)}}, std::nullopt},
      {"zero_value", {{JPEG_APP0 + 1, test::exif_block(0)}}, std::nullopt},
  };
  // Exif only after the first 1 MiB: 17 segments of ~64 KiB in front.
  Case late{"exif_after_first_mib", {}, std::nullopt};
  // 17 segments of 65,000 bytes come to 1,105,000 bytes, which is past 1 MiB (1,048,576), so the
  // Exif after them is not found.
  for (int i = 0; i < 17; ++i) late.markers.push_back({JPEG_APP0 + 2, std::string(65000, 'p')});
  late.markers.push_back({JPEG_APP0 + 1, test::exif_block(6)});
  cases.push_back(late);
  // The same Exif just before the limit is still found.
  Case early{"exif_just_inside_first_mib", {}, 6u};
  // 15 segments come to 975,000 bytes, which is under 1 MiB, so this Exif is still reached.
  for (int i = 0; i < 15; ++i) early.markers.push_back({JPEG_APP0 + 2, std::string(65000, 'p')});
  early.markers.push_back({JPEG_APP0 + 1, test::exif_block(6)});
  cases.push_back(early);

  for (const auto& c : cases) {
    const auto file = dir.path() / (std::string(c.name) + ".jpg");
    // The picture is tiny because only the marker layout before it matters here.
    test::write_jpeg(file, 16, 16, test::solid(1, 2, 3), {.markers = c.markers, .quality = 90});
    const auto o = read_jpeg_orientation(file);
    if (c.expected) {
      ASSERT_TRUE(o) << c.name;
      EXPECT_EQ(static_cast<unsigned>(*o), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(o) << c.name;
    }
  }
  // Not a JPEG at all, and a file that does not exist.
  write_file(dir.path() / "x.jpg", "GIF89a....");
  // Wrong content and a missing file both end as an empty orientation, never as an error.
  EXPECT_FALSE(read_jpeg_orientation(dir.path() / "x.jpg"));
  EXPECT_FALSE(read_jpeg_orientation(dir.path() / "missing.jpg"));
}

TEST(RasterBudget, RefusesPicturesOverTheInjectedBudget) {
  TempDir dir;
  // 600 x 500 RGBA is 1,200,000 bytes of pixels.
  const auto png = dir.path() / "a.png";
  // The picture is RGBA with alpha 128. At 4 bytes per pixel, 600 x 500 needs 1,200,000 bytes.
  test::write_png(png, 600, 500, test::solid(9, 9, 9, 128));
  DecodeLimits small{.memory = 1'000'000};
  // 1,200,000 exceeds the 1,000,000 budget, so the result is "no picture" rather than an error.
  auto none = decode_scaled_image(png, 100, CompositeScale::Fit, small);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  DecodeLimits enough{.memory = 1'300'000};
  // A budget of 1,300,000 covers the 1,200,000 bytes of pixels, so the decode goes ahead and fits
  // the picture to 100 wide.
  auto some = decode_scaled_image(png, 100, CompositeScale::Fit, enough);
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->width, 100u);

  auto converted = convert_raster_image(png, small);  // native: bytes pass through, no decode
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->mime_type, "image/png");
}

TEST(RasterDecode, GifWithOnlyIfLargerIsNothingAndAlphaSurvives) {
  TempDir dir;
  // A 1 x 1 GIF: even tiny GIFs get no scaled preview.
  static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                      0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02,
                                      0x44, 0x01, 0x00, 0x3B};
  write_file(dir.path() / "g.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
  // A side of 0 with OnlyIfLarger still gives nothing for a GIF and not an error.
  auto none = decode_scaled_image(dir.path() / "g.gif", 0, CompositeScale::OnlyIfLarger);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto thumb = decode_scaled_image(dir.path() / "g.gif", 720, CompositeScale::Fit);
  ASSERT_TRUE(thumb && *thumb) << (thumb ? "" : thumb.error().display());
  // The GIF comes out as RGBA and is compared byte for byte with the one expected pixel.
  ASSERT_EQ((*thumb)->type, PixelType::Rgba8);
  EXPECT_EQ((*thumb)->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255}));

  // A transparent PNG keeps its alpha for the preview cache to look at.
  test::write_png(dir.path() / "t.png", 1800, 10, test::solid(0, 255, 0, 254));
  // At 1800 wide the picture is larger than 1600, so OnlyIfLarger produces a preview.
  auto preview = decode_scaled_image(dir.path() / "t.png", 1600, CompositeScale::OnlyIfLarger);
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ((*preview)->type, PixelType::Rgba8);
  // Index 3 is the first pixel's alpha. 254 must survive the scaling unchanged.
  EXPECT_EQ((*preview)->pixels[3], 254);
}

TEST(RasterDecode, MissingAndDamagedFilesAreErrorsUnknownOnesNothing) {
  TempDir dir;
  // A missing file is an error from both calls, unlike unknown content, which gives an empty
  // picture.
  EXPECT_FALSE(decode_scaled_image(dir.path() / "missing.png", 720, CompositeScale::Fit));
  EXPECT_FALSE(read_image_dimensions(dir.path() / "missing.png"));

  // A PNG signature with a broken header: damaged, so an error.
  write_file(dir.path() / "bad.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDRxx", 18));
  // The 18 bytes hold the signature and the start of an IHDR chunk that is cut off. A recognised
  // but damaged file is an error.
  EXPECT_FALSE(decode_scaled_image(dir.path() / "bad.png", 720, CompositeScale::Fit));

  // Bytes of no known format with an unknown extension: no picture.
  write_file(dir.path() / "notes.txt", "just some text that is no image");
  auto none = decode_scaled_image(dir.path() / "notes.txt", 720, CompositeScale::Fit);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace kavix::media

namespace kavix::media {
namespace {

// Two routes are compared. The non-interlaced file can be scaled row by row, while the interlaced
// one is decoded whole first. Both must give identical bytes.
TEST(RasterPng, InterlacedAndStreamedRoutesAgreeAcrossPixelTypes) {
  TempDir dir;
  auto px = [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{std::uint8_t(x * 3), std::uint8_t(y * 5), std::uint8_t(x + 2 * y),
                                       std::uint8_t(255 - x)};
  };
  struct Case {
    int channels, depth;
    PixelType type;
  } cases[] = {{1, 8, PixelType::Gray8},   {2, 8, PixelType::GrayAlpha8}, {3, 8, PixelType::Rgb8},
               {4, 8, PixelType::Rgba8},   {1, 16, PixelType::Gray16},    {4, 16, PixelType::Rgba16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + "ch " + std::to_string(c.depth) + "bit");
    const auto plain = dir.path() / "plain.png";
    const auto laced = dir.path() / "laced.png";
    // The trailing arguments are channel count, bit depth and whether to interlace.
    test::write_png(plain, 90, 60, px, c.channels, c.depth, false);
    test::write_png(laced, 90, 60, px, c.channels, c.depth, true);
    // Shrunk: the plain file streams rows, the interlaced one decodes whole first.
    auto a = decode_scaled_image(plain, 30, CompositeScale::Fit);
    // 90 x 60 fitted to 30 divides both sides by 3, giving 30 x 20.
    auto b = decode_scaled_image(laced, 30, CompositeScale::Fit);
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ((*a)->type, c.type);
    EXPECT_EQ((*a)->width, 30u);
    EXPECT_EQ((*a)->height, 20u);
    EXPECT_EQ((*a)->pixels, (*b)->pixels);
    // Whole: the exact samples (16-bit ones repeat the byte).
    auto whole = decode_scaled_image(laced, 720, CompositeScale::Fit);
    ASSERT_TRUE(whole && *whole);
    // Converting to RGBA8 lets every pixel type be checked the same way.
    const auto rgba = convert_pixels(**whole, PixelType::Rgba8);
    // Pixel (11, 7) in a 90-wide RGBA row sits at (7 * 90 + 11) * 4, which is byte 2564.
    const std::uint8_t* p = rgba.pixels.data() + (std::size_t{7} * 90 + 11) * 4;
    const auto want = px(11, 7);
    EXPECT_EQ(p[0], want[0]);
    // Grey files store one sample, so only the first channel is compared against the source.
    if (c.channels >= 3) {
      EXPECT_EQ(p[1], want[1]);
      EXPECT_EQ(p[2], want[2]);
    }
    // Even channel counts (2 and 4) carry alpha, which is 255 - 11 = 244 here. One- and
    // three-channel files come out opaque.
    EXPECT_EQ(p[3], c.channels % 2 == 0 ? want[3] : 255);
  }
}

TEST(RasterJpeg, AdobeCmykComesOutAsRgb) {
  TempDir dir;
  // Adobe-style CMYK (stored inverted): no cyan, full magenta, no yellow, no black.
  const auto cmyk = dir.path() / "cmyk.jpg";
  {
    std::FILE* f = std::fopen(cmyk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    // The encoder takes four components per pixel as CMYK. The rows below store each ink inverted,
    // so 255 means none.
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // The TRUE argument writes complete tables, so the file decodes on its own.
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(16 * 4);
    for (int x = 0; x < 16; ++x) {
      row[4 * x] = 255;
      row[4 * x + 1] = 0;
      row[4 * x + 2] = 255;
      row[4 * x + 3] = 255;
    }
    // next_scanline advances with each write, so the loop writes the same row 16 times.
    while (cinfo.next_scanline < 16) {
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Compression must finish, flushing its output into the file, before the struct is destroyed
    // and the file closed.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
  }
  auto img = decode_scaled_image(cmyk, 720, CompositeScale::Fit);
  ASSERT_TRUE(img && *img) << (img ? "nothing" : img.error().display());
  // The decoder converts to 3-channel RGB. The tolerance of 4 absorbs compression and
  // colour-conversion rounding.
  ASSERT_EQ((*img)->type, PixelType::Rgb8);
  EXPECT_NEAR((*img)->pixels[0], 255, 4);
  EXPECT_NEAR((*img)->pixels[1], 0, 4);
  EXPECT_NEAR((*img)->pixels[2], 255, 4);
}

}  // namespace
}  // namespace kavix::media
