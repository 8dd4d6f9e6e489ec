/*
 * Writes a ZIP archive to `fd_` in one forward pass. Each entry's local header goes out with
 * zeroed CRC and sizes, its data is deflated in 256 KiB chunks through `put`, and the header is
 * then patched in place once the totals are known. `written_`, kept by `put`, is the running
 * length; entry offsets and the central directory position are read from it. `add_bytes` and
 * `add_file` differ only in the reader they hand to `add_entry`, which records an `Entry` per
 * member. `finish` comes last and turns those records into the central directory and end records,
 * adding ZIP64 fields only where a size, offset or count needs them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"
#include "packs/zip_archive.hpp"

namespace kavix::packs {

namespace {

// Largest 32-bit field value; written as a size or offset it sends a reader to the ZIP64 extra
// field instead.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
// Above this length a file's entry carries ZIP64 fields, so readers that take
// the 32-bit sizes as signed never see a negative one.
constexpr uint64_t kLargeFileBytes = 2'147'483'647;
// Size of the read and deflate buffers, and also the point at which `finish` flushes the central
// directory it is building.
constexpr size_t kChunk = 256 * 1024;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
constexpr uint16_t kUnix = 3 << 8;
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint32_t kUnixFileMode = 0100644;

// Little-endian field writers; bits above the field's width are dropped, so callers must
// range-check first, as add_entry does for the name length.
void put16(std::string& out, uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & kMax32);
  put32(out, v >> 32);
}

uint16_t name_flags(std::string_view name) {
  // Bit 11: the name is UTF-8; set only when it is not plain ASCII.
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
             ? 0x0800
             : 0;
}

// Writes at a fixed position: pwrite does not move the file offset, so this patches bytes already
// written without disturbing later appends, and `written_` is not touched. Short writes are
// continued and EINTR is retried.
Result<void> pwrite_all(int fd, std::string_view bytes, uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return {};
}

struct Deflater {
  z_stream z{};
  bool ready = false;
  Deflater() {
    // Window bits -15 give raw deflate with no zlib header or trailer; `ready` keeps deflateEnd
    // from running on a stream that failed to start.
    ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

// Every appended byte is counted here, so entry offsets and the directory position taken from
// `written_` match the file.
Result<void> ZipWriter::put(std::string_view bytes) {
  KAVIX_TRY(write_all(fd_, bytes));
  written_ += bytes.size();
  return {};
}

// `read(buffer)` fills the buffer from the front and answers the count, 0 at
// the end.
template <class Read>
Result<void> ZipWriter::add_entry(std::string_view name, bool zip64, Read&& read) {
  // The name length field is 16 bits and put16 would truncate a longer name silently.
  if (name.size() > 0xFFFF) return fail("ZIP 条目名称过长");
  Entry e{.name = std::string(name), .offset = written_, .zip64 = zip64};
  const uint16_t flags = name_flags(name);
  std::string head;
  put32(head, 0x04034b50);
  put16(head, zip64 ? kVersion45 : kVersion20);
  put16(head, flags);
  put16(head, 8);  // Deflate
  put16(head, 0);  // time 00:00:00
  put16(head, kDosDate);
  put32(head, 0);  // crc and sizes, patched below
  // In a ZIP64 entry the 32-bit sizes stay all-ones and the real sizes go in the extra field
  // below; otherwise they are zero until patched.
  put32(head, zip64 ? kMax32 : 0);
  put32(head, zip64 ? kMax32 : 0);
  put16(head, name.size());
  // Extra field length 20: a 2-byte id, a 2-byte size of 16 and two 64-bit sizes.
  put16(head, zip64 ? 20 : 0);
  head += name;
  if (zip64) {
    put16(head, 0x0001);
    put16(head, 16);
    put64(head, 0);
    put64(head, 0);
  }
  KAVIX_TRY(put(head));

  Deflater d;
  if (!d.ready) return fail("无法初始化 Deflate 压缩");
  std::string in(kChunk, '\0');
  std::string out(kChunk, '\0');
  uLong crc = crc32(0, nullptr, 0);
  // The reader is called until it answers 0, and that final empty call is what switches deflate to
  // Z_FINISH, so a zero-length entry still gets a finished stream.
  for (bool last = false; !last;) {
    const size_t got = KAVIX_TRY(read(in));
    last = got == 0;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(got));
    e.uncompressed += got;
    d.z.next_in = reinterpret_cast<Bytef*>(in.data());
    d.z.avail_in = static_cast<uInt>(got);
    int rc = Z_OK;
    // deflate runs again while it fills the whole output buffer, since more output may be pending,
    // and on the last round until it reports Z_STREAM_END.
    do {
      d.z.next_out = reinterpret_cast<Bytef*>(out.data());
      d.z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&d.z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return fail("Deflate 压缩失败");
      const size_t produced = out.size() - d.z.avail_out;
      KAVIX_TRY(put(std::string_view(out.data(), produced)));
      e.compressed += produced;
    } while (d.z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  e.crc = static_cast<uint32_t>(crc);

  std::string patch;
  put32(patch, e.crc);
  if (zip64) {
    // Offset 14 is the CRC field: 4 signature bytes and five 16-bit fields come before it. In
    // ZIP64 only the CRC is patched at this spot.
    KAVIX_TRY(pwrite_all(fd_, patch, e.offset + 14));
    patch.clear();
    put64(patch, e.uncompressed);
    put64(patch, e.compressed);
    // The 64-bit sizes follow the 30-byte fixed header, the name, and the extra field's 4-byte id
    // and size; for a 5-byte name that is 39 bytes into the entry.
    KAVIX_TRY(pwrite_all(fd_, patch, e.offset + 30 + name.size() + 4));
  } else {
    // A file that grew past what its header can hold since its length was taken.
    if (e.compressed >= kMax32 || e.uncompressed >= kMax32)
      return fail("文件在写入 Kavix 包时变大：" + e.name);
    // Compressed size first, then uncompressed, right after the CRC, so one 12-byte write from
    // offset 14 covers all three.
    put32(patch, e.compressed);
    put32(patch, e.uncompressed);
    KAVIX_TRY(pwrite_all(fd_, patch, e.offset + 14));
  }
  entries_.push_back(std::move(e));
  return {};
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  // The reader copies up to a buffer's worth from `bytes` and shrinks the view, answering 0 once
  // it is empty; entries built from memory never use ZIP64.
  return add_entry(name, false, [&](std::string& buf) -> Result<size_t> {
    const size_t n = std::min(buf.size(), bytes.size());
    std::copy_n(bytes.data(), n, buf.data());
    bytes.remove_prefix(n);
    return n;
  });
}

Result<void> ZipWriter::add_file(std::string_view name, const std::filesystem::path& path) {
  struct stat st {};
  const UniqueFd fd =
      KAVIX_TRY_WITH(open_regular_file(path, &st), [&](Error e) { return cannot_read(std::move(e), path); });
  // ZIP64 is decided from the length stat gave at open, because add_entry writes the header before
  // any data is read.
  const bool zip64 = static_cast<uint64_t>(st.st_size) > kLargeFileBytes;
  return add_entry(name, zip64, [&](std::string& buf) -> Result<size_t> {
    for (;;) {
      // Short reads are fine: add_entry only stops on a read that answers 0.
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_error(errno));
      return static_cast<size_t>(n);
    }
  });
}

Result<void> ZipWriter::finish() {
  const uint64_t directory_at = written_;
  std::string dir;
  for (const Entry& e : entries_) {
    // An entry starting at or beyond 4 GiB has its 32-bit offset field set to all-ones and its
    // real offset in the extra field.
    const bool far = e.offset >= kMax32;
    std::string extra;
    if (e.zip64 || far) {
      // Only the fields left all-ones in the record go in the extra field, sizes then offset, so
      // its body is 8, 16 or 24 bytes.
      std::string body;
      if (e.zip64) {
        put64(body, e.uncompressed);
        put64(body, e.compressed);
      }
      if (far) put64(body, e.offset);
      put16(extra, 0x0001);
      put16(extra, body.size());
      extra += body;
    }
    // Each record picks its own version, so entries without an extra field stay at 20 even when
    // others need 45.
    const uint16_t version = extra.empty() ? kVersion20 : kVersion45;
    put32(dir, 0x02014b50);
    put16(dir, kUnix | version);
    put16(dir, version);
    put16(dir, name_flags(e.name));
    put16(dir, 8);
    put16(dir, 0);
    put16(dir, kDosDate);
    put32(dir, e.crc);
    put32(dir, e.zip64 ? kMax32 : e.compressed);
    put32(dir, e.zip64 ? kMax32 : e.uncompressed);
    put16(dir, e.name.size());
    put16(dir, extra.size());
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    // The Unix mode goes in the upper 16 bits of the external attributes, read together with the
    // Unix host byte in the version-made-by field.
    put32(dir, uint64_t{kUnixFileMode} << 16);
    put32(dir, far ? kMax32 : e.offset);
    dir += e.name;
    dir += extra;
    // Flushed in pieces so a directory with many entries is never held whole in memory.
    if (dir.size() >= kChunk) {
      KAVIX_TRY(put(dir));
      dir.clear();
    }
  }
  KAVIX_TRY(put(dir));
  const uint64_t directory_size = written_ - directory_at;
  const uint64_t count = entries_.size();
  std::string end;
  // 0xFFFF itself counts, matching the clamp below that writes 0xFFFF for any count that large.
  const bool end64 = count >= 0xFFFF || directory_at >= kMax32 || directory_size >= kMax32;
  if (end64) {
    const uint64_t end64_at = written_;
    put32(end, 0x06064b50);
    // 44 is the record's length after its own signature and size fields; the locator that follows
    // points back to it through `end64_at`.
    put64(end, 44);
    put16(end, kUnix | kVersion45);
    put16(end, kVersion45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_at);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, end64_at);
    put32(end, 1);
  }
  // The classic end record always closes the file; values clamped to all-ones send a reader to the
  // ZIP64 record for the real ones.
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, std::min<uint64_t>(count, 0xFFFF));
  put16(end, std::min<uint64_t>(count, 0xFFFF));
  put32(end, std::min<uint64_t>(directory_size, kMax32));
  put32(end, std::min<uint64_t>(directory_at, kMax32));
  put16(end, 0);
  return put(end);
}

}  // namespace kavix::packs
