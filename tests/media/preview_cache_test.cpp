// The scaled preview cache: stamps, stored files and trimming.

#include "media/preview_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "library/path_hash.hpp"
#include "media_fixture.hpp"

namespace kavix::media {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Writes 8 little-endian bytes, the layout of the stamp at the head of a stored preview; 0x0102
// becomes 02 01 followed by six zero bytes.
std::string le64(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// UTIME_OMIT keeps the access time; the nanoseconds matter because the stamp sees them.
void set_mtime(const fs::path& p, time_t secs, long nsec = 0) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {secs, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// The original holds no decodable image, so any answer must come from the stored file. file_ is
// the file stored for key K1 inside cache_, which SetUp does not create.
class PreviewCacheTest : public ::testing::Test {
 protected:
  fixtures::TempDir tmp_;
  fs::path original_ = tmp_.path() / "lib" / "photo.png";
  fs::path cache_ = tmp_.path() / "previews-v1" / "0123456789abcdef";
  fs::path file_ = cache_ / "K1.preview";

  void SetUp() override {
    fixtures::write_file(original_, "an original that no decoder can read");
    set_mtime(original_, 1'700'000'000, 123'456'700);
  }
  // Fails the test and returns 0 when no stamp can be made.
  uint64_t stamp() {
    auto s = preview_source_stamp(original_);
    EXPECT_TRUE(s) << s.error().display();
    return s.value_or(0);
  }
};

// The stamp follows path, size and modification time, not content. A 100 ns change moves it, new
// content of the same size does not, and another size does. Each rewrite resets the time, hence
// set_mtime after it.
TEST_F(PreviewCacheTest, StampFollowsPathTimeAndSize) {
  const uint64_t base = stamp();
  const uint64_t expected = library::scaled_preview_stamp(
      original_.native(), library::windows_file_time(1'700'000'000, 123'456'700),
      static_cast<uint64_t>(fs::file_size(original_)));
  EXPECT_EQ(base, expected);

  set_mtime(original_, 1'700'000'000, 123'456'800);
  const uint64_t touched = stamp();
  EXPECT_NE(touched, base);

  fixtures::write_file(original_, "an original that no decoder can reaD");  // same size
  set_mtime(original_, 1'700'000'000, 123'456'800);
  EXPECT_EQ(stamp(), touched);
  fixtures::write_file(original_, "longer original");
  set_mtime(original_, 1'700'000'000, 123'456'800);
  EXPECT_NE(stamp(), touched);

  // Same file reached through another spelling of its path.
  EXPECT_NE(preview_source_stamp(tmp_.path() / "lib" / "." / "photo.png").value_or(0), 0u);
  EXPECT_FALSE(preview_source_stamp(tmp_.path() / "missing.png"));
}

// A three-byte body is enough to count as JPEG. Each body comes back with the type read from its
// leading bytes.
TEST_F(PreviewCacheTest, StoredPreviewWithMatchingStampIsReturnedWithoutDecoding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(kJpegBytes), "image/jpeg"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {std::string(kPngBytes), "image/png"},
  };
  for (const auto& [body, mime] : cases) {
    SCOPED_TRACE(mime + " " + std::to_string(body.size()));
    fixtures::write_file(file_, le64(stamp()) + body);
    auto r = cached_preview(original_, "K1", cache_);
    ASSERT_TRUE(r && *r) << (r ? "nothing" : r.error().display());
    EXPECT_EQ((*r)->bytes, body);
    EXPECT_EQ((*r)->mime_type, mime);
  }
}

// Rejected cases are a stale stamp, a file no longer than the 8-byte stamp, an unknown or cut-off
// signature, and a body past kPreviewBodyLimit. Either an error or an empty answer passes.
TEST_F(PreviewCacheTest, InvalidStoredFilesAreNotAnswered) {
  const std::string stamp8 = le64(stamp());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stale stamp", le64(stamp() ^ 1) + std::string(kJpegBytes)},
      {"five bytes", stamp8.substr(0, 5)},
      {"stamp only", stamp8},
      {"unknown body", stamp8 + "GIF89a"},
      {"short jpeg", stamp8 + "\xFF\xD8"},
      {"png prefix only", stamp8 + "\x89PNG\r\n\x1A"},
      {"body over 12 MiB", stamp8 + std::string(kJpegBytes) + std::string(kPreviewBodyLimit, 'x')},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    fixtures::write_file(file_, bytes);
    auto r = cached_preview(original_, "K1", cache_);
    // The original cannot be decoded, so a rejected file leaves nothing to show.
    EXPECT_TRUE(!r || !*r);
  }
}

// The message joins the path with the system's error text.
TEST_F(PreviewCacheTest, MissingOriginalIsAnError) {
  auto r = cached_preview(tmp_.path() / "gone.png", "K1", cache_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "无法读取 " + (tmp_.path() / "gone.png").string() + ": No such file or directory");
}

// Files of the given size that take no disk space.
void sparse_file(const fs::path& p, uint64_t size, time_t mtime) {
  // ftruncate gives the file its length without writing data, so the pruning tests pass only if
  // lengths, not used blocks, are counted.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  set_mtime(p, mtime);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Only names ending in lowercase .preview count. The steps put the budget between 126 and 138 MiB:
// 140 loses old0 to reach 126, and 166 loses old1 (152), old2 (138) and old3 (124).
TEST_F(PreviewCacheTest, PruneDeletesOldestPreviewsUntilWithinBudget) {
  fs::create_directories(cache_);
  constexpr uint64_t kMiB = 1024 * 1024;
  // 70 MiB of old previews and 70 MiB of new ones.
  for (int i = 0; i < 5; ++i) sparse_file(cache_ / ("old" + std::to_string(i) + ".preview"), 14 * kMiB, 1000 + i);
  for (int i = 0; i < 5; ++i) sparse_file(cache_ / ("new" + std::to_string(i) + ".preview"), 14 * kMiB, 5000 + i);
  // Never counted, never deleted, even when larger and older.
  sparse_file(cache_ / "a.PREVIEW", 300 * kMiB, 1);
  sparse_file(cache_ / "a.preview.tmp", 300 * kMiB, 1);
  sparse_file(cache_ / "other.bin", 300 * kMiB, 1);

  ASSERT_TRUE(prune_preview_cache(cache_));
  // 140 MiB: removing the oldest one leaves 126 MiB.
  std::set<std::string> want = {"a.PREVIEW", "a.preview.tmp", "other.bin"};
  for (int i = 1; i < 5; ++i) want.insert("old" + std::to_string(i) + ".preview");
  for (int i = 0; i < 5; ++i) want.insert("new" + std::to_string(i) + ".preview");
  EXPECT_EQ(names_in(cache_), want);

  // A larger overflow takes the next oldest, in order of time.
  sparse_file(cache_ / "big.preview", 40 * kMiB, 3000);
  ASSERT_TRUE(prune_preview_cache(cache_));
  // 126 + 40 = 166 MiB: old1, old2 and old3 go (124 MiB left), old4 stays.
  for (int i = 1; i < 4; ++i) want.erase("old" + std::to_string(i) + ".preview");
  want.insert("big.preview");
  EXPECT_EQ(names_in(cache_), want);

  // Within budget: nothing changes.
  ASSERT_TRUE(prune_preview_cache(cache_));
  EXPECT_EQ(names_in(cache_), want);
}

// Ten 14 MiB files make 140 MiB, one step over budget. A 1601-pixel-wide PNG needs a stored
// preview, and a new key per call makes each call a store. Within 64 stores a trim must remove the
// oldest file, old0, but not old9.
TEST_F(PreviewCacheTest, StoresTrimTheirFolderFromTimeToTime) {
  fs::create_directories(cache_);
  constexpr uint64_t kMiB = 1024 * 1024;
  for (int i = 0; i < 10; ++i) sparse_file(cache_ / ("old" + std::to_string(i) + ".preview"), 14 * kMiB, 1000 + i);
  test::write_png(original_, 1601, 10, test::solid(1, 2, 3), 3);
  // One store in every 64 trims, whatever the count stood at before.
  int stores = 0;
  while (fs::exists(cache_ / "old0.preview") && stores < 64) {
    auto r = cached_preview(original_, "P" + std::to_string(stores), cache_);
    ASSERT_TRUE(r && *r);
    ++stores;
  }
  EXPECT_FALSE(fs::exists(cache_ / "old0.preview")) << "after " << stores << " stores";
  EXPECT_TRUE(fs::exists(cache_ / "old9.preview"));
}

TEST_F(PreviewCacheTest, PruneOfAMissingFolderIsAnError) {
  EXPECT_FALSE(prune_preview_cache(tmp_.path() / "nothing here"));
}


// Reads the size back through a scratch file; an unreadable image yields a default ImageSize after
// a failed expectation.
ImageSize size_of(const EncodedImage& image, const fs::path& scratch) {
  fixtures::write_file(scratch, image.bytes);
  auto size = read_image_dimensions(scratch);
  EXPECT_TRUE(size) << size.error().display();
  return size.value_or(ImageSize{});
}

// The test takes an unchanged inode as proof that the stored file was not written again.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Previews are bounded to 1600 pixels on the long side and come out as JPEG here. 4000x3000 scales
// by 0.4 to 1600x1200, and 1601x10 keeps height 10. JPEG decodes at a quarter, 1000x750, and is
// not enlarged to 1600. The stored file is the stamp followed by the body.
TEST_F(PreviewCacheTest, LargePicturesGetAStoredPreviewThatLaterRequestsReuse) {
  struct Case {
    std::string name;
    std::uint32_t w, h;
    bool jpeg;
    ImageSize expected;
  };
  const std::vector<Case> cases = {
      {"big.png", 4000, 3000, false, {1600, 1200}},
      {"narrow.png", 1601, 10, false, {1600, 10}},
      // JPEG is decoded at a quarter and never enlarged.
      {"big.jpg", 4000, 3000, true, {1000, 750}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = tmp_.path() / c.name;
    if (c.jpeg)
      test::write_jpeg(original, c.w, c.h, test::solid(1, 2, 3));
    else
      test::write_png(original, c.w, c.h, test::solid(1, 2, 3), 3);
    const fs::path file = cache_ / (c.name + ".preview");
    auto first = cached_preview(original, c.name, cache_);
    ASSERT_TRUE(first && *first) << (first ? "nothing" : first.error().display());
    EXPECT_EQ((*first)->mime_type, "image/jpeg");
    EXPECT_EQ(size_of(**first, tmp_.path() / "out.jpg"), c.expected);
    auto s = preview_source_stamp(original);
    ASSERT_TRUE(s);
    EXPECT_EQ(fixtures::read_file(file), le64(*s) + (*first)->bytes);

    const ino_t stored = inode_of(file);
    auto second = cached_preview(original, c.name, cache_);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->bytes, (*first)->bytes);
    // Answered from the file, not made and stored again.
    EXPECT_EQ(inode_of(file), stored);
  }
}

// Pictures within 1600 on both sides, such as 1200x1600, get no preview. The GIF is turned away on
// its header alone, and the cache folder is never created.
TEST_F(PreviewCacheTest, PicturesThatFitAndGifsGetNone) {
  struct Case {
    std::string name;
    std::uint32_t w, h;
  };
  for (const Case& c : std::vector<Case>{{"a.png", 1600, 900}, {"b.png", 1200, 1600}, {"c.png", 10, 10}}) {
    SCOPED_TRACE(c.name);
    test::write_png(tmp_.path() / c.name, c.w, c.h, test::solid(1, 2, 3), 3);
    auto r = cached_preview(tmp_.path() / c.name, "K1", cache_);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  // A large GIF (its header is all that is read).
  std::string gif = "GIF89a";
  gif += "\xA4\x06\x70\x17";  // 1700 x 6000
  gif += std::string("\x00\x00\x00", 3);
  fixtures::write_file(tmp_.path() / "d.gif", gif + ";");
  auto r = cached_preview(tmp_.path() / "d.gif", "K1", cache_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(cache_));
}

// A width of 1700 pixels forces a preview. A single pixel with alpha 254 makes it PNG, while
// all-opaque pixels make it JPEG.
TEST_F(PreviewCacheTest, TransparencyDecidesBetweenPngAndJpeg) {
  struct Case {
    std::string name;
    std::uint8_t alpha_of_one_pixel;
    std::string mime;
  };
  for (const Case& c : std::vector<Case>{{"opaque", 255, "image/jpeg"}, {"one translucent pixel", 254, "image/png"}}) {
    SCOPED_TRACE(c.name);
    const fs::path original = tmp_.path() / "rgba.png";
    test::write_png(original, 1700, 20, [&](std::uint32_t x, std::uint32_t y) {
      return std::array<std::uint8_t, 4>{9, 9, 9, x == 0 && y == 0 ? c.alpha_of_one_pixel : std::uint8_t{255}};
    });
    auto r = cached_preview(original, "K1", cache_);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->mime_type, c.mime);
  }
}

// A new modification time rewrites the stamp in the stored file. A 5-byte file, too short to hold
// a stamp, is built again.
TEST_F(PreviewCacheTest, ChangedOriginalOrDamagedFileIsMadeAgain) {
  test::write_png(original_, 2000, 100, test::solid(1, 2, 3), 3);
  auto first = cached_preview(original_, "K1", cache_);
  ASSERT_TRUE(first && *first);
  const std::string stored = fixtures::read_file(file_);

  // A new modification time: a new stamp, the file is replaced.
  set_mtime(original_, 1'800'000'000);
  auto touched = cached_preview(original_, "K1", cache_);
  ASSERT_TRUE(touched && *touched);
  EXPECT_EQ(fixtures::read_file(file_).substr(0, 8), le64(stamp()));
  EXPECT_NE(fixtures::read_file(file_).substr(0, 8), stored.substr(0, 8));

  // A shortened file.
  fixtures::write_file(file_, stored.substr(0, 5));
  auto again = cached_preview(original_, "K1", cache_);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(fixtures::read_file(file_), le64(stamp()) + (*again)->bytes);
}

}  // namespace
}  // namespace kavix::media
