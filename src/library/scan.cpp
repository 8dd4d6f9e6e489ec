#include "library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include <tbb/task_group.h>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "library/path_hash.hpp"
#include "library/stale_temps.hpp"
#include "records/item_meta.hpp"

namespace kavix::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInfoSuffix = ".info";

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The last non-empty component, so "a/b.info/" names "b.info".
std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> ext;
};

// Split at the last ".", except that a leading "." (as in ".hidden") and ".."
// start no extension.
NameParts split_name(std::string_view name) {
  if (name == "..") return {name, std::nullopt};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

enum class EntryKind { Folder, File, Other };

// Follows symbolic links; a dangling link is neither folder nor file.
EntryKind entry_kind(int dir_fd, unsigned char type, const char* name) {
  if (type == DT_DIR) return EntryKind::Folder;
  if (type == DT_REG) return EntryKind::File;
  if (type != DT_LNK && type != DT_UNKNOWN) return EntryKind::Other;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, 0) != 0) return EntryKind::Other;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

bool is_dot_entry(std::string_view name) { return name == "." || name == ".."; }

// Scratch space kept per worker thread, so a scan does not allocate per item.
struct ScanScratch {
  std::string bytes;
  std::unique_ptr<char[]> entries;
};
constexpr size_t kEntriesSize = 32768;
constexpr size_t kKeptBytes = size_t{1} << 20;

ScanScratch& scratch() {
  thread_local ScanScratch s;
  if (!s.entries) s.entries = std::make_unique<char[]>(kEntriesSize);
  return s;
}

// The whole file into the thread's scratch; the view lives until the next read.
Result<std::string_view> read_whole_fd(int fd) {
  std::string& buf = scratch().bytes;
  if (buf.size() > kKeptBytes) {
    buf.clear();
    buf.shrink_to_fit();
  }
  if (buf.size() < 65536) buf.resize(65536);
  const size_t len = KAVIX_TRY(read_opened_file(fd, buf, kMaxItemMetaBytes));
  return std::string_view(buf.data(), len);
}

// The main file: exact name and extension, else the first file with the
// extension, else the first file at all. Any listing failure means none.
// `dir_fd` is the folder opened for reading. Stale temporaries of interrupted
// writes are removed as the listing passes them; after an exact match only
// the entries already read are looked at, for them alone.
std::optional<std::string> choose_main_file(int dir_fd, const std::string& folder, const records::ItemMeta& meta) {
  char* const buf = scratch().entries.get();
  std::optional<std::string> exact;
  std::optional<std::string> first_candidate;
  std::optional<std::string> fallback;
  while (!exact) {
    const ssize_t got = ::getdents64(dir_fd, buf, kEntriesSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buf + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      // A temporary file is never the item's file. One left by an interrupted
      // write of the item's record goes once no writer can still own it;
      // any other name with that ending may be someone's file and stays.
      if (name.ends_with(kLibraryTempSuffix)) {
        if (is_write_temporary_name(name, "metadata")) {
          (void)remove_stale_temporary_at(dir_fd, entry->d_name, kLibraryTempSuffix, now_millis());
        }
        continue;
      }
      if (exact || is_dot_entry(name) || entry_kind(dir_fd, entry->d_type, entry->d_name) != EntryKind::File) continue;
      if (ascii_iequals(name, "metadata.json")) continue;
      const NameParts parts = split_name(name);
      // A stem that is not text is never taken for a thumbnail.
      if (is_valid_utf8(parts.stem) && ascii_iends_with(parts.stem, "_thumbnail")) continue;
      const bool ext_matches = parts.ext && ascii_iequals(*parts.ext, meta.ext);
      if (ext_matches && parts.stem == meta.name) {
        exact = join(folder, name);
      } else {
        if (ext_matches && !first_candidate) first_candidate = join(folder, name);
        if (!fallback) fallback = join(folder, name);
      }
    }
  }
  if (exact) return exact;
  if (first_candidate) return first_candidate;
  return fallback;
}

std::optional<FileTime> file_time_of(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  // Truncated to 100 ns when taken, the resolution the index stores.
  return FileTime{static_cast<uint64_t>(t.tv_sec), t.tv_nsec - t.tv_nsec % 100};
}

// `path` relative to `at_fd` (AT_FDCWD for a full path).
std::optional<FileStamp> file_stamp_at(int at_fd, const char* path) {
  struct statx stx {};
  if (::statx(at_fd, path, AT_STATX_SYNC_AS_STAT, STATX_MTIME | STATX_SIZE | STATX_BTIME, &stx) != 0) {
    return std::nullopt;
  }
  if ((stx.stx_mask & (STATX_MTIME | STATX_SIZE)) != (STATX_MTIME | STATX_SIZE)) return std::nullopt;
  FileStamp stamp;
  const auto modified = file_time_of(stx.stx_mtime);
  if (!modified) return std::nullopt;
  stamp.modified = *modified;
  if (stx.stx_mask & STATX_BTIME) {
    const auto created = file_time_of(stx.stx_btime);
    if (!created) return std::nullopt;
    stamp.created = *created;
  }
  stamp.len = stx.stx_size;
  return stamp;
}

// Item folders in listing order, in batches that are loaded while the
// listing goes on.
struct FolderBatch {
  std::vector<std::string> folders;
  std::vector<std::optional<LoadedItem>> results;  // at the folders' positions
};
constexpr size_t kFoldersPerBatch = 256;

// The "images" folder of `root`, opened; none when there is no such folder
// (then there are no items).
Result<UniqueDir> open_images(const std::string& images) {
  struct stat st {};
  if (::stat(images.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return UniqueDir{};
  UniqueDir dir(::opendir(images.c_str()));
  if (!dir) return std::unexpected(cannot_read(errno_error(errno), images));
  return dir;
}

// Lists the item folders of the opened `images` folder, calling `take` with
// each full batch and with the last one; `take` is also given where a
// folder's own name starts in its path. Item folders are reached from the
// opened folder, so it stays open until they are loaded.
template <class Take>
Result<void> list_item_folders(DIR* dir, const std::string& images, Take take) {
  const size_t name_at = join(images, "x").size() - 1;
  const int dir_fd = ::dirfd(dir);
  std::vector<std::string> batch;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno_error(errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (!is_item_folder_name(name) || entry_kind(dir_fd, entry->d_type, entry->d_name) != EntryKind::Folder) continue;
    if (!has_item_id_length(name)) {
      log_line("跳过 ID 长度异常的目录 " + std::string(name));
      continue;
    }
    if (batch.empty()) batch.reserve(kFoldersPerBatch);
    batch.push_back(join(images, name));
    if (batch.size() == kFoldersPerBatch) {
      take(std::move(batch), name_at);
      batch.clear();
    }
  }
  if (!batch.empty()) take(std::move(batch), name_at);
  return {};
}

// An item folder reached as `rel` from `parent_fd`; `folder` is its full
// path, as records keep it and messages show it.
struct FolderRef {
  int parent_fd;
  const char* rel;
  const std::string& folder;
};

FolderRef by_full_path(const std::string& folder) { return FolderRef{AT_FDCWD, folder.c_str(), folder}; }

std::optional<ItemStamp> item_stamp_at(const FolderRef& f) {
  auto directory = file_stamp_at(f.parent_fd, f.rel);
  if (!directory) return std::nullopt;
  thread_local std::string meta_rel;
  meta_rel.assign(f.rel);
  if (!meta_rel.empty() && meta_rel.back() != '/') meta_rel.push_back('/');
  meta_rel.append("metadata.json");
  auto metadata = file_stamp_at(f.parent_fd, meta_rel.c_str());
  if (!metadata) return std::nullopt;
  return ItemStamp{*directory, *metadata};
}

Result<ItemRecord> read_item_at(const FolderRef& f) {
  const auto failed_read = [&](Error cause) { return cannot_read(std::move(cause), join(f.folder, "metadata.json")); };
  UniqueFd dir(::openat(f.parent_fd, f.rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool listable = static_cast<bool>(dir);
  // A folder that may be passed through but not listed still has its metadata read.
  if (!listable) dir.reset(::openat(f.parent_fd, f.rel, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(failed_read(errno_error(errno)));
  // A FIFO or a device in its place must neither hang nor flood the scan.
  const UniqueFd file = KAVIX_TRY_WITH(open_regular_file_at(dir.get(), "metadata.json"), [&](Error e) {
    // A folder in its place says so, as reading it would.
    struct stat st {};
    if (::fstatat(dir.get(), "metadata.json", &st, 0) == 0 && S_ISDIR(st.st_mode)) e = errno_error(EISDIR);
    return failed_read(std::move(e));
  });
  const std::string_view bytes = KAVIX_TRY_WITH(read_whole_fd(file.get()), failed_read);
  auto meta = KAVIX_TRY_WITH(records::parse_item_meta_file(bytes),
                             [&](Error e) { return cannot_parse(std::move(e), join(f.folder, "metadata.json")); });

  if (meta.id.empty()) {
    const std::string_view stem = split_name(last_component(f.folder)).stem;
    if (is_valid_utf8(stem)) meta.id = std::string(stem);
  }

  std::optional<std::string> main_file;
  if (listable) main_file = choose_main_file(dir.get(), f.folder, meta);
  if (meta.size == 0 && main_file) {
    // The chosen name is the last part of the path, so it is reached from the folder.
    const char* name = main_file->c_str() + (main_file->size() - last_component(*main_file).size());
    struct stat st {};
    if (::fstatat(dir.get(), name, &st, 0) == 0 && st.st_size > 0) meta.size = static_cast<uint64_t>(st.st_size);
  }
  return ItemRecord{std::move(meta), f.folder, std::move(main_file), std::nullopt};
}

std::optional<LoadedItem> load_item_at(const FolderRef& f, bool take_stamps, const PreviousRecords* previous,
                                       const StampRaceHook& between_stamps) {
  std::optional<ItemStamp> before;
  if (take_stamps) before = item_stamp_at(f);

  if (previous != nullptr && !previous->empty() && before) {
    const auto it = previous->find(comparable_path(f.folder));
    // Records are immutable once built, so taking one over shares it.
    if (it != previous->end() && it->second && it->second->stamp && *it->second->stamp == *before) {
      return LoadedItem{it->second, true};
    }
  }

  auto record = read_item_at(f);
  if (!record) {
    log_line("跳过 " + display_path(f.folder) + ": " + record.error().display());
    return std::nullopt;
  }
  if (before) {
    if (between_stamps) between_stamps(f.folder);
    // A folder that changed while it was read keeps no stamp, so the next
    // rescan reads it again instead of trusting a record of mixed states.
    const auto after = item_stamp_at(f);
    if (after && *after == *before) record->stamp = before;
  }
  return LoadedItem{std::make_shared<const ItemRecord>(std::move(*record)), false};
}

}  // namespace

bool is_item_folder_name(std::string_view name) { return name.ends_with(kInfoSuffix) && is_valid_utf8(name); }

bool has_item_id_length(std::string_view name) {
  return name.size() == 13 + kInfoSuffix.size() || name.size() == 36 + kInfoSuffix.size();
}

Result<RootMetadataFile> read_root_metadata_file(const fs::path& file) {
  std::string bytes = KAVIX_TRY_WITH(read_regular_file(file, kMaxLibraryJsonBytes),
                                     [&](Error e) { return cannot_read(std::move(e), file); });
  auto metadata = KAVIX_TRY_WITH(records::root_metadata_from_bytes(bytes),
                                 [&](Error e) { return cannot_parse(std::move(e), file); });
  if (records::is_blank_text(metadata.applicationVersion)) {
    return fail("资源库文件异常：" + display_path(file) + " 缺少 applicationVersion");
  }
  return RootMetadataFile{std::move(metadata), std::move(bytes)};
}

Result<RootMetadataRead> read_root_metadata(const fs::path& root) {
  auto own = read_root_metadata_file(root / "metadata.json");
  if (own) return RootMetadataRead{std::move(own->metadata), false, std::move(own->bytes)};
  const std::string first = own.error().display();
  auto backup = KAVIX_TRY_WITH(read_root_metadata_file(root / "backup" / "metadata.json"), [&](Error e) {
    return std::move(e).context("根元数据不可用：" + first + "；备份也不可用");
  });
  log_line("根元数据不可用（" + first + "），已读取 backup/metadata.json");
  return RootMetadataRead{std::move(backup.metadata), true, std::move(backup.bytes)};
}

std::optional<ItemStamp> read_item_stamp(const std::string& folder) { return item_stamp_at(by_full_path(folder)); }

Result<ItemRecord> read_item_metadata(const std::string& folder) { return read_item_at(by_full_path(folder)); }

std::optional<LoadedItem> load_item_parallel(const std::string& folder, bool take_stamps,
                                             const PreviousRecords* previous, const StampRaceHook& between_stamps) {
  return load_item_at(by_full_path(folder), take_stamps, previous, between_stamps);
}

PreviousRecords previous_records_of(std::vector<ItemPtr> known) {
  PreviousRecords map;
  map.reserve(known.size());
  for (auto& record : known) {
    if (!record) continue;
    std::string key = comparable_path(record->infoDir);
    map.insert_or_assign(std::move(key), std::move(record));
  }
  return map;
}

Result<ScanOutcome> scan_library(const fs::path& root, std::vector<ItemPtr> known, UnchangedScan unchanged) {
  const PreviousRecords previous = previous_records_of(std::move(known));
  return scan_library_items(root, &previous, unchanged);
}

Result<ScanOutcome> scan_library_items(const fs::path& root, const PreviousRecords* previous, UnchangedScan unchanged) {
  RootMetadataRead root_metadata = KAVIX_TRY(read_root_metadata(root));
  const std::string images = (root / "images").native();
  UniqueDir images_dir = KAVIX_TRY(open_images(images));

  const bool take_stamps = previous != nullptr;
  // The batches stay where they are while later ones are added; each is
  // loaded on the pool as soon as it is listed.
  std::deque<FolderBatch> batches;
  tbb::task_group loads;
  const auto load_batch = [&](std::vector<std::string> folders, size_t name_at) {
    const int images_fd = ::dirfd(images_dir.get());
    FolderBatch& batch = batches.emplace_back();
    batch.folders = std::move(folders);
    batch.results.resize(batch.folders.size());
    loads.run([&batch, images_fd, name_at, take_stamps, previous] {
      for (size_t i = 0; i < batch.folders.size(); ++i) {
        const std::string& folder = batch.folders[i];
        const FolderRef ref{images_fd, folder.c_str() + name_at, folder};
        batch.results[i] = load_item_at(ref, take_stamps, previous, {});
      }
    });
  };
  Result<void> listed;
  try {
    try {
      if (images_dir) listed = list_item_folders(images_dir.get(), images, load_batch);
    } catch (...) {
      // The loads refer to the batches: they end before anything is unwound.
      loads.cancel();
      loads.wait();
      throw;
    }
    loads.wait();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  KAVIX_TRY(std::move(listed));

  size_t listed_count = 0;
  for (const FolderBatch& batch : batches) listed_count += batch.results.size();
  std::vector<ItemPtr> items;
  items.reserve(listed_count);
  uint64_t reused = 0;
  for (FolderBatch& batch : batches) {
    for (auto& result : batch.results) {
      if (!result) continue;
      if (result->reused) ++reused;
      items.push_back(std::move(result->record));
    }
  }
  // The listing is done with: freed now, so that the memory handed back
  // below includes it.
  batches = {};
  const uint64_t loaded = items.size();
  const uint64_t previous_count = previous != nullptr ? previous->size() : 0;

  ScanOutcome outcome;
  outcome.reused = reused;
  outcome.reread = loaded - reused;
  outcome.changed = loaded != reused || previous_count != reused;
  outcome.state = read_bare_library_state(root.native(), std::move(root_metadata.metadata),
                                          root_metadata.restoredFromBackup, std::move(items));
  if (outcome.changed || unchanged == UnchangedScan::finish) {
    outcome.state = finish_library_state(std::move(outcome.state));
  } else {
    outcome.finished = false;
  }
  release_free_memory();
  return outcome;
}

}  // namespace kavix::library
