// Hostile originals on every media route: files that crash a codec, decode
// for ever, block an open or never end. Each answers an error for that
// picture, within a time limit, and the process goes on. Cases run in forked
// children, so a crash or a hang fails the case instead of the suite.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/forked_case.hpp"
#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "hostile_images.hpp"
#include "media/preview_cache.hpp"
#include "media/raster/raster.hpp"
#include "media/thumbnails.hpp"
#include "platform/imaging/jpeg.hpp"

namespace kavix::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every route a "thumb", "raster" or "preview" request takes for an original.
struct Route {
  std::string name;
  std::function<std::string(const fs::path& original, const fs::path& cache)>
      run;  // "" when it failed soundly
};

std::vector<Route> routes() {
  auto expect_error = [](bool failed, const std::string& what) {
    return failed ? std::string() : what + " succeeded";
  };
  return {
      {"decode_scaled_image",
       [=](const fs::path& p, const fs::path&) {
         auto r = decode_scaled_image(p, 720, CompositeScale::Fit);
         return expect_error(!r, "decode_scaled_image");
       }},
      {"convert_raster_image",
       [=](const fs::path& p, const fs::path&) {
         auto r = convert_raster_image(p);
         return expect_error(!r, "convert_raster_image");
       }},
      {"read_image_dimensions",
       [=](const fs::path& p, const fs::path&) {
         return expect_error(!read_image_dimensions(p), "read_image_dimensions");
       }},
      {"load_item_thumbnail",
       [=](const fs::path& p, const fs::path& cache) {
         auto r = load_item_thumbnail(p, std::nullopt, "K1", cache / "thumbs");
         return expect_error(!r, "load_item_thumbnail");
       }},
      {"cached_preview",
       [=](const fs::path& p, const fs::path& cache) {
         auto r = cached_preview(p, "K1", cache / "previews");
         return expect_error(!r || !*r, "cached_preview");
       }},
  };
}

// Runs every route on `original` in a child; a small valid picture decodes in
// the same child afterwards, so the process is shown to go on working.
void expect_every_route_fails(const fs::path& original, const fs::path& tmp,
                              fixtures::ChildLimits limits = {}) {
  for (const Route& route : routes()) {
    SCOPED_TRACE(original.filename().string() + " through " + route.name);
    const std::string outcome = fixtures::run_in_child(
        [&]() -> std::string {
          if (std::string r = route.run(original, tmp / "cache"); !r.empty()) return r;
          const fs::path good = tmp / "good.png";
          test::write_png(good, 40, 20, test::solid(1, 2, 3), 3);
          auto image = decode_scaled_image(good, 720, CompositeScale::Fit);
          if (!image || !*image || (*image)->width != 40) return "a good picture no longer decodes";
          return "";
        },
        limits);
    EXPECT_EQ(outcome, "");
  }
}

TEST(HostileMediaTest, JpegXrThatCrashesTheCodecIsAFailedDecode) {
  fixtures::TempDir tmp;
  for (const fs::path& crash : test::jxr_crash_files()) {
    SCOPED_TRACE(crash.filename().string());
    ASSERT_TRUE(fs::exists(crash));
    const fs::path original = tmp.path() / ("item-" + crash.filename().string());
    fs::copy_file(crash, original);
    expect_every_route_fails(original, tmp.path());
  }
  // The raster answer says which codec could not decode it.
  const fs::path original = tmp.path() / "item-jxr-abort-false.jxr";
  const std::string outcome = fixtures::run_in_child([&]() -> std::string {
    auto r = convert_raster_image(original);
    if (r) return "converted";
    if (r.error().message() != "系统无法解码 JPEG XR") return r.error().display();
    return r.error().display().find("图像数据无法解码") == std::string::npos ? r.error().display() : "";
  });
  EXPECT_EQ(outcome, "");
}

TEST(HostileMediaTest, GoodJpegXrStillDecodesThroughTheHelper) {
  fixtures::TempDir tmp;
  // Named without a JPEG XR extension: the helper reads the bytes, not the name.
  const fs::path original = tmp.path() / "photo.wdp";
  fs::copy_file(test::small_jxr_file(), original);
  auto size = read_image_dimensions(original);
  ASSERT_TRUE(size) << size.error().display();
  EXPECT_EQ(*size, (ImageSize{16, 16}));
  auto image = decode_scaled_image(original, 8, CompositeScale::Fit);
  ASSERT_TRUE(image && *image) << (image ? "nothing" : image.error().display());
  EXPECT_EQ((*image)->width, 8u);
  EXPECT_EQ((*image)->height, 8u);
  auto png = convert_raster_image(original);
  ASSERT_TRUE(png) << png.error().display();
  EXPECT_EQ(png->mime_type, "image/png");
}

// A grid that states 16 × 16 while its tiles add up to far more than the
// helper may hold: libheif's allocation fails in the helper, never in the
// program, and both decoding routes answer a failed decode.
TEST(HostileMediaTest, HeifGridBeyondTheHelpersMemoryIsAFailedDecode) {
  fixtures::TempDir tmp;
  const fs::path original = tmp.path() / "grid.heic";
  fs::copy_file(fs::path(KAVIX_SOURCE_DIR) / "tests/fuzz/corpus/heif/grid-beyond-memory.heic", original);
  const std::string outcome = fixtures::run_in_child(
      [&]() -> std::string {
        for (const Route& route : routes()) {
          if (route.name != "decode_scaled_image" && route.name != "convert_raster_image") continue;
          if (std::string r = route.run(original, tmp.path() / "cache"); !r.empty()) return r;
        }
        return "";
      },
      {.wall = 60s, .extra_memory = std::size_t{256} << 20});
  EXPECT_EQ(outcome, "");
}

TEST(HostileMediaTest, ScanBombJpegFailsWithinItsBudget) {
  fixtures::TempDir tmp;
  const fs::path bomb = tmp.path() / "bomb.jpg";
  fixtures::write_file(bomb, test::scan_bomb_jpeg(256, 256, 3000));
  // The routes that decode: a thumbnail and a scaled preview (the raster
  // route passes a JPEG through untouched).
  for (const std::string route : {"decode_scaled_image", "load_item_thumbnail"}) {
    SCOPED_TRACE(route);
    const std::string outcome = fixtures::run_in_child(
        [&]() -> std::string {
          for (const Route& r : routes())
            if (r.name == route) return r.run(bomb, tmp.path() / "cache");
          return "no such route";
        },
        {.wall = 60s});
    EXPECT_EQ(outcome, "");
  }
  auto direct = platform::jpeg_decode_file(bomb, 8, platform::kDecodeMemoryLimit, false);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "JPEG 扫描的解码量超过上限");
}

// The scans of a file may decode 20 passes over the picture's blocks between
// them: any file of 20 scans or fewer decodes, more work than that fails
// before the scan that would pass the bound.
TEST(HostileMediaTest, ScanWorkIsBoundedInPassesOverThePicture) {
  fixtures::TempDir tmp;
  struct Case {
    const char* name;
    std::uint32_t side;
    int components;
    int repeats;
    bool decodes;
  };
  // A colour picture of 256 × 256 has 1,024 luma and 2 × 256 chroma blocks;
  // its own 10 scans cost 8,192 and each repeat of its last (luma) scan 1,024.
  const Case cases[] = {
      {"grey, 20 scans", 64, 1, 14, true},
      {"grey, 21 scans", 64, 1, 15, false},
      {"colour, 32 scans: exactly 20 passes", 256, 3, 22, true},
      {"colour, 33 scans", 256, 3, 23, false},
      {"colour, 100 scans", 256, 3, 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp.path() / "scans.jpg";
    fixtures::write_file(file, test::scan_bomb_jpeg(c.side, c.side, c.repeats, c.components));
    auto r = platform::jpeg_decode_file(file, 8, platform::kDecodeMemoryLimit, false);
    if (c.decodes) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->width, c.side);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "JPEG 扫描的解码量超过上限");
    }
  }
}

// A picture the reduced decode refused as too costly is not decoded a second
// time at full size: with too little memory for the full size, that second
// try would have answered "no picture" instead of the refusal.
TEST(HostileMediaTest, RefusedJpegIsTriedOnce) {
  fixtures::TempDir tmp;
  const fs::path bomb = tmp.path() / "bomb.jpg";
  fixtures::write_file(bomb, test::scan_bomb_jpeg(1024, 1024, 200));
  const auto r = decode_scaled_image(bomb, 200, CompositeScale::Fit, DecodeLimits{.memory = 2u << 20});
  ASSERT_FALSE(r) << (*r ? "decoded" : "no picture");
  EXPECT_EQ(r.error().display(), "JPEG 扫描的解码量超过上限");
}

TEST(HostileMediaTest, FifoAndEndlessDeviceOriginalsAnswerAnErrorAtOnce) {
  fixtures::TempDir tmp;
  struct Case {
    std::string name;
    bool (*make)(const fs::path&);
  };
  const std::vector<Case> cases = {
      {"fifo.png", test::make_fifo},        {"fifo.jpg", test::make_fifo},
      {"fifo.jxr", test::make_fifo},        {"fifo.tif", test::make_fifo},
      {"zero.png", test::link_to_dev_zero}, {"zero.jpg", test::link_to_dev_zero},
      {"zero.tga", test::link_to_dev_zero}, {"zero.heic", test::link_to_dev_zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = tmp.path() / c.name;
    ASSERT_TRUE(c.make(original));
    expect_every_route_fails(original, tmp.path(), {.wall = 10s});
  }
}

class HostileThumbnailTest : public ::testing::Test {
 protected:
  fixtures::TempDir tmp_;
  fs::path item_ = tmp_.path() / "K1.info";
  fs::path cache_ = tmp_.path() / "cache";
};

TEST_F(HostileThumbnailTest, HugeStoredThumbnailGivesWayToOneMadeFromTheOriginal) {
  fs::create_directories(item_);
  const fs::path original = item_ / "photo.png";
  test::write_png(original, 80, 40, test::solid(200, 10, 10), 3);
  ASSERT_TRUE(test::make_sparse_file(item_ / "photo_thumbnail.png", std::uint64_t{3} << 30));
  const std::string outcome = fixtures::run_in_child(
      [&]() -> std::string {
        auto r = load_item_thumbnail(original, item_, "K1", cache_);
        if (!r) return r.error().display();
        if (!*r) return "no thumbnail";
        if ((*r)->mime_type != "image/jpeg" || !(*r)->bytes.starts_with("\xFF\xD8"))
          return "not a JPEG made from the original";
        return "";
      },
      {.extra_memory = std::size_t{512} << 20});
  EXPECT_EQ(outcome, "");
  // With no original to fall back on, the item simply has no picture.
  auto none = load_item_thumbnail(std::nullopt, item_, "K1", cache_);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_FALSE(*none);
}

// The cache folder on a file system that takes no user attributes (ramfs,
// mounted in a mount namespace of the child's own): the thumbnail is stored
// all the same, without its stamp, and the next request answers it by the
// modification-time rule instead of decoding the original again.
TEST_F(HostileThumbnailTest, CacheOnAFileSystemWithoutUserAttributes) {
  const fs::path original = tmp_.path() / "photo.png";
  const struct timespec older[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  test::write_png(original, 64, 32, test::solid(10, 120, 200), 3);
  ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), older, 0), 0);
  fs::create_directories(cache_);
  const std::string outcome = fixtures::run_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kavix-test", cache_.c_str(), "ramfs", 0, nullptr) != 0)
      return std::string("skip: ") + std::strerror(errno);
    fixtures::write_file(cache_ / "probe", "");
    if (::setxattr((cache_ / "probe").c_str(), "user.probe", "1", 1, 0) == 0)
      return "skip: ramfs takes user attributes";
    fs::remove(cache_ / "probe");

    const fs::path thumbs = cache_ / "thumbs";
    auto first = load_item_thumbnail(original, std::nullopt, "K1", thumbs);
    if (!first || !*first) return first ? "no thumbnail" : first.error().display();
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(thumbs, ec)) names.push_back(e.path().filename().string());
    if (names != std::vector<std::string>{"K1.jpg"})
      return "the cache holds " + std::to_string(names.size()) + " files";
    if (fixtures::read_file(thumbs / "K1.jpg") != (*first)->bytes) return "the stored file is not the answer";

    // Same time, other bytes: only the stored thumbnail can answer now.
    fixtures::write_file(original, "no longer a picture");
    if (::utimensat(AT_FDCWD, original.c_str(), older, 0) != 0) return "cannot set the time";
    auto second = load_item_thumbnail(original, std::nullopt, "K1", thumbs);
    if (!second || !*second || (*second)->bytes != (*first)->bytes)
      return "the stored thumbnail was not answered";
    return "";
  });
  if (outcome.starts_with("skip: "))
    GTEST_SKIP() << "no file system without user attributes can be mounted here (" << outcome.substr(6)
                 << ")";
  EXPECT_EQ(outcome, "");
}

TEST_F(HostileThumbnailTest, OriginalReplacedByAnOlderCopyGetsANewThumbnail) {
  const fs::path original = tmp_.path() / "photo.png";
  test::write_png(original, 64, 64, test::solid(250, 0, 0), 3);
  auto first = load_item_thumbnail(original, std::nullopt, "K1", cache_);
  ASSERT_TRUE(first && *first);
  // A copy that keeps its (older) time replaces the original.
  const fs::path copy = tmp_.path() / "copy.png";
  test::write_png(copy, 64, 64, test::solid(0, 0, 250), 3);
  const struct timespec older[2] = {{0, UTIME_OMIT}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), older, 0), 0);
  fs::rename(copy, original);
  auto second = load_item_thumbnail(original, std::nullopt, "K1", cache_);
  ASSERT_TRUE(second && *second);
  EXPECT_NE((*second)->bytes, (*first)->bytes);
}

}  // namespace
}  // namespace kavix::media
