/*
 * Unpacks a pack archive into a new library folder, in three stages. It first checks the archive:
 * how many entries it has, whether any name repeats, and whether its manifest.json is present, in
 * range and of a supported format and version. Next it plans every entry below "library/": the
 * path, any clash with an earlier entry, the size limits and one running budget. It then checks
 * the planned total against the pack's length and the free disk space. Only then does it unpack
 * into a hidden staging folder owned by a StagingGuard, check metadata.json, and rename the folder
 * to the first free "<name>.library" or "<name>-N.library". Any early return leaves the guard to
 * delete the staging folder, because keep() is only called after the rename succeeds.
 */
#include "packs/pack_import.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/clock.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "json/writer.hpp"
#include "library/stale_temps.hpp"
#include "packs/archive_paths.hpp"
#include "packs/pack_limits.hpp"
#include "packs/pack_manifest.hpp"
#include "records/root_metadata.hpp"

namespace kavix::packs {

namespace fs = std::filesystem;

namespace {

// Only entries under this prefix are unpacked, and the prefix is removed, so "library/img/a.jpg"
// is written to staging/img/a.jpg. Every other entry, manifest.json included, stays in the
// archive.
constexpr std::string_view kLibraryPrefix = "library/";
// Followed by the destination path. Planning uses it when it reports an earlier entry's data that
// fails ahead of a refusal, and extraction uses it too.
constexpr std::string_view kPackSizeMismatch = "Kavix 包中的文件大小与目录记录不符：";

// The staging folder goes with everything in it unless it was moved into place.
class StagingGuard {
 public:
  // Held locked while it lives, so no sweep of stale staging takes it.
  explicit StagingGuard(fs::path path) : path_(std::move(path)), held_(library::hold_staging(path_)) {}
  // A copy would give two owners to one folder and one held descriptor, so the folder would be
  // removed twice.
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  // A destructor cannot return an error, so a failed recursive removal is only logged and the
  // original result of the import stands.
  ~StagingGuard() {
    if (kept_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) log_line("无法清理导入目录 " + display_path(path_) + ": " + system_error(ec).display());
  }
  const fs::path& path() const { return path_; }
  // Called only after the folder has been renamed into place; from then on, removing the staging
  // path must not happen.
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  // Open for the guard's whole life, including the extraction, so the stale-staging sweep skips
  // this folder for that whole time.
  UniqueFd held_;
  bool kept_ = false;
};

// The guard is made only after mkdir succeeds, so its destructor never removes a folder this
// import did not create. An existing name gives EEXIST and is not reused.
Result<std::unique_ptr<StagingGuard>> create_dir_guard(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(errno_error(errno));
  return std::make_unique<StagingGuard>(path);
}

// Gives the pack's file name without its last extension. For example, "trip.kavixpack" gives
// "trip", "a.b.c" gives "a.b", and ".hidden" stays whole because its only dot is at 0. An empty or
// non-UTF-8 name gives "imported".
std::string base_name(const fs::path& pack) {
  const std::string file = pack.filename().native();
  if (file.empty() || !is_valid_utf8(file)) return "imported";
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return file;
  return file.substr(0, dot);
}

// Gives the text after the last "/" or "\". For example, "D:\\libs\\Home.library" gives
// "Home.library". Text with no separator is returned whole, and text ending in a separator gives
// "".
std::string last_segment(std::string_view text) {
  const size_t cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// Tries "name.library", then "name-2.library", "name-3.library" and so on, beside the staging
// folder. A taken name (false) moves on to the next number; a real error stops the loop. The loop
// ends only on success or on an error.
Result<std::string> place_imported_library(StagingGuard& guard, const std::string& name) {
  const fs::path parent = guard.path().parent_path();
  for (uint64_t n = 1;; ++n) {
    const std::string candidate = n == 1 ? name + ".library" : name + "-" + std::to_string(n) + ".library";
    auto moved = rename_no_replace(guard.path(), parent / candidate);
    if (!moved)
      return std::unexpected(cannot_commit_import_dir(std::move(moved.error()), parent / candidate));
    // The guard is told to keep the folder only once it has moved, so a failed attempt still
    // leaves the folder to be cleaned up.
    if (*moved) {
      guard.keep();
      return candidate;
    }
  }
}

}  // namespace

// Used as the sweep predicate, so only folders with exactly the prefix followed by a hyphenated
// UUID can be taken as stale.
bool is_import_staging_name(std::string_view name) {
  return name.starts_with(kImportStagingPrefix) &&
         library::is_hyphenated_uuid(name.substr(kImportStagingPrefix.size()));
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the check and the move one step, so an existing "to" is never
  // overwritten, and EEXIST reports it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Only "flag unsupported" errors fall through to the fallback below; any other failure is
  // returned as is.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_error(errno));
  // File systems without the flag: claim the name with a new empty folder,
  // which only a rename of a folder may then replace.
  if (::mkdir(to.c_str(), 0755) != 0) {
    // Something already exists at "to", which is the same answer as EEXIST from renameat2.
    if (errno == EEXIST) return false;
    return std::unexpected(errno_error(errno));
  }
  // Renaming a folder onto an empty folder replaces that folder. The placeholder made above is
  // removed if the rename fails, and errno is saved first because rmdir may change it.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::rmdir(to.c_str());
    return std::unexpected(errno_error(err));
  }
  return true;
}

Error refusal_after_planned(const ZipReader& archive, std::span<const PlannedEntry> planned,
                            const fs::path& staging, std::string_view size_mismatch, Error refusal) {
  // Folders carry no data and are passed over. Each file is measured with a cap one byte past its
  // declared size. For example, a file declared as 10 bytes that holds 12 measures 11, not 10, so
  // the size-mismatch error is returned in place of the later refusal.
  for (const PlannedEntry& p : planned) {
    if (p.entry.is_dir) continue;
    auto count = archive.measure_entry(p.index, p.entry.declared_size + 1);
    if (!count) return std::move(count.error());
    if (*count != p.entry.declared_size)
      return Error(std::string(size_mismatch) + display_path(staging / fs::path(p.rel)));
  }
  return refusal;
}

namespace {

// One entry's checks, in the order in which its writing would meet them;
// nothing when the entry is not unpacked.
Result<std::optional<PlannedEntry>> plan_pack_entry(const ZipReader& archive, uint64_t index,
                                                    uint64_t& budget, UnpackTree& tree) {
  // A record that cannot be read fails the whole plan.
  ZipEntryInfo entry = KAVIX_TRY(archive.entry(index));
  if (!entry.name.starts_with(kLibraryPrefix)) return std::nullopt;
  // The "library/" folder itself is skipped, because the staging folder already stands in for it.
  if (entry.name == kLibraryPrefix && entry.is_dir) return std::nullopt;
  std::string_view rel = std::string_view(entry.name).substr(kLibraryPrefix.size());
  // A folder entry "library/a/" becomes "a", so folder and file paths compare alike in the tree.
  if (rel.ends_with('/')) rel.remove_suffix(1);
  // Refuses links, entries whose enclosed flag is false, paths with more than 31 slashes (32
  // segments), and paths with an invalid segment.
  const bool refused = entry.is_symlink || !entry.enclosed ||
                       static_cast<size_t>(std::count(rel.begin(), rel.end(), '/')) > kMaxPackPathSlashes ||
                       !archive_path_segments_valid(rel);
  if (refused) return fail(std::string(kPackPathInvalid) + entry.name);
  // The path is added to the tree before the size checks, but its clash is only acted on after
  // them, which matches the order in which writing would meet the two problems.
  const UnpackTree::Clash clash = tree.add(rel, entry.is_dir);
  if (entry.is_dir) {
    if (entry.declared_size != 0) return fail("Kavix 包中的目录包含文件数据：" + entry.name);
  } else {
    // metadata.json is matched case-insensitively, like letter-case twins elsewhere, and gets the
    // 32 MiB limit; every other file gets 64 GiB.
    const uint64_t limit = ascii_iequals(rel, "metadata.json") ? kMaxPackMetadataBytes : kMaxPackFileBytes;
    if (entry.declared_size > limit) return fail("Kavix 包的单个文件超过大小上限：" + entry.name);
    // The budget is checked before it is reduced, so it never wraps below zero; it starts at 1 TiB
    // for the whole pack.
    if (entry.declared_size > budget) return fail("Kavix 包的解压总大小超过上限");
    budget -= entry.declared_size;
  }
  // What creating its folders or the file itself would meet on disk; a
  // letter-case twin counts as existing, as on a case-insensitive disk.
  switch (clash) {
    case UnpackTree::Clash::None:
      break;
    case UnpackTree::Clash::NotFolder:
      // A folder would have to be created where an earlier entry put a file, which is what mkdir
      // reports as ENOTDIR.
      return std::unexpected(errno_error(ENOTDIR));
    case UnpackTree::Clash::CaseTwin:
      return std::unexpected(cannot_extract(Error("路径仅大小写不同"), entry.name));
    case UnpackTree::Clash::Exists:
      return std::unexpected(cannot_extract(errno_error(EEXIST), entry.name));
  }
  std::string rel_text(rel);
  return PlannedEntry{.index = index, .rel = std::move(rel_text), .entry = std::move(entry)};
}

}  // namespace

Result<PackPlan> plan_pack_entries(const ZipReader& archive, const fs::path& staging) {
  PackPlan plan;
  uint64_t budget = kMaxPackTotalBytes;
  UnpackTree tree;
  // Records are visited in index order, and the first failure stops the loop. That failure may
  // then be replaced by a data error from a file already planned.
  for (uint64_t i = 0; i < archive.record_count(); ++i) {
    auto planned = plan_pack_entry(archive, i, budget, tree);
    if (!planned) {
      return std::unexpected(refusal_after_planned(archive, plan.entries, staging, kPackSizeMismatch,
                                                   std::move(planned.error())));
    }
    if (*planned) plan.entries.push_back(std::move(**planned));
  }
  // The total is the budget used. For example, two files of 10 and 20 bytes leave 2^40 − 30, so
  // total_bytes is 30.
  plan.total_bytes = kMaxPackTotalBytes - budget;
  return plan;
}

Result<void> check_unpack_room(const PackPlan& plan, uint64_t pack_bytes, const fs::path& target) {
  // Deflate expands at most about 1,032-fold, so no honest pack comes near
  // this; the ranges of its entries were checked apart when it was opened.
  if (plan.total_bytes / kMaxPackExpansionRatio > pack_bytes) {
    return fail("Kavix 包的解压总大小超过包文件大小的 " + std::to_string(kMaxPackExpansionRatio) + " 倍");
  }
  struct statvfs fs_stat {};
  if (::statvfs(target.c_str(), &fs_stat) != 0) return std::unexpected(errno_error(errno));
  // Counts only the blocks available without privileges: f_bavail times the fragment size.
  const uint64_t free_bytes = static_cast<uint64_t>(fs_stat.f_bavail) * fs_stat.f_frsize;
  // Only file data is compared with the free space; the blocks the folders themselves take are not
  // counted.
  if (plan.total_bytes > free_bytes) {
    return std::unexpected(Error("目标磁盘空间不足，无法导入 Kavix 包")
                               .with_cause("需要 " + std::to_string(plan.total_bytes) + " 字节，可用 " +
                                           std::to_string(free_bytes) + " 字节"));
  }
  return {};
}

Result<void> extract_pack_entries(const ZipReader& archive, const PackPlan& plan, const fs::path& staging) {
  for (const PlannedEntry& planned : plan.entries) {
    const ZipEntryInfo& entry = planned.entry;
    const fs::path dest = staging / fs::path(planned.rel);
    std::error_code ec;
    if (entry.is_dir) {
      // Creating a folder that already exists is no error, so a folder entry after files inside it
      // still succeeds.
      fs::create_directories(dest, ec);
      if (ec) return std::unexpected(system_error(ec));
      continue;
    }
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec));
    // O_EXCL and O_NOFOLLOW make a file or link already at the destination an error rather than
    // something overwritten or followed.
    UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return std::unexpected(cannot_extract(errno_error(errno), entry.name));
    // One byte past the declared size is enough to catch an entry that lies.
    const uint64_t copied = KAVIX_TRY(archive.copy_entry(planned.index, out.get(), entry.declared_size + 1));
    // The close is checked before the size, so a late write error is reported as such and not as a
    // size mismatch.
    KAVIX_TRY(out.close());
    // The partial file is left in staging, and the guard removes it with the rest.
    if (copied != entry.declared_size) return fail(std::string(kPackSizeMismatch) + display_path(dest));
  }
  return {};
}

Result<PackImportResult> import_pack_as_library(const fs::path& pack, const fs::path& parent) {
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO.
  UniqueFd fd(::open(pack.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(cannot_open(errno_error(errno), pack));
  auto archive = KAVIX_TRY_WITH(ZipReader::open(std::move(fd)),
                                [](Error e) { return std::move(e).context("不是有效的 Kavix 包"); });
  if (archive.distinct_name_count() > kMaxPackEntries) return fail("Kavix 包的文件条目数超过上限");
  // More records than distinct names means some archive path appears twice.
  if (archive.record_count() > archive.distinct_name_count()) return fail("Kavix 包含有重复的归档路径");
  const auto manifest_index = archive.find("manifest.json");
  if (!manifest_index) return std::unexpected(Error("Kavix 包缺少 manifest.json").with_cause("No such file"));
  const ZipEntryInfo manifest_entry = KAVIX_TRY(archive.entry(*manifest_index));
  if (manifest_entry.is_symlink || manifest_entry.declared_size > kMaxPackManifestBytes) {
    return fail("Kavix 包的 manifest.json 无效或超过大小上限");
  }
  // The read is capped one byte past the declared size, so a manifest with more data than its
  // record says comes back too long and is refused below.
  const std::string bytes = KAVIX_TRY(archive.read_entry(*manifest_index, manifest_entry.declared_size + 1));
  if (bytes.size() != manifest_entry.declared_size)
    return fail("Kavix 包的 manifest.json 大小与目录记录不符");
  const PackManifest manifest = KAVIX_TRY_WITH(
      read_pack_manifest(bytes), [](Error e) { return std::move(e).context("manifest.json 解析失败"); });
  if (manifest.format != kPackFormat) return fail("不是 Kavix 包：format=" + manifest.format);
  // Versions up to the current one are accepted, and older ones too; only a newer one is refused.
  if (manifest.formatVersion > kPackFormatVersion) {
    return fail("Kavix 包版本过新：" + std::to_string(manifest.formatVersion) + " > " +
                std::to_string(kPackFormatVersion));
  }

  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(cannot_create(system_error(ec), parent));
  const std::string base = base_name(pack);
  // The staging folder and the final library folder are built from the resolved parent, so the
  // rename stays in one directory.
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(system_error(ec));
  const fs::path staging =
      canonical_parent / (std::string(kImportStagingPrefix) + KAVIX_TRY(random_uuid_v4()).hyphenated());
  // Every entry is checked, and the room it needs, before anything is written.
  const PackPlan plan = KAVIX_TRY(plan_pack_entries(archive, staging));
  // The sweep runs only after the plan has passed. This import's own staging folder does not exist
  // yet, so the sweep cannot take it.
  library::remove_stale_staging(canonical_parent, is_import_staging_name, now_millis());
  KAVIX_TRY(check_unpack_room(plan, archive.file_size(), canonical_parent));
  auto guard = KAVIX_TRY(create_dir_guard(staging));
  // From here on, any failure returns through the guard, which deletes everything unpacked so far.
  KAVIX_TRY(extract_pack_entries(archive, plan, guard->path()));

  // This is the archive's "library/metadata.json". A pack without it fails here, after the unpack,
  // and is cleaned up.
  const fs::path metadata_path = guard->path() / "metadata.json";
  auto metadata_fd = open_regular_file(metadata_path);
  if (!metadata_fd)
    return std::unexpected(
        fixed_context(std::move(metadata_fd.error()), fixed_message::kPackMetadataMissing));
  const auto metadata = KAVIX_TRY_WITH(records::root_metadata_from_file(metadata_fd->release()), [](Error e) {
    return fixed_context(std::move(e), fixed_message::kPackMetadataUnparsable);
  });
  if (trim_unicode_white_space(metadata.applicationVersion).empty()) {
    return fail("Kavix 包中的 metadata.json 缺少 applicationVersion");
  }
  // The name comes from the pack's file name, not from the manifest. Once this call succeeds, the
  // guard has been told to keep the folder.
  const std::string folder = KAVIX_TRY(place_imported_library(*guard, sanitize_library_name(base)));
  // The path is reported under the parent as given, not its canonical form, and the name is the
  // last piece of the manifest's sourceLibrary.
  return PackImportResult{.path = display_path(parent / folder),
                          .itemCount = manifest.itemCount,
                          .name = last_segment(manifest.sourceLibrary)};
}

// Writes a compact JSON object with keys in the fixed order path, itemCount, name; the strings are
// escaped by write_string.
std::string write_pack_import_result(const PackImportResult& r) {
  std::string out;
  json::StringOut w{out};
  out += "{\"path\":";
  json::write_string(w, r.path);
  out += ",\"itemCount\":";
  json::write_u64(w, r.itemCount);
  out += ",\"name\":";
  json::write_string(w, r.name);
  out += '}';
  return out;
}

}  // namespace kavix::packs
