// The system imaging component: reduced-scale JPEG sizes, TIFF by strips and
// tiles, HEIF and JPEG XR files made by their own encoders, and real TIFFs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "fixtures/forked_case.hpp"
#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "platform/imaging/codecs.hpp"
#include "platform/imaging/decode_helper.hpp"
#include "platform/imaging/helper_protocol.hpp"
#include "platform/imaging/jpeg.hpp"
#include "platform/imaging/imaging.hpp"

extern char** environ;

namespace kavix::platform {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

TEST(ImagingJpeg, RequestedSizeOfTheReducedDecode) {
  struct Case {
    std::uint32_t w, h, side, rw, rh;
  } cases[] = {
      {3000, 2000, 1600, 1500, 1000},  // half
      {4000, 3000, 1600, 1000, 750},   // quarter
      {4000, 3000, 720, 500, 375},     // eighth
      {3000, 1000, 720, 375, 125},     // a quarter (750) is still larger than 720
      {6000, 4000, 720, 720, 480},     // even an eighth is too large: the fitted size
      {3001, 1001, 1600, 1501, 501},   // halves round up
      {1001, 3, 126, 126, 1},          // 1001/8 rounds up to 126
      {1001, 3, 125, 125, 0 + 1},      // fitted, short side raised to 1
  };
  for (const auto& c : cases) {
    const ImageSize r = reduced_jpeg_request({c.w, c.h}, c.side);
    EXPECT_EQ(r, (ImageSize{c.rw, c.rh})) << c.w << "x" << c.h << " side " << c.side;
  }
}

TEST(ImagingJpeg, ReducedDecodeSizesAndDeclines) {
  TempDir dir;
  const auto wide = dir.path() / "wide.jpg";
  test::write_jpeg(wide, 3000, 1000, test::solid(200, 100, 50), {.markers = {}, .quality = 50});
  auto thumb = wic_decode_scaled_jpeg(wide, 720, CompositeScale::Fit);
  ASSERT_TRUE(thumb && *thumb);
  EXPECT_EQ((*thumb)->width, 375u);
  EXPECT_EQ((*thumb)->height, 125u);
  EXPECT_EQ((*thumb)->type, PixelType::Rgb8);
  EXPECT_NEAR((*thumb)->pixels[0], 200, 3);
  EXPECT_NEAR((*thumb)->pixels[1], 100, 3);
  EXPECT_NEAR((*thumb)->pixels[2], 50, 3);

  const auto small = dir.path() / "small.jpg";
  test::write_jpeg(small, 1000, 800, test::solid(1, 2, 3), {.markers = {}, .quality = 50});
  auto fit = wic_decode_scaled_jpeg(small, 1600, CompositeScale::Fit);
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().message(), "无需调用原生缩放");
  for (auto scale : {CompositeScale::OnlyIfLarger, CompositeScale::FullSize}) {
    auto none = wic_decode_scaled_jpeg(small, 1600, scale);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  auto size = wic_read_image_size(small);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (ImageSize{1000, 800}));
}

// Pixel (x, y) of the test pattern: distinct per position, half transparent on the right.
std::array<std::uint8_t, 4> pattern(std::uint32_t x, std::uint32_t y) {
  return {std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t(x + y), std::uint8_t(x < 20 ? 255 : 128)};
}

TEST(ImagingJpeg, DecodePastItsDeadlineFails) {
  TempDir dir;
  const fs::path file = dir.path() / "photo.jpg";
  test::write_jpeg(file, 64, 48, test::solid(10, 20, 30));
  auto in_time = jpeg_decode_file(file, 8, kDecodeMemoryLimit, false);
  ASSERT_TRUE(in_time) << in_time.error().display();
  const auto late = jpeg_decode_file(file, 8, kDecodeMemoryLimit, false, std::chrono::steady_clock::now());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "JPEG 解码超过时间上限");
}

// The helper is waited for within its time limit; past it, the whole process
// group goes and the decode fails.
TEST(ImagingHelper, AHelperThatNeverAnswersIsKilledAtItsTimeLimit) {
  ASSERT_TRUE(fs::exists(imaging_helper_path())) << imaging_helper_path();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The helper reads its input to the end, which a pipe held open never has.
  const auto started = std::chrono::steady_clock::now();
  auto r = helper_decode(fds[0], {.mode = helper_protocol::kDecode, .wall = std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "图像数据无法解码: 图像解码进程超时");
  EXPECT_LT(took, std::chrono::seconds(10));  // a bound on a hang, not a timing claim
}

// Makes every later attempt of this process (and its children) to start a
// thread fail, as a thread stack refused under a memory limit does; other
// processes still start. False where the system takes no such filter.
bool refuse_new_threads() {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      // clone3 passes its flags in memory a filter cannot read: callers fall back to clone.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// HEIF decodes on the helper's one thread: a codec thread that cannot start
// (under the memory limit, its stack is what gets refused) must not be
// waited for. A single picture and a grid of tiles decode with no thread at all.
TEST(ImagingHelper, HeifDecodesWhenNoThreadCanStart) {
  const fs::path corpus = fs::path(KAVIX_SOURCE_DIR) / "tests/fuzz/corpus/heif";
  const std::string outcome = fixtures::run_in_child([&]() -> std::string {
    if (!refuse_new_threads()) return "skip: no seccomp filter";
    try {
      std::thread([] {}).join();
      return "a thread still started";
    } catch (const std::system_error&) {
    }
    const struct {
      const char* file;
      ImageSize size;
    } cases[] = {{"s.heic", {24, 16}}, {"grid-larger-than-stored.heic", {16, 1552}}};
    for (const auto& c : cases) {
      const UniqueFd fd(::open((corpus / c.file).c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) return std::string(c.file) + ": cannot open";
      auto image =
          helper_decode(fd.get(), {.mode = helper_protocol::kHeifDecode, .wall = std::chrono::seconds(10)});
      if (!image) return std::string(c.file) + ": " + image.error().display();
      if (image->width != c.size.width || image->height != c.size.height)
        return std::string(c.file) + ": decoded at " + std::to_string(image->width) + "x" +
               std::to_string(image->height);
    }
    return "";
  });
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "");
}

TEST(ImagingTiff, StripsAndTilesGiveTheExactPixels) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t rows_per_strip, tile;
  } cases[] = {{"strips.tif", 7, 0}, {"one_strip.tif", 1000, 0}, {"tiles.tif", 0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_tiff(dir.path() / c.name, 37, 29, pattern, c.rows_per_strip, c.tile);
    auto size = wic_read_image_size(dir.path() / c.name);
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(*size, (ImageSize{37, 29}));
    auto img = wic_decode_scaled(dir.path() / c.name, 0, CompositeScale::FullSize);
    ASSERT_TRUE(img && *img) << (img ? "nothing" : img.error().display());
    ASSERT_EQ((*img)->type, PixelType::Rgba8);
    ASSERT_EQ((*img)->width, 37u);
    ASSERT_EQ((*img)->height, 29u);
    int bad = 0;
    for (std::uint32_t y = 0; y < 29; ++y)
      for (std::uint32_t x = 0; x < 37; ++x) {
        const auto want = pattern(x, y);
        const std::uint8_t* p = (*img)->pixels.data() + (y * 37 + x) * 4;
        // Unassociated alpha comes back as it was stored (within rounding).
        for (int k = 0; k < 4; ++k) bad += std::abs(int(p[k]) - int(want[k])) > 1;
      }
    EXPECT_EQ(bad, 0);

    // Shrunk band by band: 37 x 29 into 10 gives 10 x 8, each pixel an average.
    auto small = wic_decode_scaled(dir.path() / c.name, 10, CompositeScale::Fit);
    ASSERT_TRUE(small && *small);
    EXPECT_EQ((*small)->width, 10u);
    EXPECT_EQ((*small)->height, 8u);
  }
}

TEST(ImagingTiff, SizeLimitAppliesEvenToThumbnails) {
  TempDir dir;
  const auto file = dir.path() / "strip.tif";
  // 50,000 x 1,000 bilevel: the stored size is refused before any pixel is read.
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 50000);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1000);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1000);
  std::vector<std::uint8_t> row(50000 / 8, 0);
  for (std::uint32_t y = 0; y < 1000; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  TIFFClose(t);
  auto r = wic_decode_scaled(file, 720, CompositeScale::Fit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "图像尺寸 50000×1000 超过预览转换上限");
}

TEST(ImagingTiff, BudgetRefusesAStripThatCannotBeStreamed) {
  TempDir dir;
  const auto file = dir.path() / "one.tif";
  test::write_tiff(file, 400, 300, pattern, 300);
  // One strip of 400 x 300 x 4 = 480,000 bytes.
  auto refused = wic_decode_scaled(file, 100, CompositeScale::Fit, DecodeLimits{.memory = 400'000});
  EXPECT_FALSE(refused);
  auto fine = wic_decode_scaled(file, 100, CompositeScale::Fit, DecodeLimits{.memory = 600'000});
  ASSERT_TRUE(fine && *fine) << (fine ? "nothing" : fine.error().display());
  EXPECT_EQ((*fine)->width, 100u);
  EXPECT_EQ((*fine)->height, 75u);
}

TEST(ImagingSystem, UnknownContentIsUnrecognised) {
  TempDir dir;
  fixtures::write_file(dir.path() / "photo.heic", "\x89PNG\r\n\x1a\n not really");
  auto r = wic_decode_scaled(dir.path() / "photo.heic", 720, CompositeScale::Fit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Windows 无法识别图像");
  EXPECT_FALSE(wic_read_image_size(dir.path() / "missing.tif"));
  // A DNG that holds no raw data at all.
  fixtures::write_file(dir.path() / "camera.dng", std::string("II*\0\x08\0\0\0\0\0", 10));
  EXPECT_FALSE(wic_decode_scaled(dir.path() / "camera.dng", 720, CompositeScale::Fit));
}

// Runs a program with arguments; true when it exits with 0.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct EncodedBy {
  const char* tool;
  const char* input_ext;
  const char* output;
};

TEST(ImagingSystem, HeifAndJpegXrFromTheirEncoders) {
  const EncodedBy cases[] = {{"/usr/bin/heif-enc", "png", "red.heic"}, {"/usr/bin/JxrEncApp", "bmp", "red.jxr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    if (!fs::exists(c.tool)) GTEST_SKIP() << "missing " << c.tool << ": run scripts/bootstrap to install it";
    TempDir dir;
    const auto input = dir.path() / (std::string("in.") + c.input_ext);
    if (std::string(c.input_ext) == "png") {
      test::write_png(input, 64, 48, test::solid(200, 30, 40), 3);
    } else {
      // 24-bit bottom-up BMP, the encoder's own input format.
      std::string bmp = "BM" + std::string(12, '\0');
      std::string info(40, '\0');
      info[0] = 40;
      info[4] = 64;
      info[8] = 48;
      info[12] = 1;
      info[14] = 24;
      bmp += info;
      bmp[10] = 54;
      for (int i = 0; i < 64 * 48; ++i) bmp += std::string{char(40), char(30), char(200)};
      fixtures::write_file(input, bmp);
    }
    const auto output = dir.path() / c.output;
    const std::vector<std::string> args = std::string(c.tool).ends_with("heif-enc")
                                              ? std::vector<std::string>{c.tool, "-q", "90", "-o", output, input}
                                              : std::vector<std::string>{c.tool, "-i", input, "-o", output, "-q", "1"};
    ASSERT_TRUE(run(args)) << c.tool << " failed";

    auto size = wic_read_image_size(output);
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(*size, (ImageSize{64, 48}));
    auto img = wic_decode_scaled(output, 32, CompositeScale::Fit);
    ASSERT_TRUE(img && *img) << (img ? "nothing" : img.error().display());
    EXPECT_EQ((*img)->width, 32u);
    EXPECT_EQ((*img)->height, 24u);
    EXPECT_EQ((*img)->type, PixelType::Rgba8);
    const std::uint8_t* p = (*img)->pixels.data() + ((12 * 32) + 16) * 4;
    EXPECT_NEAR(p[0], 200, 12);
    EXPECT_NEAR(p[1], 30, 12);
    EXPECT_NEAR(p[2], 40, 12);
    EXPECT_EQ(p[3], 255);
  }
}

// A grid whose tiles make a picture far taller than its stored 16 x 16: the
// answer still fits the asked side instead of trusting the stored size.
TEST(ImagingSystem, DecodedLargerThanStoredStillFits) {
  const fs::path file = fs::path(KAVIX_SOURCE_DIR) / "tests/fuzz/corpus/heif/grid-larger-than-stored.heic";
  auto size = wic_read_image_size(file);
  ASSERT_TRUE(size) << size.error().display();
  ASSERT_EQ(*size, (ImageSize{16, 16}));
  for (const std::uint32_t side : {64u, 16u}) {
    SCOPED_TRACE(side);
    auto img = wic_decode_scaled(file, side, CompositeScale::Fit);
    ASSERT_TRUE(img && *img) << (img ? "nothing" : img.error().display());
    EXPECT_EQ((*img)->height, side);
    EXPECT_LE((*img)->width, side);
    EXPECT_EQ((*img)->pixels.size(), std::size_t{(*img)->width} * (*img)->height * 4);
  }
  auto whole = wic_decode_scaled(file, 0, CompositeScale::FullSize);
  ASSERT_TRUE(whole && *whole) << (whole ? "nothing" : whole.error().display());
  EXPECT_EQ((*whole)->height, 1552u);
}

TEST(ImagingRealFiles, ShippedTiffs) {
  const fs::path pixbuf = "/usr/libexec/installed-tests/gdk-pixbuf";
  const fs::path sample = "/usr/libexec/installed-tests/SDL2_image/sample.tif";
  if (!fs::exists(sample) || !fs::exists(pixbuf)) GTEST_SKIP() << "test image packages missing: run scripts/bootstrap";
  struct Case {
    fs::path file;
    ImageSize size;
  } good[] = {{sample, {23, 42}}, {pixbuf / "dpi.tiff", {0, 0}},
              {pixbuf / "test-images/randomly-modified/valid.1.tiff", {0, 0}}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.file.string());
    auto size = wic_read_image_size(c.file);
    ASSERT_TRUE(size) << size.error().display();
    if (c.size.width) {
      EXPECT_EQ(*size, c.size);
    }
    auto img = wic_decode_scaled(c.file, 0, CompositeScale::FullSize);
    ASSERT_TRUE(img && *img) << (img ? "nothing" : img.error().display());
    EXPECT_EQ((*img)->width, size->width);
    EXPECT_EQ((*img)->pixels.size(), std::size_t{size->width} * size->height * 4);
  }
  for (const char* bad : {"test-images/fail/bug780269.tif", "test-images/fail/bug784903-overflow-dimensions.tiff"}) {
    SCOPED_TRACE(bad);
    auto img = wic_decode_scaled(pixbuf / bad, 720, CompositeScale::Fit);
    EXPECT_FALSE(img && *img);
  }
}

}  // namespace
}  // namespace kavix::platform
