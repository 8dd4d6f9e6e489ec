/*
 * Checks whether a text may name an item and its files, and renames item files without replacing
 * an existing file. A move first tries the kernel's atomic no-replace rename, then a hard link
 * followed by removing the old name, then an exclusively created placeholder that the rename
 * overwrites. Each try ends in a MoveAttempt, which the public functions turn into results or
 * errors. When the target name is taken, a rename that only changes letter case may still go ahead
 * once a directory scan finds no entry spelled exactly like the new name.
 */
#include "edits/file_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "edits/atomic_write.hpp"
#include "library/library_state.hpp"

namespace kavix::edits {
namespace fs = std::filesystem;

namespace {

std::string_view trim_end_unicode_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(0, static_cast<size_t>(end));
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

namespace {

// What one attempt at a no-replace move came to. `err` is the errno of a failure.
struct MoveAttempt {
  // Exists means the target name was taken; ReserveFailed means the placeholder could not be
  // created for another reason; MoveFailed covers every other failed step.
  enum Kind { Moved, Exists, ReserveFailed, MoveFailed } kind = Moved;
  int err = 0;
};

// These errors mean the kernel or file system lacks the feature, so the next way is tried instead
// of failing.
bool lacks_no_replace(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }
bool lacks_hard_links(int err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP; }

// The exclusive create reserves `to`, so an existing file shows up as Exists; the rename then
// replaces only the empty placeholder, which is removed again if the rename fails.
MoveAttempt via_placeholder(const fs::path& from, const fs::path& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {errno == EEXIST ? MoveAttempt::Exists : MoveAttempt::ReserveFailed, errno};
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return {MoveAttempt::MoveFailed, err};
  }
  return {};
}

// The link fails with EEXIST when `to` exists, which is what keeps the move from replacing
// anything; only after that is the old name removed.
MoveAttempt via_link(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) return {MoveAttempt::Exists, err};
    if (lacks_hard_links(err)) return via_placeholder(from, to);
    return {MoveAttempt::MoveFailed, err};
  }
  if (::unlink(from.c_str()) != 0) {
    // Two names for one file would leave the item with a stray copy; take the new one back.
    const int err = errno;
    ::unlink(to.c_str());
    return {MoveAttempt::MoveFailed, err};
  }
  return {};
}

// Link and Placeholder force one way. Auto falls back to the link only when the kernel or file
// system lacks RENAME_NOREPLACE.
MoveAttempt move_without_replacing(const fs::path& from, const fs::path& to, NoReplaceMethod method) {
  switch (method) {
    case NoReplaceMethod::Link: return via_link(from, to);
    case NoReplaceMethod::Placeholder: return via_placeholder(from, to);
    case NoReplaceMethod::Auto: break;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err == EEXIST) return {MoveAttempt::Exists, err};
  if (lacks_no_replace(err)) return via_link(from, to);
  return {MoveAttempt::MoveFailed, err};
}

// The error is built from EEXIST itself, since errno may hold something else by then.
Error already_exists() { return errno_error(EEXIST); }

// `to` exists. Only a change of letter case on a file system that ignores
// case may go on, and only when no entry carries exactly the new name.
Result<void> rename_onto_existing_name(const fs::path& from, const fs::path& to) {
  // Example: "Cat.png" to "cat.png" in the same folder compares equal in lower case and goes on to
  // the scan; "Cat.png" to "Dog.png" fails at once.
  const std::string from_name = from.filename().native();
  const std::string to_name = to.filename().native();
  if (library::lowercase_text(from_name) != library::lowercase_text(to_name) ||
      !same_path_components(from.parent_path(), to.parent_path())) {
    return std::unexpected(cannot_use_target_name(already_exists(), to));
  }
  if (!from.has_parent_path()) return fail("无法识别素材目录");
  UniqueDir dir(::opendir(from.parent_path().c_str()));
  if (!dir) return std::unexpected(errno_error(errno));
  for (;;) {
    // Clearing errno before each readdir lets a null entry tell the end of the folder (errno still
    // zero) from a read error.
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno_error(errno));
      break;
    }
    // An entry spelled exactly like the new name is another file, not the source seen through case
    // folding.
    if (to_name == entry->d_name) return std::unexpected(cannot_use_target_name(already_exists(), to));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(cannot_rename(errno_error(errno), from, to));
  return {};
}

}  // namespace

// Example: "Nul .txt" keeps "Nul ", trims to "nul" and matches; "com0" fails the digit test;
// ".con" starts with a dot and is never reserved.
bool is_reserved_device_name(std::string_view name) {
  if (name.starts_with('.')) return false;
  std::string_view part = name.substr(0, name.find('.'));
  part = trim_end_unicode_white_space(part);
  if (part.empty()) return false;
  const std::string lower = ascii_lowered(part);

  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (std::string_view reserved : kPlain) {
    if (lower == reserved) return true;
  }
  const std::string_view l = lower;
  if (!l.starts_with("com") && !l.starts_with("lpt")) return false;
  const std::string_view digit = l.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // After "com" or "lpt", only a single digit 1..9, or superscript one, two or three, makes a
  // device name.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

bool is_valid_item_name(std::string_view name) {
  if (name.empty() || name.back() == '.') return false;
  // A name that is not text could not be matched back to its thumbnails.
  if (!is_valid_utf8(name)) return false;
  if (ascii_iends_with(name, "_thumbnail")) return false;
  if (is_reserved_device_name(name)) return false;
  if (has_control_character(name)) return false;
  return name.find_first_of("\"*/:<>?\\|") == std::string_view::npos;
}

bool is_reserved_item_file_name(std::string_view file_name) {
  if (ascii_iequals(file_name, "metadata.json") || file_name.ends_with(kTempSuffix)) return true;
  // The stem as the scan splits it: before the last ".", unless that is the first byte.
  const size_t dot = file_name.rfind('.');
  // Example: "a_thumbnail.png" has the stem "a_thumbnail" and is reserved; in ".x_thumbnail" the
  // only dot is first, so the whole name is the stem.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  return is_valid_utf8(stem) && ascii_iends_with(stem, "_thumbnail");
}

fs::path file_name_with_extension(const fs::path& path, std::string_view stem) {
  std::string name(stem);
  name += path.filename().extension().native();
  return path.parent_path() / name;
}

bool same_path_components(const fs::path& a, const fs::path& b) { return same_path(a.native(), b.native()); }

Result<void> rename_item_file(const fs::path& from, const fs::path& to) {
  return rename_item_file_using(from, to, NoReplaceMethod::Auto);
}

Result<void> rename_item_file_using(const fs::path& from, const fs::path& to, NoReplaceMethod method) {
  if (same_path_components(from, to)) return {};
  struct stat st {};
  // lstat does not follow a symlink, so a link is refused as not a regular file instead of its
  // target being moved.
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("无法重命名非普通文件 " + display_path(from));

  const MoveAttempt attempt = move_without_replacing(from, to, method);
  switch (attempt.kind) {
    case MoveAttempt::Moved: return {};
    // A taken name may still be a case-only rename of this same file.
    case MoveAttempt::Exists: return rename_onto_existing_name(from, to);
    case MoveAttempt::ReserveFailed: return std::unexpected(cannot_use_target_name(errno_error(attempt.err), to));
    case MoveAttempt::MoveFailed: break;
  }
  return std::unexpected(cannot_rename(errno_error(attempt.err), from, to));
}

// Unlike rename_item_file, an existing target is an outcome here, not an error, and both failure
// kinds report only the errno cause.
Result<NoReplaceOutcome> move_no_replace(const fs::path& from, const fs::path& to) {
  const MoveAttempt attempt = move_without_replacing(from, to, NoReplaceMethod::Auto);
  switch (attempt.kind) {
    case MoveAttempt::Moved: return NoReplaceOutcome::Moved;
    case MoveAttempt::Exists: return NoReplaceOutcome::TargetExists;
    case MoveAttempt::ReserveFailed:
    case MoveAttempt::MoveFailed: break;
  }
  return std::unexpected(errno_error(attempt.err));
}

}  // namespace kavix::edits
