#pragma once

// The ZIP reader and writer of packs and plug-in packages, over libzip.
// Entry names are taken as the stored bytes and decoded here; no name is
// trusted by the reader, callers check every piece themselves.

#include <cstdint>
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
  // Takes the descriptor over, on success and on failure alike. Refuses an
  // archive whose records disagree with their local headers or whose
  // entries' data overlap (check_zip_layout).
  static Result<ZipReader> open(UniqueFd fd);

  uint64_t record_count() const { return records_; }
  uint64_t distinct_name_count() const { return distinct_; }
  // The archive file's length when it was opened.
  uint64_t file_size() const { return file_size_; }
  // The first entry whose stored name is exactly `name`.
  std::optional<uint64_t> find(std::string_view name) const;
  Result<ZipEntryInfo> entry(uint64_t index) const;

  // Reads the entry's inflated bytes, at most `limit` of them; damaged data
  // is a read error. Answers the count copied into `out_fd`.
  Result<uint64_t> copy_entry(uint64_t index, int out_fd, uint64_t limit) const;
  // The same read with the bytes dropped: what copy_entry would answer.
  Result<uint64_t> measure_entry(uint64_t index, uint64_t limit) const;
  Result<std::string> read_entry(uint64_t index, uint64_t limit) const;

 private:
  template <class Sink>
  Result<uint64_t> stream_entry(uint64_t index, uint64_t limit, Sink&& sink) const;

  std::unique_ptr<zip, ZipCloser> archive_;
  std::vector<std::string> names_;  // raw, by index
  uint64_t records_ = 0;
  uint64_t distinct_ = 0;
  uint64_t file_size_ = 0;
};

// Writes an archive onto an open, empty file (borrowed), each entry as it is
// added: Deflate at the default level, the DOS time 1980-01-01 00:00:00, the
// Unix mode 0100644, and ZIP64 fields (with "version needed" 4.5) for a file
// of more than 2,147,483,647 bytes. Own code rather than libzip's writer,
// which adds ZIP64 fields only from about 4 GiB on.
class ZipWriter {
 public:
  explicit ZipWriter(int fd) : fd_(fd) {}

  Result<void> add_bytes(std::string_view name, std::string_view bytes);
  // Streams the file in; one that cannot be opened fails with
  // "无法读取 " + path, a read or write error is the system's error alone.
  Result<void> add_file(std::string_view name, const std::filesystem::path& path);
  // Writes the central directory.
  Result<void> finish();

  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    bool zip64 = false;
  };

 private:
  template <class Read>
  Result<void> add_entry(std::string_view name, bool zip64, Read&& read);
  Result<void> put(std::string_view bytes);

  int fd_;
  uint64_t written_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace kavix::packs
