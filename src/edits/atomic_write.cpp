#include "edits/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"
#include "base/uuid.hpp"
#include "edits/file_names.hpp"
#include "json/writer.hpp"

namespace kavix::edits {
namespace fs = std::filesystem;

namespace {

enum class Recheck { Same, Changed };

Result<Recheck> recheck_content(const fs::path& target, std::string_view expected) {
  // The one opener: a target swapped for a FIFO or a device since the editor
  // read it must not block the write lock or feed endless bytes.
  struct stat st {};
  auto opened = open_regular_file(target, &st);
  // A folder in its place reads as what the system says of reading one.
  if (!opened) return std::unexpected(S_ISDIR(st.st_mode) ? errno_error(EISDIR) : std::move(opened).error());
  const UniqueFd fd = std::move(opened).value();
  // Compared as it is read, so a grown file costs no more than the expected bytes.
  size_t matched = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    if (n == 0) break;
    const std::string_view chunk(buf, static_cast<size_t>(n));
    if (expected.size() - matched < chunk.size() || expected.substr(matched, chunk.size()) != chunk) {
      return Recheck::Changed;
    }
    matched += chunk.size();
  }
  return matched == expected.size() ? Recheck::Same : Recheck::Changed;
}

Result<Recheck> recheck_absent(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return Recheck::Changed;
  if (errno == ENOENT) return Recheck::Same;
  return std::unexpected(errno_error(errno));
}

Error changed_by_other_program(const fs::path& target) {
  return Error(display_path(target) + " 已被其他程序修改，请重试");
}

// After the rename, through one open of the folder: the folder entry is made
// durable (a failure cannot undo the replacement that already happened, so
// it is not reported), and temporaries that killed writes of this file left
// behind go once stale (a live writer finishes in far less than their age).
void settle_folder(const fs::path& target) {
  const fs::path folder = target.parent_path();
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  (void)::fsync(dir.get());
  const int listing_fd = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return;
  const UniqueDir listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  const std::string stem = target.stem().native();
  const int64_t now = now_millis();
  while (const struct dirent* entry = ::readdir(listing.get())) {
    if (!library::is_write_temporary_name(entry->d_name, stem)) continue;
    library::remove_stale_temporary_at(dir.get(), entry->d_name, kTempSuffix, now);
  }
}

// Fills the temporary file and makes it durable.
Result<void> fill_temp(UniqueFd& fd, const json::Value& value) {
  const auto serialise_failed = [](Error e) { return fixed_context(std::move(e), "序列化临时文件失败"); };
  const auto sync_failed = [](Error e) { return fixed_context(std::move(e), "同步临时文件失败"); };
  KAVIX_TRY_WITH(write_all(fd.get(), json::to_json(value)), serialise_failed);
  if (::fsync(fd.get()) != 0) return std::unexpected(sync_failed(errno_error(errno)));
  // Some file systems report a failed write-back only at close.
  KAVIX_TRY_WITH(fd.close(), sync_failed);
  return {};
}

}  // namespace

fs::path temp_path_for(const fs::path& target, std::string_view uuid) {
  std::string extension(uuid);
  extension += kTempSuffix;
  fs::path temp = target;
  temp.replace_extension(extension);
  return temp;
}

Result<PreparedJsonWrite> PreparedJsonWrite::prepare(const fs::path& target, ExpectedContent expected,
                                                     const json::Value& value) {
  const auto uuid =
      KAVIX_TRY_WITH(random_uuid_v4(), [&](Error e) { return cannot_write_temp_file(std::move(e), target); });
  const fs::path temp = temp_path_for(target, uuid.hyphenated());

  // The replacement takes over the permission bits (and, where allowed, the
  // owner) of the file it replaces. A new file gets the usual umask-based mode.
  struct stat target_st {};
  const bool replace_regular =
      expected && ::stat(target.c_str(), &target_st) == 0 && S_ISREG(target_st.st_mode);
  const mode_t create_mode = replace_regular ? 0600 : 0666;

  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
  if (!fd) return std::unexpected(cannot_write_temp_file(errno_error(errno), temp));
  // From here the temporary file goes with `prepared` unless it is published.
  PreparedJsonWrite prepared(target, temp, expected);

  if (replace_regular) {
    struct stat temp_st {};
    if (::fstat(fd.get(), &temp_st) == 0 &&
        (temp_st.st_uid != target_st.st_uid || temp_st.st_gid != target_st.st_gid)) {
      if (::fchown(fd.get(), target_st.st_uid, target_st.st_gid) != 0) {
        // Only a privileged process may give a file away; the content matters more.
      }
    }
    if (::fchmod(fd.get(), target_st.st_mode & 07777) != 0) {
      return std::unexpected(cannot_write_temp_file(errno_error(errno), temp));
    }
  }
  KAVIX_TRY(fill_temp(fd, value));
  return prepared;
}

PreparedJsonWrite::PreparedJsonWrite(PreparedJsonWrite&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, fs::path())),
      expected_(other.expected_) {}

PreparedJsonWrite::~PreparedJsonWrite() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> PreparedJsonWrite::check_target() const {
  const Recheck same =
      KAVIX_TRY_WITH(expected_ ? recheck_content(target_, *expected_) : recheck_absent(target_),
                     [&](Error e) { return cannot_recheck(std::move(e), target_); });
  if (same == Recheck::Changed) return std::unexpected(changed_by_other_program(target_));
  return {};
}

Result<void> PreparedJsonWrite::publish() && {
  KAVIX_TRY(check_target());
  if (expected_) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      return std::unexpected(cannot_replace(errno_error(errno), target_));
    }
  } else {
    const NoReplaceOutcome moved = KAVIX_TRY_WITH(
        move_no_replace(temp_, target_), [&](Error e) { return cannot_replace(std::move(e), target_); });
    if (moved == NoReplaceOutcome::TargetExists) return std::unexpected(changed_by_other_program(target_));
  }
  temp_.clear();
  settle_folder(target_);
  return {};
}

Result<void> write_json_atomically(const fs::path& target, ExpectedContent expected,
                                   const json::Value& value) {
  PreparedJsonWrite prepared = KAVIX_TRY(PreparedJsonWrite::prepare(target, expected, value));
  return std::move(prepared).publish();
}

}  // namespace kavix::edits
