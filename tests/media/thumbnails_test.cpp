// Thumbnails: the library's stored ones, the cached ones, and made ones.

#include "media/thumbnails.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "media_fixture.hpp"

namespace kavix::media {
namespace {

using namespace testing;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Only the leading signature decides the type. A prefix too short to hold a whole signature, and a
// RIFF container not labelled WEBP, both fall back to application/octet-stream.
TEST(ThumbnailMimeTest, DecidedFromTheFirstBytes) {
  // The "s" literals keep their embedded NUL bytes, which a plain const char* would cut off.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x89PNG", "image/png"},
      {"\x89PN", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"\xFF", "application/octet-stream"},
      {"\xFF\xD8", "image/jpeg"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WEBP"s, "image/webp"},
      {"RIFF\x10\0\0\0WAVE"s, "application/octet-stream"},
      {"RIFF\x10\0\0\0WEB"s, "application/octet-stream"},
      {"GIF89a", "image/gif"},
      {"GIF", "application/octet-stream"},
      {"BM", "image/bmp"},
      {"text", "application/octet-stream"},
  };
  for (const auto& [bytes, mime] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(thumbnail_mime_type(bytes), mime);
  }
}

// Each test gets a fresh temporary folder. item_ stands for the item folder of file id K1, and
// cache_ is a cache folder that no test creates unless it needs one.
class ThumbnailTest : public ::testing::Test {
 protected:
  fixtures::TempDir tmp_;
  fs::path item_ = tmp_.path() / "K1.info";
  fs::path cache_ = tmp_.path() / "cache" / "thumbs" / "0123456789abcdef";

  // Every call uses the fixed id "K1". Passing with_folder = false gives load_item_thumbnail no
  // item folder, which is the viewer-mode case.
  Result<std::optional<EncodedImage>> load(std::optional<fs::path> original, bool with_folder = true) {
    return load_item_thumbnail(original, with_folder ? std::optional(item_) : std::nullopt, "K1", cache_);
  }
};

// A stored thumbnail whose stem is the original's stem plus "_thumbnail" wins over another stored
// thumbnail. Because a stored one is found, nothing is written to the cache.
TEST_F(ThumbnailTest, StoredThumbnailNamedAfterTheOriginalComesFirst) {
  fixtures::write_file(item_ / "photo.jpg", "original");
  fixtures::write_file(item_ / "Other_THUMBNAIL.jpg", "\xFF\xD8other");
  fixtures::write_file(item_ / "photo_thumbnail.png", kPngBytes);
  auto r = load(item_ / "photo.jpg");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->mime_type, "image/png");
  EXPECT_EQ((*r)->bytes, kPngBytes);
  EXPECT_FALSE(fs::exists(cache_));
}

// The stored thumbnail's stem ends in "_thumbnail" in any letter case, with or without an
// extension. Its MIME type comes from its bytes, not its name, so "B" saved as .png still gives
// application/octet-stream.
TEST_F(ThumbnailTest, AnyStoredThumbnailByItsStem) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string mime;
  };
  const std::vector<Case> cases = {
      {"Other_THUMBNAIL.jpg", "\xFF\xD8rest", "image/jpeg"},
      {"x_thumbnail", "GIF89a", "image/gif"},
      {"one_thumbnail.png", "B", "application/octet-stream"},
      {"a.b_Thumbnail.webp", "RIFF\x01\0\0\0WEBPVP8"s, "image/webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(item_);
    fixtures::write_file(item_ / "photo.jpg", "original");
    // These are decoys that must be passed over. This file's stem is "photo_thumbnail.jpg", and
    // the next one is a folder rather than a file.
    fixtures::write_file(item_ / "photo_thumbnail.jpg.bak", "not a thumbnail");
    fs::create_directories(item_ / "folder_thumbnail.png");
    fixtures::write_file(item_ / c.name, c.bytes);
    auto r = load(item_ / "photo.jpg");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->bytes, c.bytes);
    EXPECT_EQ((*r)->mime_type, c.mime);
  }
}

TEST_F(ThumbnailTest, NothingWithoutOriginalOrStoredThumbnail) {
  fixtures::write_file(item_ / "metadata.json", "{}");
  // The only candidate is named plain "thumbnail.png". With no original to make a thumbnail from,
  // the result is an empty optional, not an error.
  fixtures::write_file(item_ / "thumbnail.png", kPngBytes);  // no "_thumbnail" stem
  auto r = load(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(ThumbnailTest, UnreadableItemFolderIsAnError) {
  // K1.info is a plain file here, so listing it as a folder fails and the error names its path.
  fixtures::write_file(tmp_.path() / "K1.info", "a file, not a folder");
  auto r = load(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "无法读取 " + item_.string());
}

TEST_F(ThumbnailTest, CachedThumbnailIsUsedWhileNotOlderThanTheOriginal) {
  // The original cannot be decoded, so any picture returned in this test can only come from the
  // cache.
  const fs::path original = tmp_.path() / "pictures" / "photo.png";
  fixtures::write_file(original, "not decodable");
  fixtures::write_file(cache_ / "K1.jpg", "cached bytes");
  // Without an item folder (viewer mode) the cache is the only source.
  auto r = load(original, false);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->bytes, "cached bytes");
  EXPECT_EQ((*r)->mime_type, "image/jpeg");

  // The original changed after the thumbnail was cached: the cache is not used.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
  // The access time is left alone (UTIME_OMIT) and the modification time is moved 100 s into the
  // future, which makes the original newer than the cached file.
  ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), later, 0), 0);
  auto stale = load(original, false);
  // Any result passes here except the old cached bytes: an error, nothing at all, or a freshly
  // made thumbnail.
  EXPECT_TRUE(!stale || !*stale || (*stale)->bytes != "cached bytes");
}


// The size of an encoded picture, read back by the program's own reader.
ImageSize size_of(const EncodedImage& image, const fs::path& scratch) {
  // The bytes go to a scratch file because read_image_dimensions reads from a path. On failure a
  // value-initialised ImageSize is returned, so the caller's comparison fails as well.
  fixtures::write_file(scratch, image.bytes);
  auto size = read_image_dimensions(scratch);
  EXPECT_TRUE(size) << size.error().display();
  return size.value_or(ImageSize{});
}

// The names are sorted so that comparisons do not depend on the order of directory iteration.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ThumbnailTest, MadeThumbnailsFitInto720AndAreCached) {
  struct Case {
    std::string name;
    std::uint32_t w, h;
    bool jpeg;
    ImageSize expected;
  };
  // Fitting into 720 works like this: 3000x1000 scaled by 720/3000 gives 720x240, 900x1800 scaled
  // by 720/1800 gives 360x720, and 500x400 already fits and is kept. The JPEG of 3000x1000 decodes
  // at an eighth, 375x125, which is under 720 and stays as it is.
  const std::vector<Case> cases = {
      {"wide.png", 3000, 1000, false, {720, 240}},
      {"small.png", 500, 400, false, {500, 400}},
      {"tall.png", 900, 1800, false, {360, 720}},
      // JPEG is decoded at an eighth and never enlarged.
      {"wide.jpg", 3000, 1000, true, {375, 125}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache is cleared so that no earlier case's K1.jpg is reused.
    fs::remove_all(tmp_.path() / "cache");
    const fs::path original = tmp_.path() / "pictures" / c.name;
    fs::create_directories(original.parent_path());
    if (c.jpeg)
      test::write_jpeg(original, c.w, c.h, test::solid(200, 100, 50));
    else
      test::write_png(original, c.w, c.h, test::solid(200, 100, 50), 3);
    // A metadata.json makes the item folder exist without any stored thumbnail, so a thumbnail has
    // to be made.
    fixtures::write_file(item_ / "metadata.json", "{}");
    auto r = load(original);
    ASSERT_TRUE(r && *r) << (r ? "nothing" : r.error().display());
    EXPECT_EQ((*r)->mime_type, "image/jpeg");
    EXPECT_EQ(size_of(**r, tmp_.path() / "out.jpg"), c.expected);
    // Stored whole under the file id, with no temporary file left behind.
    EXPECT_EQ(names_in(cache_), std::vector<std::string>{"K1.jpg"});
    EXPECT_EQ(fixtures::read_file(cache_ / "K1.jpg"), (*r)->bytes);
  }
}

TEST_F(ThumbnailTest, TransparentPictureGivesAJpegOfItsColours) {
  const fs::path original = tmp_.path() / "alpha.png";
  // The alpha rises from 0 at x = 0 to 234 at x = 39, while the colour stays pure blue.
  test::write_png(original, 40, 30, [](std::uint32_t x, std::uint32_t) {
    return std::array<std::uint8_t, 4>{0, 0, 255, static_cast<std::uint8_t>(x * 6)};
  });
  auto r = load(original, false);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->mime_type, "image/jpeg");
  fixtures::write_file(tmp_.path() / "out.jpg", (*r)->bytes);
  auto decoded = decode_scaled_image(tmp_.path() / "out.jpg", 720, CompositeScale::Fit);
  ASSERT_TRUE(decoded && *decoded);
  // JPEG has no alpha channel, so the decoded picture has three samples per pixel.
  EXPECT_EQ((*decoded)->type, PixelType::Rgb8);
  // Alpha was dropped, not composited over a background: the left column,
  // fully transparent, is still blue.
  EXPECT_LT((*decoded)->pixels[0], 40);
  EXPECT_GT((*decoded)->pixels[2], 200);
}

TEST_F(ThumbnailTest, ModifiedOriginalGetsANewThumbnail) {
  const fs::path original = tmp_.path() / "photo.png";
  test::write_png(original, 100, 50, test::solid(10, 20, 30), 3);
  fixtures::write_file(cache_ / "K1.jpg", "stale bytes");
  // The cached file gets a fixed modification time far older than the freshly written original, so
  // the cache entry counts as stale.
  const struct timespec older[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (cache_ / "K1.jpg").c_str(), older, 0), 0);
  auto r = load(original, false);
  ASSERT_TRUE(r && *r);
  // A freshly made thumbnail starts with the JPEG start-of-image marker, unlike "stale bytes". The
  // cache must then hold that new thumbnail.
  EXPECT_TRUE((*r)->bytes.starts_with("\xFF\xD8"));
  EXPECT_EQ(fixtures::read_file(cache_ / "K1.jpg"), (*r)->bytes);
}

TEST_F(ThumbnailTest, BlockedCacheFolderStillAnswers) {
  const fs::path original = tmp_.path() / "photo.png";
  test::write_png(original, 100, 50, test::solid(10, 20, 30), 3);
  fs::create_directories(cache_.parent_path());
  // A regular file sits where the cache folder should be, so the cache cannot be created. The
  // thumbnail must still be returned, that file left untouched, and no sibling file created.
  fixtures::write_file(cache_, "a file where the cache folder belongs");
  auto r = load(original, false);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->mime_type, "image/jpeg");
  EXPECT_EQ(fixtures::read_file(cache_), "a file where the cache folder belongs");
  EXPECT_EQ(names_in(cache_.parent_path()), std::vector<std::string>{"0123456789abcdef"});
}

// Six threads ask at once for the same uncached item.
TEST_F(ThumbnailTest, ConcurrentRequestsForOneItemLeaveOneWholeFile) {
  const fs::path original = tmp_.path() / "photo.png";
  test::write_png(original, 1500, 900, test::solid(30, 60, 90), 3);
  std::vector<std::string> answers(6);
  {
    // The jthreads join when this block ends, so answers is read only after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
      threads.emplace_back([&, i] {
        auto r = load(original, false);
        if (r && *r) answers[i] = (*r)->bytes;
      });
  }
  for (const auto& a : answers) EXPECT_TRUE(a.starts_with("\xFF\xD8"));
  EXPECT_EQ(names_in(cache_), std::vector<std::string>{"K1.jpg"});
  // Only one cache file is left, and it holds exactly the bytes the first thread received.
  EXPECT_EQ(fixtures::read_file(cache_ / "K1.jpg"), answers[0]);
}

TEST_F(ThumbnailTest, UndecodableOriginals) {
  // Bytes of no known format: no thumbnail, not an error.
  fixtures::write_file(tmp_.path() / "notes.dat", "plain text");
  // Plain text matches no known format: the result is empty, it is not an error, and no cache
  // folder is created.
  auto none = load(tmp_.path() / "notes.dat", false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(cache_));
  // A damaged PNG is an error.
  fixtures::write_file(tmp_.path() / "broken.png", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s);
  EXPECT_FALSE(load(tmp_.path() / "broken.png", false));
}

}  // namespace
}  // namespace kavix::media
