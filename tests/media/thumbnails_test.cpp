// Thumbnails: the library's stored ones, the cached ones, and made ones.

#include "media/thumbnails.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/library_builder.hpp"
#include "media_fixture.hpp"

namespace kavix::media {
namespace {

using namespace testing;
using namespace std::string_literals;
namespace fs = std::filesystem;

TEST(ThumbnailMimeTest, DecidedFromTheFirstBytes) {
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

class ThumbnailTest : public ::testing::Test {
 protected:
  fixtures::TempDir tmp_;
  fs::path item_ = tmp_.path() / "K1.info";
  fs::path cache_ = tmp_.path() / "cache" / "thumbs" / "0123456789abcdef";

  Result<std::optional<EncodedImage>> load(std::optional<fs::path> original, bool with_folder = true) {
    return load_item_thumbnail(original, with_folder ? std::optional(item_) : std::nullopt, "K1", cache_);
  }
};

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
  fixtures::write_file(item_ / "thumbnail.png", kPngBytes);  // no "_thumbnail" stem
  auto r = load(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(ThumbnailTest, UnreadableItemFolderIsAnError) {
  fixtures::write_file(tmp_.path() / "K1.info", "a file, not a folder");
  auto r = load(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "无法读取 " + item_.string());
}

TEST_F(ThumbnailTest, CachedThumbnailIsUsedWhileNotOlderThanTheOriginal) {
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
  ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), later, 0), 0);
  auto stale = load(original, false);
  EXPECT_TRUE(!stale || !*stale || (*stale)->bytes != "cached bytes");
}

}  // namespace
}  // namespace kavix::media
