/*
 * Deletes leftovers of interrupted writes from a folder. Temporary files are recognised by suffix:
 * remove_stale_temporaries lists the folder through a descriptor of its own and passes each entry
 * to remove_stale_temporary_at, which keeps only regular files old enough. Staging folders and
 * files are recognised by exact name shapes: remove_stale_staging first collects old candidates,
 * then removes each one only when it can take the exclusive flock that hold_staging gives a live
 * operation. Age is the entry's modification time in milliseconds, compared with the caller's
 * now_ms minus kStaleTempAgeMillis. Links are never followed.
 */
#include "library/stale_temps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/fd.hpp"

namespace kavix::library {

namespace {

// Whole milliseconds with the nanoseconds truncated: 5 s and 999,999,999 ns give 5999.
std::int64_t millis_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

}  // namespace

// Hyphens at 8, 13, 18 and 23 and lower-case hex elsewhere, so an upper-case UUID does not match.
bool is_hyphenated_uuid(std::string_view uuid) {
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_write_temporary_name(std::string_view name, std::string_view stem) {
  constexpr std::size_t kUuidLength = 36;
  // Exact length first: for the stem "items" a match is 5 + 1 + 36 + 10 = 52 characters long.
  if (name.size() != stem.size() + 1 + kUuidLength + kLibraryTempSuffix.size() || !name.starts_with(stem) ||
      name[stem.size()] != '.' || !name.ends_with(kLibraryTempSuffix)) {
    return false;
  }
  return is_hyphenated_uuid(name.substr(stem.size() + 1, kUuidLength));
}

bool is_item_staging_name(std::string_view name) {
  constexpr std::string_view kCapture = ".kavix-";
  constexpr std::string_view kCollect = ".kavix-local-";
  // Tested before the shorter prefix: ".kavix-local-…" also starts with ".kavix-", and would
  // otherwise be judged as a capture id.
  if (name.starts_with(kCollect)) return is_hyphenated_uuid(name.substr(kCollect.size()));
  if (!name.starts_with(kCapture)) return false;
  // A capture id: the first 13 hexadecimal digits of a version-4 UUID,
  // upper-cased, so its last one is the version digit 4.
  const std::string_view id = name.substr(kCapture.size());
  if (id.size() != 13 || id.back() != '4') return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int hold_staging(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link at the path fail to open. A read-only descriptor serves for a
  // directory as well as for a file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // Non-blocking, so a lock held elsewhere answers -1 at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t remove_stale_staging(const std::filesystem::path& dir,
                                 const std::function<bool(std::string_view)>& is_staging,
                                 std::int64_t now_ms) {
  // Candidates are gathered first and deleted only after the listing is closed, so the folder does
  // not change under readdir.
  std::vector<std::filesystem::path> stale;
  {
    UniqueDir listing(::opendir(dir.c_str()));
    if (!listing) return 0;
    const int dir_fd = ::dirfd(listing.get());
    while (const struct dirent* entry = ::readdir(listing.get())) {
      if (!is_staging(entry->d_name)) continue;
      struct stat st {};
      // Lstat semantics: a link reports as a link and fails the type test on the next line.
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      // Kept unless changed at or before now − one hour: with now 10,000,000 the cutoff is
      // 6,400,000, so a time of 6,400,001 stays.
      if (millis_of(st.st_mtim) > now_ms - kStaleTempAgeMillis) continue;
      stale.push_back(dir / entry->d_name);
    }
  }
  std::size_t removed = 0;
  for (const auto& path : stale) {
    // A live operation holds its staging locked: that one stays.
    const UniqueFd held(hold_staging(path));
    if (!held) continue;
    std::error_code ec;
    // Counted only when something was removed and no error was reported.
    if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
  }
  return removed;
}

std::size_t remove_stale_item_staging(const std::filesystem::path& root, std::int64_t now_ms) {
  return remove_stale_staging(root / "images", is_item_staging_name, now_ms);
}

bool is_stale_temporary(std::string_view name, std::string_view suffix, std::int64_t modified_ms,
                        std::int64_t now_ms) {
  // The suffix alone is no temporary's name.
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
  // Uses the same one-hour rule as staging, with the boundary itself counting as stale.
  return modified_ms <= now_ms - kStaleTempAgeMillis;
}

bool remove_stale_temporary_at(int dir_fd, const char* name, std::string_view suffix, std::int64_t now_ms) {
  // The name is checked first: the status is asked only of candidates.
  if (!std::string_view(name).ends_with(suffix)) return false;
  struct stat st {};
  // Only regular files, never links or folders, are deleted.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!is_stale_temporary(name, suffix, millis_of(st.st_mtim), now_ms)) return false;
  return ::unlinkat(dir_fd, name, 0) == 0;
}

std::size_t remove_stale_temporaries(int dir_fd, std::string_view suffix, std::int64_t now_ms) {
  // A listing of its own, so the caller's descriptor keeps its offset.
  const int own = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return 0;
  // On success the DIR takes over `own`; on failure it is still the caller's to close.
  UniqueDir dir(::fdopendir(own));
  if (!dir) {
    ::close(own);
    return 0;
  }
  std::size_t removed = 0;
  while (const struct dirent* entry = ::readdir(dir.get())) {
    if (remove_stale_temporary_at(own, entry->d_name, suffix, now_ms)) ++removed;
  }
  return removed;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& dir, std::string_view suffix,
                                     std::int64_t now_ms) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return 0;
  return remove_stale_temporaries(fd.get(), suffix, now_ms);
}

}  // namespace kavix::library
