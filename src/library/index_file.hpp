#pragma once

// The index cache file of a library: every item record in one JSON file below
// the cache folder, so that a library opens without reading its item folders.
// The file is a cache: a failed read means "scan the folder instead".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "json/reader.hpp"
#include "library/library_state.hpp"
#include "records/item_meta.hpp"

namespace kavix::library {

inline constexpr std::string_view kIndexFolderName = "library-index";

inline constexpr std::string_view kIndexTooLarge = "素材库索引超过大小限制";
inline constexpr std::string_view kIndexSizeChanged = "素材库索引读取时大小已变化";
inline constexpr std::string_view kIndexVersionOrRootMismatch = "素材库索引版本或路径不符";
inline constexpr std::string_view kIndexEntryInvalid = "素材库索引条目无效";
inline constexpr std::string_view kIndexFolderInvalid = "索引目录无效";
inline constexpr std::string_view kIndexEntryDirInvalid = "索引条目目录无效";
inline constexpr std::string_view kIndexWritesClosed = "程序正在退出，不再写入素材索引";

inline constexpr std::string_view kExpectSnapshot = "struct Snapshot";
inline constexpr std::string_view kExpectSnapshotEntry = "struct SnapshotEntry";
inline constexpr std::string_view kExpectItemStamp = "struct ItemStamp";
inline constexpr std::string_view kExpectFileStamp = "struct FileStamp";
inline constexpr std::string_view kExpectFileTime = "struct FileTime";

inline constexpr uint16_t kIndexVersion = 1;

// Size limits of an index file. Tests shrink them; everyone else keeps the defaults.
struct IndexLimits {
  // Largest file written or read; exactly this size is allowed.
  uint64_t maxFileBytes = 268'435'456;
  // Largest file read into memory in one piece; larger ones are streamed.
  uint64_t maxInMemoryBytes = 33'554'432;
  // Largest run of the file read in one piece while its entries are read in
  // parallel; two runs are held at once (one read from the file while the
  // other's entries are read). 0 reads the file sequentially only.
  uint64_t partBytes = 8'388'608;
};

// Where a library's index file lives.
struct IndexLocation {
  // <cache>/library-index/<16 hex digits>.json
  std::filesystem::path indexPath;
  // The library root after canonicalisation; stored in the file and compared on reading.
  std::filesystem::path canonicalRoot;
};

// Canonicalises the root and names its index file; creates nothing. The error
// is the file system's error of the canonicalisation.
Result<IndexLocation> index_cache_path(const std::filesystem::path& cache_dir, const std::filesystem::path& root);

// One item as the index file holds it. `metadata` refers to the record's meta.
struct SnapshotEntry {
  std::string dir;
  std::optional<std::string> original;
  const records::ItemMeta* metadata = nullptr;
  std::optional<ItemStamp> stamp;
};

Result<SnapshotEntry> snapshot_entry_of(const ItemRecord& record);

// A whole index file as read, before its entries are checked. Each item holds
// the entry's `dir` in `infoDir` and its `original` in `filePath`, unchecked.
struct Snapshot {
  uint16_t version = 0;
  std::string root;
  std::vector<std::shared_ptr<ItemRecord>> items;
};

// Reads one `Snapshot` at the reader's position (not the end of the input).
bool read_snapshot(json::Reader& r, Snapshot& out);

// The index file of `size` bytes at `fd` (read with pread, so the file offset
// stays), its entries read in parallel, holding at most two runs of
// `part_bytes` of the file at once. Only for the layout this program writes; none when the file
// is in another layout, fails to read anywhere, changes size, or holds an
// entry larger than a part: the caller then reads it with `read_snapshot`,
// which gives the same records or the exact error.
std::optional<Snapshot> read_snapshot_in_parts(int fd, uint64_t size, uint64_t part_bytes);

// A complete, flushed temporary index file waiting to be renamed over the index
// file. Dropping it uncommitted deletes the temporary file.
class PendingIndexFile {
 public:
  PendingIndexFile(std::filesystem::path temp_path, std::filesystem::path index_path)
      : tempPath_(std::move(temp_path)), indexPath_(std::move(index_path)) {}
  PendingIndexFile(PendingIndexFile&& other) noexcept;
  PendingIndexFile& operator=(PendingIndexFile&& other) noexcept;
  PendingIndexFile(const PendingIndexFile&) = delete;
  PendingIndexFile& operator=(const PendingIndexFile&) = delete;
  ~PendingIndexFile();

  const std::filesystem::path& temp_path() const { return tempPath_; }
  const std::filesystem::path& index_path() const { return indexPath_; }
  bool committed() const { return committed_; }

 private:
  friend Result<void> commit_index_file(PendingIndexFile pending);
  friend Result<PendingIndexFile> write_library_index(const IndexLocation& location, std::span<const ItemPtr> items,
                                                      const IndexLimits& limits);
  void discard() noexcept;

  std::filesystem::path tempPath_;
  std::filesystem::path indexPath_;
  bool committed_ = false;
  // Known to close_index_writes until it is committed or discarded.
  bool inFlight_ = false;
};

// Writes the index of `items` under a temporary name next to the index file.
// The existing index file is never touched; on failure no temporary file is left.
Result<PendingIndexFile> write_library_index(const IndexLocation& location, std::span<const ItemPtr> items,
                                             const IndexLimits& limits = {});

// Renames the temporary file over the index file; the pending file is consumed
// either way, so a failed rename deletes the temporary file.
Result<void> commit_index_file(PendingIndexFile pending);

// Reads and checks the index file of `location` and builds the state of the
// library at `root` (as the caller was given it), with `indexPending` set.
Result<LibraryState> read_library_index(const IndexLocation& location, const std::filesystem::path& root,
                                        const IndexLimits& limits = {});

// Deletes "*.tmp" files in the index folder whose last change is older than an
// hour: leftovers of writers that were killed. Errors are ignored; returns the
// number of files removed.
size_t remove_stale_index_temp_files(const std::filesystem::path& cache_dir);

// For the exit, which ends the process without waiting for detached jobs:
// waits up to `wait` for the index files being written into the index folder
// of `cache_dir` to be committed or discarded, deletes the temporary files of
// those still unfinished, and refuses every later write into that folder
// (kIndexWritesClosed). Answers how many temporary files it deleted.
size_t close_index_writes(const std::filesystem::path& cache_dir, std::chrono::milliseconds wait);

using kavix::same_path;

}  // namespace kavix::library
