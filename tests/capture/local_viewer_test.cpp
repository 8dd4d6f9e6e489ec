// The local image viewer's checks and listing, and collecting its images
// into a real library folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "capture/collect.hpp"
#include "capture/duplicates.hpp"
#include "capture/local_viewer.hpp"
#include "edits/file_names.hpp"
#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "json/parse.hpp"

namespace kavix::capture {
namespace {

namespace fs = std::filesystem;

// Draws a w by h gradient whose red grows with x and green with y, so pictures of different sizes
// have different pixels; with w = 40, x = 20 gives red 125.
void picture(const fs::path& path, uint32_t w = 40, uint32_t h = 30) {
  test::write_png(path, w, h, [w, h](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x * 250 / w), static_cast<uint8_t>(y * 250 / h), 100, 255};
  }, 3);
}

TEST(LocalViewer, SupportedNames) {
  // Matching ignores case and looks only at the last extension: "a.png.txt" is refused, ".jpe" is
  // not in the set, and ".png" with nothing before the dot is refused.
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"IMG.JPG", true}, {"img.Png", true}, {"a.farbfeld", true}, {"photo.jpe", false},
           {"photo", false}, {".png", false}, {"a.png.txt", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_supported_local_image(name), ok);
  }
}

TEST(LocalViewer, StartupPathChecks) {
  fixtures::TempDir tmp;
  const auto dir = tmp.path() / "pics";
  // A directory with an image name checks that the kind of entry is tested, not only the name.
  fs::create_directories(dir / "folder.png");
  fs::create_directories(tmp.path() / "other");
  picture(tmp.path() / "other" / "real.png");
  picture(dir / "a.png");
  fixtures::write_file(dir / "notes.txt", "x");
  // The link points at a valid picture, yet it is refused, so links are not followed.
  fs::create_symlink(tmp.path() / "other" / "real.png", dir / "link.png");

  auto ok = resolve_viewer_path(dir / "a.png");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(*ok, fs::canonical(dir / "a.png"));
  // Refusals for a missing file append the path, so only the start of each message is compared.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"folder.png", "请选择受支持的本机图片文件"},
      {"link.png", "请选择受支持的本机图片文件"},
      {"notes.txt", "请选择受支持的本机图片"},
      {"gone.png", "找不到要查看的本机图片: "},
  };
  for (const auto& [name, message] : refused) {
    SCOPED_TRACE(name);
    auto r = resolve_viewer_path(dir / name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(message)) << r.error().display();
  }
}

TEST(LocalViewer, NaturalListingAndIds) {
  fixtures::TempDir tmp;
  // Canonical, because the listing holds canonical paths and the temporary folder may lie under a
  // link.
  const auto dir = fs::canonical(tmp.path());
  for (auto name : {"a10.png", "a2.png", "A1.png", "a01.png"}) picture(dir / name);
  // A directory with an image name, a link and a text file must all be left out of the listing.
  fs::create_directories(dir / "x.png");
  fs::create_symlink(dir / "a2.png", dir / "y.jpg");
  fixtures::write_file(dir / "z.txt", "x");

  const auto image = dir / "a2.png";
  // Without a listing, a numbered id cannot be resolved and is refused.
  EXPECT_FALSE(check_viewer_image(image, nullptr, "local-0"));
  auto listing = list_viewer_folder(image);
  ASSERT_TRUE(listing) << listing.error().display();
  std::vector<std::string> names;
  for (const auto& p : *listing) names.push_back(p.filename());
  // Runs of digits compare by value, so "a2" comes before "a10".
  EXPECT_EQ(names, (std::vector<std::string>{"A1.png", "a01.png", "a2.png", "a10.png"}));
  // The opened image is "local"; every other entry is "local-" plus its index in the listing, so
  // index 2 is skipped.
  EXPECT_EQ(viewer_media_ids(*listing, image), (std::vector<std::string>{"local-0", "local-1", "local", "local-3"}));

  struct Case {
    std::string id;
    std::optional<std::string> name;
  };
  // The number after "local-" accepts "+0" and leading zeros, and index 2 also names the opened
  // image. An empty or negative number, trailing characters, index 4 past the end of the list and
  // a number too large to hold are all refused.
  const std::vector<Case> cases = {
      {"local", "a2.png"}, {"local-0", "A1.png"}, {"local-+0", "A1.png"}, {"local-00", "A1.png"},
      {"local-2", "a2.png"}, {"local-", std::nullopt}, {"local--1", std::nullopt}, {"local-1x", std::nullopt},
      {"local-4", std::nullopt}, {"other", std::nullopt}, {"local-99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = check_viewer_image(image, &*listing, c.id);
    ASSERT_EQ(got.has_value(), c.name.has_value());
    if (got) {
      EXPECT_EQ(got->filename(), *c.name);
    } else {
      EXPECT_EQ(got.error().display(), "找不到本次打开的图片");
    }
  }
  // The listing still holds a10.png, so this reaches the check that the file still exists.
  fs::remove(dir / "a10.png");
  auto gone = check_viewer_image(image, &*listing, "local-3");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().display().starts_with("图片已被移动或删除: "));
}

// A read failure cannot be made on a real folder here, so the entries come
// from a reader that fails once in the middle; the files themselves are real.
TEST(LocalViewer, ListingSkipsAnEntryThatCannotBeRead) {
  fixtures::TempDir tmp;
  const auto dir = fs::canonical(tmp.path());
  for (auto name : {"a.png", "b.png", "c.png"}) picture(dir / name);
  // Each call returns the next step: the middle error is skipped, gone.png is dropped because it
  // does not exist, and nullopt ends the reading, since steps.at would throw if it were read past
  // the end.
  std::vector<std::optional<Result<std::string>>> steps = {
      std::string("c.png"), std::unexpected(Error("Input/output error")), std::string("b.png"),
      std::string("a.png"), std::string("gone.png"), std::nullopt};
  size_t at = 0;
  const auto listing = list_viewer_entries(dir / "b.png", [&] { return steps.at(at++); });
  std::vector<std::string> names;
  for (const auto& p : listing) names.push_back(p.filename());
  // The result is sorted whatever order the reader gave.
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

TEST(LocalViewer, DescribesAFileAsAnItem) {
  fixtures::TempDir tmp;
  // A 12 by 7 picture with an upper-case extension checks that the name loses its extension and
  // ext is lower-cased.
  picture(tmp.path() / "Photo.PNG", 12, 7);
  fixtures::write_file(tmp.path() / "broken.png", "not a png");
  auto detail = local_image_detail(tmp.path() / "Photo.PNG", "local-3");
  ASSERT_TRUE(detail) << detail.error().display();
  EXPECT_EQ(detail->meta.id, "local-3");
  EXPECT_EQ(detail->meta.name, "Photo");
  EXPECT_EQ(detail->meta.ext, "png");
  EXPECT_EQ(detail->meta.width, 12u);
  EXPECT_EQ(detail->meta.height, 7u);
  EXPECT_EQ(detail->meta.size, fs::file_size(tmp.path() / "Photo.PNG"));
  // infoDir is the image file's own path, not a folder.
  EXPECT_EQ(detail->infoDir, (tmp.path() / "Photo.PNG").string());
  EXPECT_EQ(detail->fileName, "Photo.PNG");
  auto broken = read_local_image_info(tmp.path() / "broken.png");
  // An unreadable picture still gives info, with width 0 instead of an error.
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->width, 0u);
}

class Collect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library has folder F1 holding F2, so folder ids can be checked on the written metadata.
    lib_.root_metadata(fixtures::LibraryBuilder::root_metadata_json(
        "4.0.0", R"([{"id":"F1","name":"F","children":[{"id":"F2","name":"G","children":[]}]}])"));
    picture(image_);
  }
  Result<CollectResult> collect(std::optional<std::string> folder = std::nullopt, std::optional<Action> action = {},
                                std::optional<std::string> dup = {}, std::optional<fs::path> image = {},
                                const CollectHooks& hooks = {}) {
    // The root is passed with a trailing "/", and results report the canonical root without it
    // (see EveryDuplicateDecision).
    return collect_local_image_into_library(image.value_or(image_), lib_.root().string() + "/", folder,
                                            tmp_.path() / "cache", action, dup, hooks);
  }
  // An item already in the library, unlike every other picture here.
  void add_kept_item() {
    // Its 64 by 16 shape differs from every other picture, so it never counts as their duplicate
    // and leaves a real item in images for tree comparisons.
    picture(tmp_.path() / "kept.png", 64, 16);
    auto r = collect(std::nullopt, std::nullopt, std::nullopt, tmp_.path() / "kept.png");
    EXPECT_TRUE(r && std::holds_alternative<CollectedItem>(*r));
  }
  json::Object meta_of(const std::string& id) {
    auto v = json::parse_value_text(fixtures::read_file(lib_.item_dir(id) / "metadata.json"));
    EXPECT_TRUE(v);
    // A parse failure is recorded, and an empty object is returned so the test can go on.
    return v ? v->as_object() : json::Object{};
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    // Only top-level names are listed; later checks require every one to end in ".info", so no
    // staging folder is left behind.
    for (const auto& e : fs::directory_iterator(lib_.images())) out.push_back(e.path().filename());
    return out;
  }

  fixtures::TempDir tmp_;
  fixtures::LibraryBuilder lib_{tmp_.path() / "lib"};
  // Only the last extension is the file type, so the item is named "Photo.JPG".
  fs::path image_ = tmp_.path() / "Photo.JPG.png";
};

TEST_F(Collect, EveryDuplicateDecision) {
  auto first = collect("F2");
  ASSERT_TRUE(first) << first.error().display();
  const auto item = std::get<CollectedItem>(*first);
  // The new id is 36 characters long.
  EXPECT_EQ(item.id.size(), 36u);
  EXPECT_EQ(item.name, "Photo.JPG");
  EXPECT_EQ(item.libraryRoot, fs::canonical(lib_.root()).string());
  auto meta = meta_of(item.id);
  EXPECT_EQ(json::to_json(*meta.find("folders")), R"(["F2"])");
  EXPECT_FALSE(meta.find("noThumbnail")->as_bool());
  EXPECT_EQ(meta.find(kFingerprintKey)->as_string().size(), 384u);
  EXPECT_TRUE(fs::exists(lib_.item_dir(item.id) / "Photo.JPG.png"));
  // The copy keeps the file's name, and its thumbnail is the item name plus "_thumbnail.png".
  EXPECT_TRUE(fs::exists(lib_.item_dir(item.id) / "Photo.JPG_thumbnail.png"));

  // Collecting the same file again without a decision gives a conflict with reason "bytes" instead
  // of a new item.
  auto again = collect();
  ASSERT_TRUE(again);
  const auto conflict = std::get<Conflict>(*again);
  EXPECT_EQ(conflict, (Conflict{item.id, "Photo.JPG", "bytes"}));
  EXPECT_EQ(collect_result_json(*again), R"({"conflict":{"id":")" + item.id + R"(","name":"Photo.JPG","reason":"bytes"}})");
  // A KeepBoth decision that names an item other than the duplicate found still gives a conflict.
  EXPECT_TRUE(std::holds_alternative<Conflict>(collect(std::nullopt, Action::KeepBoth, "other").value()));

  // KeepBoth adds a second item and leaves the first one undeleted.
  auto both = collect(std::nullopt, Action::KeepBoth, item.id);
  ASSERT_TRUE(both);
  const auto second = std::get<CollectedItem>(*both).id;
  EXPECT_FALSE(meta_of(item.id).find("isDeleted")->as_bool());

  // Either copy may be the one found now; the answer names it.
  auto asked = collect();
  ASSERT_TRUE(asked);
  const std::string found = std::get<Conflict>(*asked).id;
  EXPECT_TRUE(found == item.id || found == second);
  // KeepLatest marks the found item deleted; item.id was in F2 and the second copy had no folder,
  // hence the two expected folder lists.
  auto latest = collect("F1", Action::KeepLatest, found);
  ASSERT_TRUE(latest) << latest.error().display();
  const auto third = std::get<CollectedItem>(*latest).id;
  EXPECT_TRUE(meta_of(found).find("isDeleted")->as_bool());
  // The new item keeps its own folder and takes over the old one's.
  const std::string folders = found == item.id ? R"(["F1","F2"])" : R"(["F1"])";
  EXPECT_EQ(json::to_json(*meta_of(third).find("folders")), folders);
  for (const auto& name : entries()) EXPECT_TRUE(name.ends_with(".info")) << name;
}

TEST_F(Collect, RefusalsLeaveNoStagingFolder) {
  fixtures::write_file(tmp_.path() / "broken.png", "not a picture");
  // A file that is not a picture is still collected, with no thumbnail and no fingerprint; an
  // empty folder id gives an empty folder list.
  auto broken = collect("", std::nullopt, std::nullopt, tmp_.path() / "broken.png");
  ASSERT_TRUE(broken) << broken.error().display();
  auto meta = meta_of(std::get<CollectedItem>(*broken).id);
  EXPECT_TRUE(meta.find("noThumbnail")->as_bool());
  EXPECT_EQ(meta.find(kFingerprintKey), nullptr);
  EXPECT_EQ(json::to_json(*meta.find("folders")), "[]");

  struct Case {
    std::string name;
    std::optional<std::string> folder;
    std::optional<Action> action;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown folder", "nope", std::nullopt, "所选素材文件夹已不存在"},
      {"confirmed duplicate gone", std::nullopt, Action::KeepLatest, "找不到刚才确认的重复素材，请重新收录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both refusals pass "X" as the duplicate id: an unknown folder fails first, and a KeepLatest
    // decision for a missing item is refused rather than treated as new.
    auto r = collect(c.folder, c.action, "X");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
  // This root has no trailing slash, and the library folder does not exist.
  auto missing = collect_local_image_into_library(image_, (tmp_.path() / "nolib").string(), std::nullopt,
                                                  tmp_.path() / "cache", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("找不到所选素材库目录: "));
  for (const auto& name : entries()) EXPECT_TRUE(name.ends_with(".info")) << name;

  // An images folder that is a link leads out of the library: nothing is written there.
  fixtures::LibraryBuilder linked(tmp_.path() / "linked.library");
  linked.root_metadata(fixtures::LibraryBuilder::root_metadata_json());
  fs::create_directories(tmp_.path() / "elsewhere");
  // The library's images folder is replaced by a link to a folder outside it.
  fs::create_directory_symlink(tmp_.path() / "elsewhere", linked.images());
  auto redirected = collect_local_image_into_library(image_, linked.root().string(), std::nullopt,
                                                     tmp_.path() / "cache", std::nullopt, std::nullopt);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().display(), "素材库 images 目录指向另一位置");
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

// Everything under `dir` by relative path: a file's size and content hash, a
// folder mark or a link's target. Links are not followed.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    // The link test comes first because is_directory follows links; the iterator does not descend
    // into linked folders.
    if (it->is_symlink()) {
      out[rel] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      const std::string bytes = fixtures::read_file(it->path());
      out[rel] = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return out;
}

// The item folder a staging folder becomes: ".kavix-local-<id>" -> "<id>.info".
fs::path committed_dir(const fs::path& staging) {
  const std::string name = staging.filename().string();
  EXPECT_TRUE(name.starts_with(".kavix-local-")) << name;
  // For example ".kavix-local-ABC" becomes "ABC.info" in the same parent folder.
  return staging.parent_path() / (name.substr(std::string_view(".kavix-local-").size()) + ".info");
}

// The source changes after its size and time were taken: each case leaves
// only one of the two telling, so each comparison is needed on its own.
TEST_F(Collect, SourceChangedWhileCollectedLeavesTheLibraryAsItWas) {
  // A kept item makes the images tree non-empty, so a partial commit or removal would show in the
  // comparison.
  add_kept_item();
  const auto before = tree_of(lib_.images());
  struct Case {
    std::string name;
    std::function<void(const fs::path& source)> change;
  };
  const std::vector<Case> cases = {
      {"grown, time kept",
       [](const fs::path& source) {
         struct stat st{};
         ASSERT_EQ(::stat(source.c_str(), &st), 0);
         // Appending changes the size; restoring both times hides the change from the modification
         // time.
         std::ofstream(source, std::ios::app | std::ios::binary) << "appended";
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
       }},
      {"rewritten in place, same size",
       [](const fs::path& source) {
         struct stat st{};
         ASSERT_EQ(::stat(source.c_str(), &st), 0);
         std::string bytes = fixtures::read_file(source);
         // Flipping one bit keeps the size the same, while the time moved 2 seconds ahead tells of
         // the change.
         bytes.back() = static_cast<char>(bytes.back() ^ 1);
         fixtures::write_file(source, bytes);
         const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 2, st.st_mtim.tv_nsec}};
         ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto source = tmp_.path() / ("changing" + std::to_string(i) + ".png");
    // Each case has its own width, so no source is a duplicate of another or of the kept item.
    picture(source, 40 + 9 * static_cast<uint32_t>(i), 30);
    bool changed = false;
    CollectHooks hooks;
    // Runs once the staging folder exists and before the copy, after the source's size and time
    // were taken.
    hooks.before_copy = [&](const fs::path& staging) {
      EXPECT_TRUE(fs::is_directory(staging));
      c.change(source);
      changed = true;
    };
    auto r = collect(std::nullopt, std::nullopt, std::nullopt, source, hooks);
    EXPECT_TRUE(changed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "源图片在收录过程中发生变化，请重试");
    // The staging folder was removed and nothing was committed.
    EXPECT_EQ(tree_of(lib_.images()), before);
  }
}

// Keeping the latest copy commits the new item before the old one goes to the
// trash; an old record that cannot be written takes the new item back out.
// A folder in place of the old metadata.json fails that write (as root too).
TEST_F(Collect, KeepLatestTakesTheNewItemBackWhenTheOldCannotBeTrashed) {
  add_kept_item();
  // image_ differs from the kept item, so this adds a fresh item to be replaced.
  auto first = collect();
  ASSERT_TRUE(first) << first.error().display();
  const std::string old_id = std::get<CollectedItem>(*first).id;
  const auto old_meta = lib_.item_dir(old_id) / "metadata.json";
  const auto aside = tmp_.path() / "old-metadata.json";
  const auto before = tree_of(lib_.images());

  fs::path new_dir;
  CollectHooks hooks;
  // Runs just before the staging folder is renamed into place; a folder in place of the old
  // metadata.json makes marking it deleted fail.
  hooks.before_commit = [&](const fs::path& staging) {
    new_dir = committed_dir(staging);
    fs::rename(old_meta, aside);
    fs::create_directory(old_meta);
  };
  auto r = collect(std::nullopt, Action::KeepLatest, old_id, std::nullopt, hooks);
  ASSERT_FALSE(new_dir.empty());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "旧素材无法移入回收站，未替换原素材");
  // symlink_status, so a link left at that name would also count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir))) << new_dir;
  EXPECT_TRUE(fs::is_directory(old_meta));

  // With the old metadata restored, the library must match its earlier state exactly and the old
  // item must not be deleted.
  fs::remove(old_meta);
  fs::rename(aside, old_meta);
  EXPECT_EQ(tree_of(lib_.images()), before);
  EXPECT_FALSE(meta_of(old_id).find("isDeleted")->as_bool());
}

// A staging folder swapped for a link to a folder outside the library is not
// renamed into place, and what the link leads to is neither changed nor removed.
TEST_F(Collect, StagingFolderSwappedForALinkIsNotCommittedNorFollowed) {
  add_kept_item();
  const auto before = tree_of(lib_.images());
  const auto outside = tmp_.path() / "outside";
  std::map<std::string, std::string> moved;
  CollectHooks hooks;
  hooks.before_commit = [&](const fs::path& staging) {
    // Moves the filled staging folder out of the library and puts a link to it under the old name.
    fs::rename(staging, outside);
    fs::create_directory_symlink(outside, staging);
    moved = tree_of(outside);
  };
  auto r = collect(std::nullopt, std::nullopt, std::nullopt, std::nullopt, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "临时素材目录发生变化");
  // The staging folder had been filled before the commit was tried.
  EXPECT_TRUE(moved.contains("metadata.json"));
  EXPECT_EQ(tree_of(outside), moved);
  EXPECT_EQ(tree_of(lib_.images()), before);
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(Collect, NamesFollowTheItemNameRuleAndFitAFileName) {
  struct Case {
    std::string file;  // the collected file's name
    std::string name;  // the item name; the copy is this name with the file's extension
  };
  // A name ending in "_thumbnail", a reserved device name or a trailing dot gets "_", and ":" and
  // "\" become "_". Each "图" is 3 bytes: 83 of them are 249 bytes, and 80 (240 bytes) plus
  // "_thumbnail.png" (14) is 254, within 255. In the second case the cut at 240 bytes ends in ".",
  // so "_" is added: 241 + 14 = 255 fits. In the third, 241 bytes ending in "." plus "_" would be
  // 256, so the "." goes.
  const std::vector<Case> cases = {
      {"cat_thumbnail.png", "cat_thumbnail_"},
      {"CON.png", "CON_"},
      {"nul.txt.png", "nul_.txt"},
      {"photo..png", "photo._"},
      {"a:b\\c.png", "a_b_c"},
      // 249 bytes of name: with "_thumbnail.png" the thumbnail would not fit.
      {repeat("图", 83) + ".png", repeat("图", 80)},
      // Cut at a character boundary; a cut that ends in "." gets the mark too,
      // and when the mark would not fit, the cut goes one character further.
      {repeat("图", 79) + "..." + repeat("图", 3) + ".png", repeat("图", 79) + "..._"},
      {repeat("图", 80) + "." + repeat("图", 2) + ".png", repeat("图", 80)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const auto file = tmp_.path() / c.file;
    picture(file, 20 + 7 * static_cast<uint32_t>(i), 10);  // another aspect each: no duplicates
    auto r = collect(std::nullopt, std::nullopt, std::nullopt, file);
    ASSERT_TRUE(r) << r.error().display();
    const auto item = std::get<CollectedItem>(*r);
    EXPECT_EQ(item.name, c.name);
    // Every produced name must pass the library's item name rule.
    EXPECT_TRUE(edits::is_valid_item_name(item.name));
    EXPECT_EQ(meta_of(item.id).find("name")->as_string(), c.name);
    EXPECT_TRUE(fs::exists(lib_.item_dir(item.id) / (c.name + ".png")));
    EXPECT_TRUE(fs::exists(lib_.item_dir(item.id) / (c.name + "_thumbnail.png")));
    EXPECT_FALSE(meta_of(item.id).find("noThumbnail")->as_bool());
  }
}

TEST_F(Collect, AFileDatedBeforeTheEpochIsCollectedWithTimeZero) {
  const auto old = tmp_.path() / "old.png";
  picture(old, 50, 10);
  // -86'400 seconds is one day before the epoch.
  const struct timespec times[2] = {{-86'400, 0}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  auto r = collect(std::nullopt, std::nullopt, std::nullopt, old);
  ASSERT_TRUE(r) << r.error().display();
  const auto meta = meta_of(std::get<CollectedItem>(*r).id);
  // Both times are kept at 0 instead of a negative value.
  EXPECT_EQ(meta.find("mtime")->as_u64(), 0u);
  EXPECT_EQ(meta.find("lastModified")->as_u64(), 0u);
}

}  // namespace
}  // namespace kavix::capture
