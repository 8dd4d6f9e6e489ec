// Writing an index file: a temporary file beside the index, flushed whole
// and then renamed over it.

#include "library/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "json/writer.hpp"
#include "library/index_format.hpp"
#include "library/stale_temps.hpp"

namespace kavix::library {

namespace fs = std::filesystem;
using index_format::kMaxFileTimeSecs;
using index_format::kNanosPerSec;

namespace {

constexpr std::string_view kPathNotUnicode = "path is not valid unicode";

std::string uuid_v4() {
  if (auto u = random_uuid_v4()) return u->hyphenated();
  // No entropy source at all: the name only has to be fresh, and create-new
  // refuses a clash, so the clock and the process id will do.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  Uuid u;
  const uint64_t mix = static_cast<uint64_t>(ts.tv_sec) * kNanosPerSec + static_cast<uint64_t>(ts.tv_nsec);
  const auto pid = static_cast<uint64_t>(::getpid());
  for (size_t i = 0; i < 8; ++i) {
    u.bytes[i] = static_cast<uint8_t>(mix >> (8 * i));
    u.bytes[8 + i] = static_cast<uint8_t>(pid >> (8 * i));
  }
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u.hyphenated();
}

bool is_writable_time(const FileTime& t) { return t.secs <= kMaxFileTimeSecs && t.nanos < kNanosPerSec; }

bool is_writable_stamp(const ItemStamp& s) {
  for (const FileStamp* f : {&s.directory, &s.metadata}) {
    if (!is_writable_time(f->modified)) return false;
    if (f->created && !is_writable_time(*f->created)) return false;
  }
  return true;
}

void write_file_time(json::FileWriter& w, const FileTime& t) {
  w.write("{\"secs_since_epoch\":");
  json::write_u64(w, t.secs);
  w.write(",\"nanos_since_epoch\":");
  json::write_u64(w, t.nanos - t.nanos % 100);
  w.put('}');
}

void write_file_stamp(json::FileWriter& w, const FileStamp& s) {
  w.write("{\"modified\":");
  write_file_time(w, s.modified);
  w.write(",\"created\":");
  if (s.created) {
    write_file_time(w, *s.created);
  } else {
    json::write_null(w);
  }
  w.write(",\"len\":");
  json::write_u64(w, s.len);
  w.put('}');
}

Result<void> write_entry(json::FileWriter& w, const SnapshotEntry& e) {
  if (!is_valid_utf8(e.dir)) return fail(std::string(kPathNotUnicode));
  w.write("{\"dir\":");
  json::write_string(w, e.dir);
  w.write(",\"original\":");
  if (e.original) {
    json::write_string(w, *e.original);
  } else {
    json::write_null(w);
  }
  w.write(",\"metadata\":");
  KAVIX_TRY(records::ser_item_meta_buffered(*e.metadata, w));
  w.write(",\"stamp\":");
  if (e.stamp) {
    w.write("{\"directory\":");
    write_file_stamp(w, e.stamp->directory);
    w.write(",\"metadata\":");
    write_file_stamp(w, e.stamp->metadata);
    w.put('}');
  } else {
    json::write_null(w);
  }
  w.put('}');
  return {};
}

// The last component of a path, as the file name of the folder or file it
// names: trailing separators and "." components do not count; none for a root,
// an empty path or one that ends in "..".
std::optional<std::string_view> last_component(std::string_view p) {
  for (;;) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;
      p = p.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
}

}  // namespace

Result<SnapshotEntry> snapshot_entry_of(const ItemRecord& record) {
  const auto dir = last_component(record.infoDir);
  if (!dir) return fail(std::string(kIndexEntryDirInvalid));
  SnapshotEntry e;
  e.dir.assign(*dir);
  e.metadata = &record.meta;
  if (record.stamp && is_writable_stamp(*record.stamp)) e.stamp = record.stamp;
  if (record.filePath) {
    if (const auto name = last_component(*record.filePath)) {
      if (is_valid_utf8(*name)) {
        e.original.emplace(*name);
      } else {
        // The name cannot be stored as text. Without a stamp the next rescan
        // reads this folder again and finds its main file, rather than reusing
        // a record that would have lost it.
        e.stamp.reset();
      }
    }
  }
  return e;
}

// ---- index files being written

namespace {

// The temporary files of the writes in flight, so that the exit can wait for
// them or delete what they leave, and the index folders that the exit closed.
class WritesInFlight {
 public:
  // Created under the lock: a closing exit either knows the file or refuses it.
  Result<UniqueFd> create(const fs::path& temp) {
    std::lock_guard lock(mutex_);
    for (const fs::path& folder : closed_) {
      if (same_path(folder.native(), temp.parent_path().native())) return fail(std::string(kIndexWritesClosed));
    }
    // Create-new: two writers never share a temporary file. 0600 because the
    // index holds the whole library's records.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(errno_error(errno));
    temps_.push_back(temp);
    return fd;
  }

  void finished(const fs::path& temp) noexcept {
    {
      std::lock_guard lock(mutex_);
      std::erase(temps_, temp);
    }
    done_.notify_all();
  }

  size_t close(const fs::path& folder, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    closed_.push_back(folder);
    auto in_folder = [&](const fs::path& temp) { return same_path(folder.native(), temp.parent_path().native()); };
    done_.wait_for(lock, wait, [&] { return std::none_of(temps_.begin(), temps_.end(), in_folder); });
    size_t removed = 0;
    for (auto it = temps_.begin(); it != temps_.end();) {
      if (!in_folder(*it)) {
        ++it;
        continue;
      }
      // Its writer is still at work; its commit will fail, and the process ends first.
      if (::unlink(it->c_str()) == 0) ++removed;
      it = temps_.erase(it);
    }
    return removed;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<fs::path> temps_;
  std::vector<fs::path> closed_;
};

// Never destroyed: detached jobs may still finish writes while statics go.
WritesInFlight& writes_in_flight() {
  static auto* const writes = new WritesInFlight;
  return *writes;
}

}  // namespace

size_t close_index_writes(const fs::path& cache_dir, std::chrono::milliseconds wait) {
  return writes_in_flight().close(cache_dir / kIndexFolderName, wait);
}

// ---- PendingIndexFile

PendingIndexFile::PendingIndexFile(PendingIndexFile&& other) noexcept
    : tempPath_(std::move(other.tempPath_)),
      indexPath_(std::move(other.indexPath_)),
      committed_(std::exchange(other.committed_, true)),
      inFlight_(std::exchange(other.inFlight_, false)) {
  other.tempPath_.clear();
}

PendingIndexFile& PendingIndexFile::operator=(PendingIndexFile&& other) noexcept {
  if (this != &other) {
    discard();
    tempPath_ = std::move(other.tempPath_);
    indexPath_ = std::move(other.indexPath_);
    committed_ = std::exchange(other.committed_, true);
    inFlight_ = std::exchange(other.inFlight_, false);
    other.tempPath_.clear();
  }
  return *this;
}

PendingIndexFile::~PendingIndexFile() { discard(); }

void PendingIndexFile::discard() noexcept {
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
  committed_ = true;
  if (std::exchange(inFlight_, false)) writes_in_flight().finished(tempPath_);
}

Result<void> commit_index_file(PendingIndexFile pending) {
  if (::rename(pending.tempPath_.c_str(), pending.indexPath_.c_str()) != 0) return std::unexpected(errno_error(errno));
  pending.committed_ = true;
  return {};
}

// ---- writing

Result<PendingIndexFile> write_library_index(const IndexLocation& location, std::span<const ItemPtr> items,
                                             const IndexLimits& limits) {
  const fs::path folder = location.indexPath.parent_path();
  if (folder.empty()) return fail(std::string(kIndexFolderInvalid));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(system_error(ec));

  std::vector<SnapshotEntry> entries;
  entries.reserve(items.size());
  for (const ItemPtr& item : items) entries.push_back(KAVIX_TRY(snapshot_entry_of(*item)));

  const fs::path temp = folder / (uuid_v4() + std::string(kIndexTempSuffix));
  UniqueFd fd = KAVIX_TRY(writes_in_flight().create(temp));
  // Deletes the file on every early return.
  PendingIndexFile pending(temp, location.indexPath);
  pending.inFlight_ = true;

  const std::string& root = location.canonicalRoot.native();
  if (!is_valid_utf8(root)) return fail(std::string(kPathNotUnicode));
  json::FileWriter w(fd.get());
  w.write("{\"version\":");
  json::write_u64(w, kIndexVersion);
  w.write(",\"root\":");
  json::write_string(w, root);
  w.write(",\"items\":[");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) w.put(',');
    KAVIX_TRY(write_entry(w, entries[i]));
  }
  w.write("]}");
  KAVIX_TRY(w.flush());

  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(errno));
  if (static_cast<uint64_t>(st.st_size) > limits.maxFileBytes) return fail(std::string(kIndexTooLarge));
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_error(errno));
  KAVIX_TRY(fd.close());
  return pending;
}

}  // namespace kavix::library
