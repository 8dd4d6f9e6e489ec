#include "packs/zip_layout.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "packs/archive_paths.hpp"

namespace kavix::packs {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kMax32 = 0xFFFFFFFF;

Error bad_directory() { return Error("ZIP 中央目录无法读取"); }

uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                       << 8);
}
uint32_t get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
uint64_t get64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(get32(b, at)) | static_cast<uint64_t>(get32(b, at + 4)) << 32;
}

Result<std::string> read_at(int fd, uint64_t at, size_t len, uint64_t file_size) {
  if (at > file_size || len > file_size - at) return std::unexpected(bad_directory());
  std::string out(len, '\0');
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(errno));
    if (n == 0) return std::unexpected(bad_directory());
    got += static_cast<size_t>(n);
  }
  return out;
}

// The values a ZIP64 extra field replaces: those whose 32-bit field is all ones,
// in the order uncompressed size, compressed size, local header offset.
struct Sizes {
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
  uint64_t offset = 0;
};

bool apply_zip64_extra(std::string_view extra, Sizes& s, bool has_offset, bool& saw_zip64) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint16_t id = get16(extra, at);
    const uint16_t len = get16(extra, at + 2);
    if (at + 4 + len > extra.size()) return false;
    if (id == kZip64ExtraId) {
      const std::string_view body = extra.substr(at + 4, len);
      size_t k = 0;
      for (uint64_t* v : {&s.uncompressed, &s.compressed, has_offset ? &s.offset : nullptr}) {
        if (v == nullptr || *v != kMax32) continue;
        if (k + 8 > body.size()) return false;
        *v = get64(body, k);
        k += 8;
      }
      saw_zip64 = true;
    }
    at += 4 + len;
  }
  return true;
}

struct CentralRecord {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  Sizes sizes;
};

struct Directory {
  uint64_t records = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

Result<Directory> find_directory(int fd, uint64_t file_size) {
  constexpr size_t kEndSize = 22;
  const size_t tail_len = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + 0xFFFF));
  const std::string tail = KAVIX_TRY(read_at(fd, file_size - tail_len, tail_len, file_size));
  if (tail.size() < kEndSize) return std::unexpected(bad_directory());
  size_t pos = tail.size() - kEndSize + 1;
  do {
    --pos;
    if (get32(tail, pos) == kEndSig) break;
    if (pos == 0) return std::unexpected(bad_directory());
  } while (true);
  const uint64_t end_at = file_size - tail_len + pos;
  Directory d{
      .records = get16(tail, pos + 10), .offset = get32(tail, pos + 16), .size = get32(tail, pos + 12)};
  if (end_at >= 20) {
    const std::string loc = KAVIX_TRY(read_at(fd, end_at - 20, 20, file_size));
    if (get32(loc, 0) == kLocator64Sig) {
      const std::string end64 = KAVIX_TRY(read_at(fd, get64(loc, 8), 56, file_size));
      if (get32(end64, 0) != kEnd64Sig) return std::unexpected(bad_directory());
      d = {.records = get64(end64, 32), .offset = get64(end64, 48), .size = get64(end64, 40)};
    }
  }
  if (d.offset > file_size || d.size > file_size - d.offset) return std::unexpected(bad_directory());
  return d;
}

// Reads the central directory in large pieces, record by record.
class DirectoryReader {
 public:
  DirectoryReader(int fd, const Directory& d, uint64_t file_size)
      : fd_(fd), at_(d.offset), end_(d.offset + d.size), file_size_(file_size) {}

  Result<std::string_view> take(size_t len) {
    if (len > end_ - at_ + (buf_.size() - used_)) return std::unexpected(bad_directory());
    if (buf_.size() - used_ < len) {
      buf_.erase(0, used_);
      used_ = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(end_ - at_, std::max<size_t>(len, kChunk)));
      buf_ += KAVIX_TRY(read_at(fd_, at_, want, file_size_));
      at_ += want;
      if (buf_.size() < len) return std::unexpected(bad_directory());
    }
    const std::string_view out(buf_.data() + used_, len);
    used_ += len;
    return out;
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  int fd_;
  uint64_t at_;
  uint64_t end_;
  uint64_t file_size_;
  std::string buf_;
  size_t used_ = 0;
};

Result<CentralRecord> read_central_record(DirectoryReader& r) {
  const std::string head(KAVIX_TRY(r.take(46)));
  if (get32(head, 0) != kCentralSig) return std::unexpected(bad_directory());
  CentralRecord rec;
  rec.flags = get16(head, 8);
  rec.method = get16(head, 10);
  rec.crc = get32(head, 16);
  rec.sizes = {.uncompressed = get32(head, 24), .compressed = get32(head, 20), .offset = get32(head, 42)};
  rec.name = std::string(KAVIX_TRY(r.take(get16(head, 28))));
  const std::string extra(KAVIX_TRY(r.take(get16(head, 30))));
  (void)KAVIX_TRY(r.take(get16(head, 32)));  // comment
  bool saw_zip64 = false;
  if (!apply_zip64_extra(extra, rec.sizes, true, saw_zip64)) return std::unexpected(bad_directory());
  return rec;
}

Error header_mismatch(const CentralRecord& rec) {
  return Error("ZIP 条目与其本地文件头不符：" + decode_entry_name(rec.name));
}

// The end of the entry's data, after its local header was compared with
// its record.
Result<uint64_t> check_local_header(int fd, uint64_t file_size, const CentralRecord& rec) {
  const std::string head = KAVIX_TRY_WITH(read_at(fd, rec.sizes.offset, 30, file_size),
                                          [&](Error) { return header_mismatch(rec); });
  if (get32(head, 0) != kLocalSig || get16(head, 8) != rec.method)
    return std::unexpected(header_mismatch(rec));
  const uint16_t name_len = get16(head, 26);
  const uint16_t extra_len = get16(head, 28);
  const std::string tail =
      KAVIX_TRY_WITH(read_at(fd, rec.sizes.offset + 30, size_t{name_len} + extra_len, file_size),
                     [&](Error) { return header_mismatch(rec); });
  if (std::string_view(tail).substr(0, name_len) != rec.name) return std::unexpected(header_mismatch(rec));
  // Without a data descriptor (flag bit 3) the local header carries the
  // sizes itself, and they must be the record's.
  if ((get16(head, 6) & 0x0008) == 0) {
    Sizes local{.uncompressed = get32(head, 22), .compressed = get32(head, 18), .offset = 0};
    bool saw_zip64 = false;
    if (!apply_zip64_extra(std::string_view(tail).substr(name_len), local, false, saw_zip64) ||
        get32(head, 14) != rec.crc || local.compressed != rec.sizes.compressed ||
        local.uncompressed != rec.sizes.uncompressed) {
      return std::unexpected(header_mismatch(rec));
    }
  }
  const uint64_t data_at = rec.sizes.offset + 30 + name_len + extra_len;
  if (rec.sizes.compressed > file_size || data_at > file_size - rec.sizes.compressed)
    return std::unexpected(header_mismatch(rec));
  return data_at + rec.sizes.compressed;
}

}  // namespace

Result<void> check_zip_layout(int fd, uint64_t file_size, const std::vector<std::string>& expected_names) {
  const Directory dir = KAVIX_TRY(find_directory(fd, file_size));
  if (dir.records != expected_names.size()) return std::unexpected(bad_directory());
  DirectoryReader reader(fd, dir, file_size);
  struct Range {
    uint64_t begin;
    uint64_t end;
    size_t record;
  };
  std::vector<Range> ranges;
  std::vector<std::string> names;
  ranges.reserve(static_cast<size_t>(std::min<uint64_t>(dir.records, 1 << 20)));
  for (uint64_t i = 0; i < dir.records; ++i) {
    CentralRecord rec = KAVIX_TRY(read_central_record(reader));
    // A name libzip reads otherwise (cut at a NUL) is not the name stored.
    if (rec.name != expected_names[i])
      return std::unexpected(Error("ZIP 条目名称无效：" + decode_entry_name(rec.name)));
    const uint64_t end = KAVIX_TRY(check_local_header(fd, file_size, rec));
    if (end > dir.offset) return std::unexpected(header_mismatch(rec));
    ranges.push_back({rec.sizes.offset, end, names.size()});
    names.push_back(std::move(rec.name));
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].begin < ranges[i - 1].end)
      return std::unexpected(
          Error("ZIP 条目的数据区相互重叠：" + decode_entry_name(names[ranges[i].record])));
  }
  return {};
}

}  // namespace kavix::packs
