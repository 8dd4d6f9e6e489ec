// Leftovers of operations that were killed: each operation's own staging
// names, an hour old and not held by a live operation, go when the library
// opens, at start, and before the next import, install or export.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "library/scan.hpp"
#include "library/stale_temps.hpp"
#include "packs/pack_export.hpp"
#include "packs/pack_import.hpp"
#include "packs/plugins.hpp"
#include "packs_test_util.hpp"

namespace kavix::packs {
namespace {

using namespace kavix::packs_test;
// The library's stale age is the boundary for every table below: rows aged 2 * kHour lie past it,
// rows aged a number of minutes are expected to survive the sweep.
constexpr int64_t kHour = library::kStaleTempAgeMillis;
constexpr std::string_view kUuid = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";

// Sets both access and modification times to millis_ago before now, splitting milliseconds into
// seconds and nanoseconds, e.g. at = 1'700'000'000'123 gives {1'700'000'000, 123'000'000}.
// AT_SYMLINK_NOFOLLOW ages a link itself rather than its target. A failing ASSERT returns only
// from this helper.
void age(const fs::path& p, int64_t millis_ago) {
  const int64_t at = now_millis() - millis_ago;
  const timespec times[2] = {{at / 1000, (at % 1000) * 1'000'000}, {at / 1000, (at % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Makes `name` in `dir` (a folder with a file in it, or a file) and ages it.
void leave(const fs::path& dir, const std::string& name, bool folder, int64_t millis_ago) {
  // A folder gets a file inside, so the sweep has to remove a non-empty tree.
  if (folder) {
    fixtures::write_file(dir / name / "part.bin", "partial");
  } else {
    fixtures::write_file(dir / name, "partial");
  }
  // Aged after writing, because creating the inner file updates the folder's own modification
  // time.
  age(dir / name, millis_ago);
}

// One row of a sweep table: the entry name, whether it is made as a folder or a plain file, its
// age in milliseconds, and whether the sweep under test must remove it.
struct Leftover {
  std::string name;
  bool folder;
  int64_t age;
  bool removed;
};

// Every row exists before any sweep runs.
void leave_all(const fs::path& dir, const std::vector<Leftover>& table) {
  for (const auto& l : table) leave(dir, l.name, l.folder, l.age);
}

// symlink_status makes a link count as present without following it, so existence must equal the
// negation of removed for each row.
void expect_swept(const fs::path& dir, const std::vector<Leftover>& table) {
  for (const auto& l : table) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / l.name)), !l.removed);
  }
}

TEST(StaleStaging, ItemStagingGoesWhenTheLibraryOpens) {
  fixtures::TempDir tmp;
  const fs::path root = tmp.path() / "Lib.library";
  fixtures::LibraryBuilder lib(root);
  lib.add_item(fixtures::item_meta(fixtures::item_id(1), "a", "jpg"));
  const fs::path images = root / "images";
  // Only the first two rows and the plain-file row have an accepted shape and an age past the
  // boundary. Each other row differs from one of them in a single respect: age, letter case, digit
  // count, a trailing character or a missing prefix.
  const std::vector<Leftover> table{
      {".kavix-0B1C2D3E4F504", true, 2 * kHour, true},
      {".kavix-local-" + std::string(kUuid), true, 2 * kHour, true},
      {".kavix-0B1C2D3E4F514", true, 10 * 60 * 1000, false},  // a capture may still be building it
      {".kavix-0b1c2d3e4f504", true, 2 * kHour, false},       // ids are upper-case
      {".kavix-0B1C2D3E4F50", true, 2 * kHour, false},        // 12 digits
      {".kavix-0B1C2D3E4F505", true, 2 * kHour, false},       // not a version-4 id
      {".kavix-local-" + std::string(kUuid) + "x", true, 2 * kHour, false},
      {".kavix-0B1C2D3E4F524", false, 2 * kHour, true},  // a file of that name goes too
      {"0B1C2D3E4F534.info.bak", true, 2 * kHour, false},
  };
  leave_all(images, table);
  // A link of the right shape is never followed into.
  fixtures::write_file(tmp.path() / "elsewhere" / "keep.txt", "keep");
  // The link has the shape of a staging name and points at a folder holding a file, so a sweep
  // that followed it would delete keep.txt.
  fs::create_directory_symlink(tmp.path() / "elsewhere", images / ".kavix-0B1C2D3E4F544");
  // Aged past the boundary, so only its being a link keeps it in place.
  age(images / ".kavix-0B1C2D3E4F544", 2 * kHour);

  // The count is the number of rows marked removed, three here; the link is not counted.
  EXPECT_EQ(library::remove_stale_item_staging(root, now_millis()), 3u);
  expect_swept(images, table);
  EXPECT_TRUE(fs::is_symlink(images / ".kavix-0B1C2D3E4F544"));
  EXPECT_EQ(fixtures::read_file(tmp.path() / "elsewhere" / "keep.txt"), "keep");
  // The real item folder in the same directory is left alone.
  EXPECT_TRUE(fs::exists(images / (fixtures::item_id(1) + ".info") / "metadata.json"));
}

TEST(StaleStaging, ImportSweepsItsParentButNotALiveImport) {
  fixtures::TempDir tmp;
  const fs::path dest = tmp.path() / "dest";
  // Only the first row goes: the second is too young, the third and fourth have other shapes, and
  // the last is old enough but held by a live import.
  const std::vector<Leftover> table{
      {".kavix-import-" + std::string(kUuid), true, 2 * kHour, true},
      {".kavix-import-1b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d", true, 30 * 60 * 1000, false},
      {".kavix-import-" + std::string(kUuid) + ".bak", true, 2 * kHour, false},
      {".kavix-import-other", true, 2 * kHour, false},
      {".kavix-import-2b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d", true, 2 * kHour, false},  // held below
  };
  leave_all(dest, table);
  // An import still running, however long: it holds its staging folder.
  const UniqueFd live(library::hold_staging(dest / table.back().name));
  ASSERT_TRUE(live);

  // The smallest pack that imports: a manifest and the root metadata.
  const fs::path pack = tmp.path() / "P.kavix";
  fixtures::write_file(
      pack, fixtures::build_raw_zip({{.name = "manifest.json", .data = std::string(kGoodManifest)},
                                     {.name = "library/metadata.json", .data = good_root_metadata()}}));
  // The import sweeps dest itself before it writes the new library there.
  auto r = import_pack_as_library(pack, dest);
  ASSERT_TRUE(r) << r.error().display();
  expect_swept(dest, table);
  // The new library is named after the pack file's stem.
  EXPECT_TRUE(fs::exists(dest / "P.library" / "metadata.json"));
}

TEST(StaleStaging, ExportSweepsOnlyItsOwnOutputsTemporaries) {
  fixtures::TempDir tmp;
  const fs::path root = tmp.path() / "Lib.library";
  fixtures::LibraryBuilder lib(root);
  lib.add_item(fixtures::item_meta(fixtures::item_id(1), "a", "jpg"));
  const fs::path out = tmp.path() / "out";
  // Only a temporary carrying the output's stem, a leading dot, the id and .tmp, old enough, is
  // removed; another stem, a missing id or a missing leading dot each keep the file.
  const std::vector<Leftover> table{
      {".Lib.kavix." + std::string(kUuid) + ".tmp", false, 2 * kHour, true},
      {".Lib.kavix.1b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d.tmp", false, 5 * 60 * 1000, false},
      {".Other.kavix." + std::string(kUuid) + ".tmp", false, 2 * kHour, false},
      {".Lib.kavix.tmp", false, 2 * kHour, false},
      {"Lib.kavix." + std::string(kUuid) + ".tmp", false, 2 * kHour, false},
  };
  leave_all(out, table);
  // Export works from a scanned library state, not from the folder directly.
  auto scanned = library::scan_library(root, {});
  ASSERT_TRUE(scanned);
  auto r = export_pack_to_file(scanned->state, out / "Lib.kavix", {}, false,
                               std::vector<std::string>{fixtures::item_id(1)});
  ASSERT_TRUE(r) << r.error().display();
  expect_swept(out, table);
  EXPECT_TRUE(fs::exists(out / "Lib.kavix"));
}

TEST(StaleStaging, PluginStagingIsNoPluginAndGoesAtStartAndBeforeAnInstall) {
  fixtures::TempDir tmp;
  const fs::path plugins = tmp.path() / "plugins";
  const std::string manifest =
      R"({"format":"kavix.plugin","formatVersion":1,"id":"ghost","name":"Ghost","version":"1","main":"i.js"})";
  const std::vector<Leftover> table{
      {".tmp-4242-1700000000000000000", true, 2 * kHour, true},
      {".tmp-4243-1700000000000000001", true, 20 * 60 * 1000, false},
      {".tmp-x-1", true, 2 * kHour, false},
      {".tmp-4244-", true, 2 * kHour, false},
      {"tmp-4245-1", true, 2 * kHour, false},
  };
  leave_all(plugins, table);
  // A killed installation that got as far as the manifest: no plug-in.
  for (const auto& l : table) fixtures::write_file(plugins / l.name / "manifest.json", manifest);
  // Aged again because writing the manifest changed each folder's times.
  for (const auto& l : table) age(plugins / l.name, l.age);
  auto listed = list_installed_plugins(plugins);
  ASSERT_TRUE(listed) << listed.error().display();
  // The three folders of other shapes are listed, as any folder is.
  EXPECT_EQ(listed->size(), 3u);

  // The sweep removes only the old staging-shaped folder.
  EXPECT_EQ(remove_stale_plugin_staging(plugins), 1u);
  expect_swept(plugins, table);

  // Left after the sweep above, so removing it is the work of the install's own sweep.
  leave(plugins, ".tmp-4246-1700000000000000002", true, 2 * kHour);
  // The package path is built by a lambda called on the spot: a zip with a manifest and the main
  // script it names.
  auto installed = install_plugin_package(plugins, [&] {
    const fs::path p = tmp.path() / "p.kavixplugin";
    fixtures::write_file(
        p, fixtures::build_raw_zip({{.name = "manifest.json",
                                     .data = R"({"format":"kavix.plugin","formatVersion":1,)"
                                             R"("id":"demo","name":"Demo","version":"1","main":"i.js"})"},
                                    {.name = "i.js", .data = "1"}}));
    return p;
  }());
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_FALSE(fs::exists(plugins / ".tmp-4246-1700000000000000002"));
  EXPECT_TRUE(fs::exists(plugins / "demo" / "i.js"));
}

}  // namespace
}  // namespace kavix::packs
