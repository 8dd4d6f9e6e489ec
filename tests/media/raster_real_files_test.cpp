// Image files that no test of ours wrote: the samples and reference pictures
// that Debian's image test packages install (scripts/bootstrap installs them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fixtures/library_builder.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {
namespace {

namespace fs = std::filesystem;

const fs::path kPixbuf = "/usr/libexec/installed-tests/gdk-pixbuf";
const fs::path kSamples = "/usr/libexec/installed-tests/SDL2_image";

#define REQUIRE_FILE(path)                                                                       \
  if (!fs::exists(path)) GTEST_SKIP() << "missing " << (path) << ": run scripts/bootstrap to install it"

DecodedImage rgba(const fs::path& path) {
  auto img = decode_scaled_image(path, 1 << 30, CompositeScale::Fit);
  EXPECT_TRUE(img && *img) << path << ": " << (img ? "no picture" : img.error().display());
  if (!img || !*img) return {};
  return convert_pixels(**img, PixelType::Rgba8);
}

// Largest difference of any sample.
int max_difference(const DecodedImage& a, const DecodedImage& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 1000;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

TEST(RasterRealFiles, TargaVariantsMatchTheirReferencePictures) {
  const fs::path dir = kPixbuf / "test-images/reftests/tga";
  REQUIRE_FILE(dir);
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".tga") continue;
    const fs::path ref = entry.path().string() + ".ref.png";
    if (!fs::exists(ref)) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto got = rgba(entry.path());
    const auto want = rgba(ref);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(max_difference(got, want), 0);
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no reference pairs found in " << dir;
}

TEST(RasterRealFiles, OtherReferencePictures) {
  const fs::path dir = kPixbuf / "test-images/reftests";
  REQUIRE_FILE(dir);
  for (const char* name : {"mandatory-bitmasks.bmp", "squares.ico", "colormap-too-small.tga",
                           "rle-too-many-pixels.tga", "rle-too-many-pixels-2.tga"}) {
    SCOPED_TRACE(name);
    const auto got = rgba(dir / name);
    const auto want = rgba(dir / (std::string(name) + ".ref.png"));
    EXPECT_EQ(max_difference(got, want), 0);
  }
}

// The GIF suite describes each file's first frame as raw RGBA bytes.
TEST(RasterRealFiles, GifFirstFramesMatchTheSuite) {
  const fs::path dir = kPixbuf / "test-images/gif-test-suite";
  REQUIRE_FILE(dir);
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".conf") continue;
    std::ifstream in(entry.path());
    std::string line, section, input, frame0, pixels;
    std::uint32_t width = 0, height = 0;
    std::map<std::string, std::string> frame_pixels;
    while (std::getline(in, line)) {
      if (line.starts_with("[")) section = line;
      auto eq = line.find(" = ");
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
      if (section == "[config]" && key == "input") input = value;
      if (section == "[config]" && key == "width") width = static_cast<std::uint32_t>(std::stoul(value));
      if (section == "[config]" && key == "height") height = static_cast<std::uint32_t>(std::stoul(value));
      if (section == "[config]" && key == "frames") frame0 = value.substr(0, value.find(','));
      if (key == "pixels") frame_pixels[section] = value;
    }
    const auto it = frame_pixels.find("[" + frame0 + "]");
    if (input.empty() || it == frame_pixels.end() || !fs::exists(dir / it->second)) continue;
    // giflib refuses a full code table without a clear code (a deferred
    // clear), and an image descriptor of width or height 0.
    if (input == "max-codes.gif" || input == "image-zero-height.gif" || input == "image-zero-width.gif" ||
        input == "image-zero-size.gif")
      continue;
    // Full-screen images without any timing (we compose them into one frame),
    // and a first frame drawn over the suite's own background colour.
    if (input == "gif87a-animation.gif" || input == "dispose-restore-previous.gif") continue;
    SCOPED_TRACE(input);
    auto img = decode_scaled_image(dir / input, 1 << 30, CompositeScale::Fit);
    if (!check_image_dimensions(width, height)) {
      // Beyond the preview limits: no picture, and no error either.
      ASSERT_TRUE(img);
      EXPECT_FALSE(*img);
      continue;
    }
    ASSERT_TRUE(img && *img) << (img ? "no picture" : img.error().display());
    const std::string want = fixtures::read_file(dir / it->second);
    const auto got = convert_pixels(**img, PixelType::Rgba8);
    ASSERT_EQ(got.pixels.size(), want.size());
    // Transparent pixels may carry any colour in the reference.
    std::size_t first_bad = want.size();
    for (std::size_t i = 0; i < want.size() && first_bad == want.size(); i += 4) {
      const auto a = static_cast<std::uint8_t>(want[i + 3]);
      if (got.pixels[i + 3] != a) first_bad = i;
      for (int c = 0; c < 3 && a != 0; ++c)
        if (got.pixels[i + c] != static_cast<std::uint8_t>(want[i + c])) first_bad = i;
    }
    EXPECT_EQ(first_bad, want.size()) << "first differing pixel " << first_bad / 4;
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

TEST(RasterRealFiles, OnePictureInManyFormats) {
  REQUIRE_FILE(kSamples / "sample.png");
  const auto reference = rgba(kSamples / "sample.png");
  ASSERT_EQ(reference.width, 23u);
  ASSERT_EQ(reference.height, 42u);
  struct Case {
    const char* file;
    int tolerance;  // 0 for lossless formats
  } cases[] = {{"sample.bmp", 0}, {"sample.ico", 0}, {"sample.pnm", 0}, {"sample.tga", 0},
               {"sample.tif", 0}, {"sample.webp", 40}, {"sample.jpg", 60}, {"sample.avif", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    REQUIRE_FILE(kSamples / c.file);
    const auto got = rgba(kSamples / c.file);
    EXPECT_LE(max_difference(got, reference), c.tolerance);
    auto dims = read_image_dimensions(kSamples / c.file);
    ASSERT_TRUE(dims) << dims.error().display();
    EXPECT_EQ(*dims, (ImageSize{23, 42}));
  }
  // WebP shrinks inside its decoder: still the exact fitted size.
  auto webp = decode_scaled_image(kSamples / "sample.webp", 10, CompositeScale::Fit);
  ASSERT_TRUE(webp && *webp);
  EXPECT_EQ((*webp)->width, 5u);
  EXPECT_EQ((*webp)->height, 10u);
  // Formats that are recognised but not previewed.
  for (const char* f : {"sample.qoi", "sample.pcx", "sample.jxl", "sample.xcf"}) {
    auto r = convert_raster_image(kSamples / f);
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(r.error().message(), std::string("当前无法预览此图像格式：") + fs::path(f).extension().string().substr(1));
  }
}

TEST(RasterRealFiles, DamagedFilesNeverGiveAPicture) {
  const fs::path dir = kPixbuf / "test-images/fail";
  REQUIRE_FILE(dir);
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    // Whatever comes back (an error, nothing, or a partial picture of a file
    // that is only malformed late), it must come back without a crash, and
    // a picture must be as large as it claims.
    auto img = decode_scaled_image(entry.path(), 720, CompositeScale::Fit);
    if (img && *img) {
      EXPECT_EQ((*img)->pixels.size(), platform::pixel_bytes((*img)->width, (*img)->height, (*img)->type));
    }
    (void)convert_raster_image(entry.path());
    (void)read_image_dimensions(entry.path());
  }
}

TEST(RasterRealFiles, HugeFilesAreRefusedFromTheirHeaders) {
  REQUIRE_FILE(kPixbuf / "large.png");
  // 25,200 x 33,300: no picture, no error; the raster body passes it through.
  auto none = decode_scaled_image(kPixbuf / "large.png", 720, CompositeScale::Fit);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto dims = read_image_dimensions(kPixbuf / "large.png");
  ASSERT_TRUE(dims);
  EXPECT_EQ(*dims, (ImageSize{25200, 33300}));
  auto body = convert_raster_image(kPixbuf / "large.png");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->mime_type, "image/png");
}

}  // namespace
}  // namespace kavix::media
