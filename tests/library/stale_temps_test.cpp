/*
 * Tests the stale-temporary rule and the removal built on it. `is_stale_temporary` is checked as a
 * pure function against a fixed clock. Real files are then backdated with `age`, removed by path
 * or through an opened folder descriptor, and checked with `names_in`. The helpers `age` and
 * `names_in` exist only to set up and inspect those folders.
 */
#include "library/stale_temps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "fixtures/library_builder.hpp"

namespace kavix::library {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;
using fixtures::write_file;

// Tied to the library's own threshold, so the boundary cases follow it if it changes.
constexpr std::int64_t kHour = kStaleTempAgeMillis;

TEST(StaleTemporaries, TheRuleIsTheSuffixAndAnHourWithoutChange) {
  // A fixed clock keeps the table independent of the real time.
  constexpr std::int64_t now = 1'800'000'000'000;
  struct Case {
    const char* name;
    std::string_view entry;
    std::string_view suffix;
    std::int64_t modified;
    bool stale;
  };
  // Exactly kHour old is stale and one millisecond less is not. The suffix must end the name after
  // a non-empty stem and match case. ".tmp" counts only under the index suffix.
  const Case cases[] = {
      {"an hour old", "metadata.0b1c.kavix-tmp", kLibraryTempSuffix, now - kHour, true},
      {"a day old", "metadata.0b1c.kavix-tmp", kLibraryTempSuffix, now - 24 * kHour, true},
      {"a moment short of an hour", "metadata.0b1c.kavix-tmp", kLibraryTempSuffix, now - kHour + 1, false},
      {"fresh", "metadata.0b1c.kavix-tmp", kLibraryTempSuffix, now, false},
      {"changed in the future", "metadata.0b1c.kavix-tmp", kLibraryTempSuffix, now + kHour, false},
      {"another writer's suffix", "0b1c.tmp", kLibraryTempSuffix, now - 2 * kHour, false},
      {"index temporary", "0b1c.tmp", kIndexTempSuffix, now - 2 * kHour, true},
      {"the index itself", "0123456789abcdef.json", kIndexTempSuffix, now - 2 * kHour, false},
      {"the suffix alone", ".kavix-tmp", kLibraryTempSuffix, now - 2 * kHour, false},
      {"suffix in the middle", "a.kavix-tmp.json", kLibraryTempSuffix, now - 2 * kHour, false},
      {"suffix in capitals", "a.KAVIX-TMP", kLibraryTempSuffix, now - 2 * kHour, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_stale_temporary(c.entry, c.suffix, c.modified, now), c.stale);
  }
}

void age(const fs::path& p, std::int64_t millis_ago) {
  const std::int64_t at = now_millis() - millis_ago;
  // Milliseconds split into seconds and nanoseconds, for example 5'123 → {5, 123'000'000}. Access
  // and modification times are set alike.
  const timespec times[2] = {{at / 1000, (at % 1000) * 1'000'000}, {at / 1000, (at % 1000) * 1'000'000}};
  // AT_SYMLINK_NOFOLLOW ages the link itself, which is why the target is aged separately below.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted because directory_iterator gives no order, so the expected list can be compared
  // directly.
  std::sort(out.begin(), out.end());
  return out;
}

// Only regular files go: a folder or a link with a temporary's name and age
// is someone else's, and a link is never followed to its target.
TEST(StaleTemporaries, RemovesOnlyOldRegularFilesWithTheSuffix) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "item.info";
  write_file(dir / "metadata.json", "{}");
  write_file(dir / "metadata.old.kavix-tmp", "x");
  write_file(dir / "metadata.new.kavix-tmp", "x");
  write_file(dir / "old.tmp", "x");
  fs::create_directories(dir / "folder.kavix-tmp");
  write_file(tmp.path() / "target", "kept");
  fs::create_symlink(tmp.path() / "target", dir / "link.kavix-tmp");
  for (const char* name : {"metadata.json", "metadata.old.kavix-tmp", "old.tmp", "folder.kavix-tmp", "link.kavix-tmp"})
    age(dir / name, 2 * kHour);
  age(tmp.path() / "target", 2 * kHour);

  // Only metadata.old.kavix-tmp qualifies: the new one is fresh, old.tmp lacks the suffix, and the
  // folder and link are not regular files.
  EXPECT_EQ(remove_stale_temporaries(dir, kLibraryTempSuffix, now_millis()), 1u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder.kavix-tmp", "link.kavix-tmp", "metadata.json",
                                                     "metadata.new.kavix-tmp", "old.tmp"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "target"));

  // The same through an opened folder, whose own listing position is left alone.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(remove_stale_temporaries(fd, kIndexTempSuffix, now_millis()), 1u);
  EXPECT_FALSE(fs::exists(dir / "old.tmp"));
  // The file was written moments ago, so at the real time it is still fresh.
  EXPECT_FALSE(remove_stale_temporary_at(fd, "metadata.new.kavix-tmp", kLibraryTempSuffix, now_millis()));
  // A clock a full kHour later makes the same file old enough.
  EXPECT_TRUE(remove_stale_temporary_at(fd, "metadata.new.kavix-tmp", kLibraryTempSuffix, now_millis() + kHour));
  ::close(fd);

  // A missing folder, or a file given as the folder, counts zero removals rather than failing.
  EXPECT_EQ(remove_stale_temporaries(tmp.path() / "nowhere", kLibraryTempSuffix, now_millis()), 0u);
  EXPECT_EQ(remove_stale_temporaries(dir / "metadata.json", kLibraryTempSuffix, now_millis()), 0u);
}

}  // namespace
}  // namespace kavix::library
