// Photoshop files written by ImageMagick, not by our own writer, decoded by
// the program's raster route and compared with ImageMagick's own export of
// the merged composite (scripts/bootstrap installs ImageMagick).
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>

#include "fixtures/library_builder.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {
namespace {

namespace fs = std::filesystem;

const fs::path kConvert = "/usr/bin/convert";

// Arguments are passed through the shell, so each one is single-quoted.
int run_convert(const std::string& args) {
  const std::string command = kConvert.string() + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

Result<std::optional<DecodedImage>> decode(const fs::path& path) {
  return decode_scaled_image(path, 1 << 30, CompositeScale::Fit);
}

// Largest difference of any RGBA sample, or -1 when the sizes differ.
int max_difference(const DecodedImage& a, const DecodedImage& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return -1;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

struct ImCase {
  const char* file;
  const char* options;  // how ImageMagick writes the file
  // Set when our reader refuses the form on purpose.
  const char* refusal = nullptr;
};

TEST(PsdFromImageMagick, CompositeMatchesImageMagicksOwnExport) {
  if (!fs::exists(kConvert)) GTEST_SKIP() << "missing " << kConvert << ": run scripts/bootstrap to install it";
  // Two crossed gradients, so that rows, columns and channels all differ.
  const std::string picture =
      "-size 37x23 'gradient:#ff2000-#0040c0' '(' -size 23x37 'gradient:white-#303030' -rotate 90 ')' "
      "-compose Multiply -composite";
  const ImCase cases[] = {
      {"rgb8-raw.psd", "-depth 8 -compress None"},
      {"rgb8-rle.psd", "-depth 8 -compress RLE"},
      {"rgb16-raw.psd", "-depth 16 -compress None"},
      {"rgb16-rle.psd", "-depth 16 -compress RLE"},
      {"grey8-rle.psd", "-colorspace Gray -depth 8 -compress RLE"},
      {"grey8-raw.psd", "-colorspace Gray -depth 8 -compress None"},
      {"grey16-raw.psd", "-colorspace Gray -depth 16 -compress None"},
      {"grey16-rle.psd", "-colorspace Gray -depth 16 -compress RLE"},
      {"rgb8-rle.psb", "-depth 8 -compress RLE"},
      {"rgb16-raw.psb", "-depth 16 -compress None"},
      {"cmyk8-rle.psd", "-colorspace CMYK -depth 8 -compress RLE", "暂不支持此 Photoshop 合成图色彩模式"},
      {"cmyk16-raw.psd", "-colorspace CMYK -depth 16 -compress None", "暂不支持此 Photoshop 合成图色彩模式"},
  };
  fixtures::TempDir tmp;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.file);
    const fs::path file = tmp.path() / tc.file;
    ASSERT_EQ(run_convert(picture + " " + tc.options + " '" + file.string() + "'"), 0);
    const auto got = decode(file);
    if (tc.refusal) {
      ASSERT_FALSE(got) << "decoded a form the reader refuses";
      EXPECT_EQ(got.error().display(), tc.refusal);
      continue;
    }
    ASSERT_TRUE(got && *got) << (got ? "no picture" : got.error().display());
    // Index 0 is the merged composite; PNG32 keeps alpha and spreads grey.
    const fs::path ref = tmp.path() / (std::string(tc.file) + ".png");
    ASSERT_EQ(run_convert("'" + file.string() + "[0]' -depth 8 'PNG32:" + ref.string() + "'"), 0);
    const auto want = decode(ref);
    ASSERT_TRUE(want && *want) << (want ? "no picture" : want.error().display());
    const DecodedImage a = convert_pixels(**got, PixelType::Rgba8);
    const DecodedImage b = convert_pixels(**want, PixelType::Rgba8);
    EXPECT_EQ(a.width, 37u);
    EXPECT_EQ(a.height, 23u);
    // 16-bit samples may round the other way.
    const int difference = max_difference(a, b);
    EXPECT_GE(difference, 0) << "sizes differ";
    EXPECT_LE(difference, 1);
  }
}

}  // namespace
}  // namespace kavix::media
