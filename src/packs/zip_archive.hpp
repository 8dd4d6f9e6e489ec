#pragma once

// The ZIP reader and writer of packs and plug-in packages, over libzip.
// Entry names are taken as the stored bytes and decoded here; no name is
// trusted by the reader, callers check every piece themselves.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"

struct zip;
struct zip_file;

namespace kavix::packs {

struct ZipEntryInfo {
  std::string raw_name;  // stored bytes
  std::string name;      // decode_entry_name(raw_name)
  bool is_dir = false;   // stored name ends in "/" or "\"
  bool is_symlink = false;
  bool enclosed = false;  // archive_name_enclosed(raw_name)
  uint64_t declared_size = 0;
};

struct ZipCloser {
  void operator()(zip* archive) const;
};
struct ZipFileCloser {
  void operator()(zip_file* file) const;
};

class ZipReader {
 public:
  // Takes the descriptor over, on success and on failure alike.
  static Result<ZipReader> open(UniqueFd fd);

  uint64_t record_count() const { return records_; }
  uint64_t distinct_name_count() const { return distinct_; }
  // The first entry whose stored name is exactly `name`.
  std::optional<uint64_t> find(std::string_view name) const;
  Result<ZipEntryInfo> entry(uint64_t index) const;

  // Reads the entry's inflated bytes, at most `limit` of them; damaged data
  // is a read error. Answers the count copied into `out_fd`.
  Result<uint64_t> copy_entry(uint64_t index, int out_fd, uint64_t limit) const;
  Result<std::string> read_entry(uint64_t index, uint64_t limit) const;

 private:
  std::unique_ptr<zip, ZipCloser> archive_;
  std::vector<std::string> names_;  // raw, by index
  uint64_t records_ = 0;
  uint64_t distinct_ = 0;
};

// Writes an archive onto an open, empty, seekable file (borrowed). Entries
// get Deflate at the default level, the DOS time 1980-01-01 00:00:00 and the
// Unix mode 0100644. Bytes and files are taken in when finish() runs; a file
// is opened only then, one at a time.
class ZipWriter {
 public:
  static Result<ZipWriter> create(int fd);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  Result<void> add_bytes(const std::string& name, std::string bytes);
  // `size` as measured now; a file that fails to open later fails finish()
  // with "无法读取 " + path.
  Result<void> add_file(const std::string& name, const std::filesystem::path& path, uint64_t size);
  Result<void> finish();

  struct State;

 private:
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavix::packs
