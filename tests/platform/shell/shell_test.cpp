// The desktop shell's parts that work without a display: where downloads go,
// the window icon and the embedded asset set.

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/utf8.hpp"
#include "fixtures/library_builder.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/window_icon.hpp"

// Drawing the lockups' text fills fontconfig's caches, which it keeps for
// the life of the process by design; the leak checker would report them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kavix::platform::shell {
namespace {

namespace fs = std::filesystem;

TEST(DownloadDestination, PicksAFreeNameInTheFolder) {
  fixtures::TempDir tmp;
  const fs::path dir = tmp.path();
  fixtures::write_file(dir / "taken.png", "x");
  fixtures::write_file(dir / "twice.txt", "x");
  fixtures::write_file(dir / "twice (1).txt", "x");
  fs::create_symlink(dir / "nowhere", dir / "dangling.png");
  struct Case {
    std::string suggested;
    std::string want;
  };
  const Case cases[] = {
      {"photo.png", "photo.png"},
      {"taken.png", "taken (1).png"},
      {"twice.txt", "twice (2).txt"},
      // A link that points nowhere is not written through.
      {"dangling.png", "dangling (1).png"},
      // Only the last component: a page cannot pick another folder.
      {"../../etc/passwd", "passwd"},
      {"/abs/name.jpg", "name.jpg"},
      {"", "download"},
      {"..", "download"},
      {"素材.psd", "素材.psd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(download_destination(dir, c.suggested), dir / c.want);
  }
}

// Only object URLs the program's own pages made are saved as downloads.
TEST(DownloadDestination, OnlyOwnObjectUrlsAreDownloads) {
  struct Case {
    std::string_view uri;
    bool want;
  };
  const Case cases[] = {
      {"blob:kavix://app/6f1c2a9e-0d0e-4d1b-9a53-7b0e2c1d9f00", true},
      {"blob:kavix://app", false},
      {"blob:kavix://app/", false},
      {"blob:kavix://application/6f1c2a9e", false},
      {"blob:https://example.com/6f1c2a9e", false},
      {"blob:null/6f1c2a9e", false},
      {"kavix://app/index.html", false},
      {"data:text/plain,hello", false},
      {"BLOB:kavix://app/6f1c2a9e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_own_blob_uri(c.uri), c.want);
  }
}

// A name longer than a file name may be made the check of an existing
// entry fail with "name too long"; the engine's callback must get a usable
// name back, not an exception.
TEST(DownloadDestination, LongNamesAreCutToFitAndKeepTheirExtension) {
  fixtures::TempDir tmp;
  const std::string long_ascii(400, 'a');
  std::string long_utf8;
  while (long_utf8.size() < 400) long_utf8 += "图";
  for (const std::string& stem : {long_ascii, long_utf8}) {
    SCOPED_TRACE(stem.size());
    fs::path got;
    ASSERT_NO_THROW(got = download_destination(tmp.path(), stem + ".jpeg"));
    const std::string name = got.filename().string();
    EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
    EXPECT_TRUE(name.ends_with(".jpeg")) << name;
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_EQ(got.parent_path(), tmp.path());
    // The name is one the folder takes, and the next pick steps past it.
    fixtures::write_file(got, "x");
    const fs::path next = download_destination(tmp.path(), stem + ".jpeg");
    EXPECT_NE(next, got);
    EXPECT_LE(next.filename().string().size(), static_cast<size_t>(NAME_MAX));
  }
}

TEST(AssetSet, ServesTheMarksAndBothLockups) {
  const AppContext context = make_app_context();
  struct Case {
    std::string path;
    std::string word;
  };
  const Case cases[] = {
      {"/brand/kavix-mark.svg", ""},
      {"/brand/kavix-mark-inverse.svg", ""},
      {"/brand/kavix-lockup.svg", "LOCAL VISUAL LIBRARY"},
      {"/brand/kavix-lockup-inverse.svg", "LOCAL VISUAL LIBRARY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Asset* asset = find_asset(context.assets, c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->mime, "image/svg+xml");
    EXPECT_NE(asset->bytes.find("<svg"), std::string_view::npos);
    if (!c.word.empty()) {
      EXPECT_NE(asset->bytes.find(">Kavix<"), std::string_view::npos);
      EXPECT_NE(asset->bytes.find(c.word), std::string_view::npos);
    }
  }
  // The two lockups differ only in their colours: dark square, light square.
  const auto dark = find_asset(context.assets, "/brand/kavix-lockup.svg")->bytes;
  const auto light = find_asset(context.assets, "/brand/kavix-lockup-inverse.svg")->bytes;
  EXPECT_NE(dark.find(R"(rx="48" fill="#08080A")"), std::string_view::npos);
  EXPECT_NE(light.find(R"(rx="48" fill="#F2F2F1")"), std::string_view::npos);
}

TEST(WindowIcon, IsTheMarkDrawnAtTheStandardSize) {
  const AppContext context = make_app_context();
  for (int size : {kFallbackIconSize, 16, 48}) {
    SCOPED_TRACE(size);
    auto icon = window_icon(context.assets, size);
    ASSERT_TRUE(icon) << icon.error().display();
    EXPECT_EQ(gdk_pixbuf_get_width(icon->get()), size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon->get()), size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon->get()));
  }
  // Without the mark there is no icon, and an error says why.
  auto none = window_icon({}, kFallbackIconSize);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "the asset set has no /brand/kavix-mark.svg");
}

TEST(WindowIcon, BothLockupsDrawAsPictures) {
  const AppContext context = make_app_context();
  for (std::string_view path : {"/brand/kavix-lockup.svg", "/brand/kavix-lockup-inverse.svg"}) {
    SCOPED_TRACE(std::string(path));
    const Asset* lockup = find_asset(context.assets, path);
    ASSERT_NE(lockup, nullptr);
    // Drawn through the same road as the icon, with the lockup as the mark.
    const Asset as_mark{kIconAsset, lockup->mime, lockup->bytes};
    auto picture = window_icon(std::span<const Asset>(&as_mark, 1), 128);
    ASSERT_TRUE(picture) << picture.error().display();
    EXPECT_EQ(gdk_pixbuf_get_width(picture->get()), 128);
  }
}

}  // namespace
}  // namespace kavix::platform::shell
