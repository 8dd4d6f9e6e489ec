// The local image viewer's commands through the dispatcher: which window and
// mode may use them, the stored start-up error, ids before and after the
// listing, and collects that run one at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/local_images.hpp"
#include "app_fixture.hpp"
#include "fixtures/image_files.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

namespace fs = std::filesystem;
using testing::AnswerBox;
using testing::call;
using testing::object;
using testing::TestApp;

// The program as started on one image file.
TestApp viewer_app(const fs::path& image) {
  // Setup gets the image path, and the hook lets it resolve the viewer selection from that path.
  SetupHooks hooks;
  hooks.resolve_viewer = viewer_selection_from_path;
  return TestApp(SetupValues{{image.string()}, image, true}, std::move(hooks));
}

// Writes a w-by-20 PNG whose red channel ramps across the width, so each width gives a different
// image; for w = 30 the last column gets red 29 * 250 / 30 = 241.
void picture(const fs::path& path, uint32_t w) {
  test::write_png(path, w, 20, [w](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x * 250 / w), static_cast<uint8_t>(y * 12), 90, 255};
  }, 3);
}

// A default TestApp runs in library mode, so every viewer command gets the not-opened error there.
TEST(LocalImageCommands, RefusedOutsideTheViewerAndOutsideTheMainWindow) {
  TestApp library_mode;
  const json::Value none = object({});
  const json::Value collect = object({{"libraryRoot", json::Value("/lib")}});
  for (const char* command : {"get_local_image", "list_local_images"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(library_mode.app, command, none).error(), "当前未打开本机图片");
  }
  EXPECT_EQ(call(library_mode.app, "collect_local_image", collect).error(), "当前未打开本机图片");

  // A refused start-up path is the answer of every later request, unchanged.
  fixtures::TempDir tmp;
  // The missing/ folder is never created, so setup cannot find the folder of the start image.
  TestApp refused = viewer_app(tmp.path() / "missing" / "a.png");
  const auto first = call(refused.app, "get_local_image", none);
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error(), ::testing::StartsWith("找不到本机图片所在的文件夹: "));
  EXPECT_EQ(call(refused.app, "list_local_images", none).error(), first.error());
  EXPECT_EQ(call(refused.app, "collect_local_image", collect).error(), first.error());

  picture(tmp.path() / "a.png", 30);
  TestApp viewer = viewer_app(tmp.path() / "a.png");
  // Even in viewer mode, the preview-1 window is refused by all three commands; only the main
  // window has a local image source.
  for (const char* command : {"get_local_image", "list_local_images"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(viewer.app, command, none, "preview-1").error(), "当前窗口没有本机图片来源");
  }
  EXPECT_EQ(call(viewer.app, "collect_local_image", collect, "preview-1").error(), "当前窗口没有本机图片来源");
}

TEST(LocalImageCommands, IdsNameListedImagesOnlyOnceTheListingIsMade) {
  fixtures::TempDir tmp;
  const fs::path dir = fs::canonical(tmp.path());
  for (auto [name, w] : {std::pair{"b.png", 30u}, {"a.png", 40u}, {"c.png", 50u}}) picture(dir / name, w);
  TestApp viewer = viewer_app(dir / "b.png");
  const auto local1 = object({{"itemId", json::Value("local-1")}});

  // Before list_local_images has run, only the opened image is known, so local-1 names nothing; a
  // call without an itemId answers with the opened image.
  EXPECT_EQ(call(viewer.app, "get_local_image", local1).error(), "找不到本次打开的图片");
  auto opened = call(viewer.app, "get_local_image", object({}));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(json::parse_value_text(*opened)->as_object().find("fileName")->as_string(), "b.png");

  // The listing orders the folder a, b, c; the opened b keeps the id "local", and the others take
  // their positions as local-0 and local-2.
  EXPECT_EQ(call(viewer.app, "list_local_images", object({})).value(), R"(["local-0","local","local-2"])");
  auto c = call(viewer.app, "get_local_image", object({{"itemId", json::Value("local-2")}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(json::parse_value_text(*c)->as_object().find("fileName")->as_string(), "c.png");
  // Only three images are listed, so local-3 is still unknown after the listing.
  EXPECT_EQ(call(viewer.app, "get_local_image", object({{"itemId", json::Value("local-3")}})).error(),
            "找不到本次打开的图片");
}

TEST(LocalImageCommands, CollectsRunOneAtATime) {
  fixtures::TempDir tmp;
  picture(tmp.path() / "a.png", 64);
  fixtures::LibraryBuilder lib(tmp.path() / "lib.library");
  lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json());
  TestApp viewer = viewer_app(tmp.path() / "a.png");

  // Started together: the later one reads the library after the first has
  // written, so it finds the first copy instead of adding a second.
  constexpr int kCollects = 4;
  // Each collect is dispatched without waiting and answers later through its own AnswerBox, so all
  // four are sent before any answer is read.
  std::vector<AnswerBox> boxes(kCollects);
  for (auto& box : boxes) {
    ASSERT_TRUE(dispatch_command(viewer.app, CommandCall{"collect_local_image",
                                                         object({{"libraryRoot", json::Value(lib.root().string())}}),
                                                         "main", box.responder()}));
  }
  int collected = 0;
  int conflicts = 0;
  // No collect fails outright: each answer is a success, either the collected item or one that
  // starts with a conflict object.
  for (auto& box : boxes) {
    const auto answer = box.wait();
    ASSERT_TRUE(answer) << answer.error();
    (answer->starts_with(R"({"conflict":)") ? conflicts : collected) += 1;
  }
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(conflicts, kCollects - 1);
  size_t items = 0;
  // Each item leaves one .info entry in the images folder, and the bool adds 0 or 1 per entry, so
  // a count of exactly one means one copy was made.
  for (const auto& e : fs::directory_iterator(lib.images())) items += e.path().extension() == ".info";
  EXPECT_EQ(items, 1u);
}

}  // namespace
}  // namespace kavix::app
