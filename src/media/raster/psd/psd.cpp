/*
 * Reads the merged composite image of Photoshop PSD and PSB files from a ByteSource and returns it
 * as RGBA8, optionally shrunk by nearest sampling. A buffered Reader walks the file in order.
 * read_header checks the 26-byte header, the colour-mode and image-resource sections are skipped
 * by their lengths, and the layer section is only peeked at for the merged-alpha flag.
 * read_row_table then locates the rows of the raw or PackBits image data, and decode_psd_composite
 * reads just the rows its target samples, one channel plane after another. Only grayscale and RGB
 * at 8 or 16 bits are accepted.
 */
#include "media/raster/psd/psd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"

namespace kavix::media::psd {

namespace {

// Size of the Reader's buffer; a request at least this long is read straight into the caller's
// memory.
constexpr std::size_t kBufferBytes = 8192;
constexpr std::uint32_t kPsdSideLimit = 30'000;
constexpr std::uint32_t kPsbSideLimit = 300'000;
constexpr std::uint16_t kMaxChannels = 56;

Error end_of_file() { return Error("unexpected end of file"); }

// File-backed source: pread loops until n bytes arrive and retries on EINTR, and a zero-byte read
// means the file ended early. size is taken from stat when the file is opened.
class FileSource final : public ByteSource {
 public:
  FileSource(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<void> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    while (n > 0) {
      const ssize_t got = ::pread(fd_.get(), out, n, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_error(errno));
      }
      if (got == 0) return std::unexpected(end_of_file());
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return {};
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

Result<FileSource> open_source(const std::filesystem::path& path) {
  struct stat st {};
  UniqueFd fd = KAVIX_TRY(open_regular_file(path, &st));
  return FileSource(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

// Sequential reads through one buffer; a seek inside the buffered span keeps it.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source), buffer_(kBufferBytes) {}

  std::uint64_t position() const { return pos_; }
  std::uint64_t file_size() const { return source_.size(); }
  // Only moves the position; the buffer stays, so jumping back inside the buffered span needs no
  // new read.
  void seek(std::uint64_t pos) { pos_ = pos; }

  Result<void> read(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      // Serves as much as it can from the buffer. For example, 100 bytes at position 8150 of a
      // buffer starting at 0 take 42 from it, then a refill supplies the other 58.
      if (pos_ >= buffer_start_ && pos_ - buffer_start_ < buffer_len_) {
        const std::size_t at = static_cast<std::size_t>(pos_ - buffer_start_);
        const std::size_t take = std::min(n, buffer_len_ - at);
        std::memcpy(out, buffer_.data() + at, take);
        out += take;
        n -= take;
        pos_ += take;
        continue;
      }
      if (n >= kBufferBytes) {
        KAVIX_TRY(source_.read_at(pos_, out, n));
        pos_ += n;
        return {};
      }
      // A refill asks for no more than what remains of the file.
      if (pos_ >= source_.size()) return std::unexpected(end_of_file());
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, source_.size() - pos_));
      // read_at may overwrite part of the buffer before failing, so the buffer counts as empty
      // until the read succeeds.
      buffer_len_ = 0;
      KAVIX_TRY(source_.read_at(pos_, buffer_.data(), len));
      buffer_start_ = pos_;
      buffer_len_ = len;
    }
    return {};
  }

  // Reads a big-endian unsigned integer of 1 to 8 bytes.
  Result<std::uint64_t> be(unsigned bytes) {
    std::uint8_t b[8];
    KAVIX_TRY(read(b, bytes));
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | b[i];
    return v;
  }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_len_ = 0;
  std::uint64_t pos_ = 0;
};

// Fields from the 26-byte header. large marks a PSB (version 2), whose section lengths and row
// counts are twice as wide.
struct PsdHeader {
  unsigned sample_bytes = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t channels = 0;
  std::uint16_t mode = 0;
  bool merged_alpha = false;
  bool large = false;
  // Length fields of the layer section and the row table: 4 or 8, 2 or 4 bytes.
  unsigned section_length_bytes() const { return large ? 8 : 4; }
  unsigned row_count_bytes() const { return large ? 4 : 2; }
};

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

Result<PsdHeader> read_header(Reader& reader) {
  std::uint8_t h[26];
  KAVIX_TRY(reader.read(h, sizeof h));
  // Layout: signature at 0, version at 4, six reserved bytes, then channels at 12, height at 14,
  // width at 18, depth at 22 and colour mode at 24.
  const std::uint16_t version = be16(h + 4);
  if (std::memcmp(h, "8BPS", 4) != 0 || (version != 1 && version != 2)) return fail("无法识别 Photoshop 文件头");
  PsdHeader out;
  out.large = version == 2;
  out.channels = be16(h + 12);
  out.height = be32(h + 14);
  out.width = be32(h + 18);
  const std::uint16_t depth = be16(h + 22);
  out.mode = be16(h + 24);
  if (out.mode != 1 && out.mode != 3) return fail("暂不支持此 Photoshop 合成图色彩模式");
  // Mode 1 (grayscale) needs one channel and mode 3 (RGB) three, so the mode value doubles as the
  // minimum channel count.
  if (out.channels > kMaxChannels || out.channels < out.mode || (depth != 8 && depth != 16))
    return fail("暂不支持此 Photoshop 合成图通道或位深");
  out.sample_bytes = depth / 8;
  const std::uint32_t limit = out.large ? kPsbSideLimit : kPsdSideLimit;
  if (out.width == 0 || out.height == 0 || out.width > limit || out.height > limit)
    return fail("无效的 Photoshop 图像尺寸 " + std::to_string(out.width) + "×" + std::to_string(out.height));
  return out;
}

Result<void> skip_section(Reader& reader, std::uint64_t length) {
  const std::uint64_t p = reader.position();
  if (length > UINT64_MAX - p) return fail("Photoshop 区段长度无效");
  if (p + length > reader.file_size()) return fail("Photoshop 文件区段不完整");
  reader.seek(p + length);
  return {};
}

Result<void> read_layer_section(Reader& reader, PsdHeader& header) {
  const unsigned len_bytes = header.section_length_bytes();
  const std::uint64_t length = KAVIX_TRY(reader.be(len_bytes));
  const std::uint64_t start = reader.position();
  // There must be room for the layer-info length plus the 2-byte layer count; a shorter section is
  // skipped without peeking.
  if (length >= len_bytes + 2) {
    const std::uint64_t info_length = KAVIX_TRY(reader.be(len_bytes));
    if (info_length > 1) {
      const auto count = static_cast<std::int16_t>(KAVIX_TRY(reader.be(2)));
      // A negative layer count says the composite's first extra channel is its alpha.
      if (count < 0) header.merged_alpha = true;
    }
    // Returns to the section start so the whole section is skipped by its outer length.
    reader.seek(start);
  }
  return skip_section(reader, length);
}

// Where every plane row lies: raw rows by arithmetic, compressed rows by the
// running sum of the byte-count table.
struct RowTable {
  bool packed = false;
  std::uint64_t start = 0;
  std::uint64_t row_bytes = 0;
  std::vector<std::uint64_t> offsets;  // packed only
};

Result<RowTable> read_row_table(Reader& reader, const PsdHeader& header, unsigned compression, unsigned decoded) {
  RowTable table;
  table.row_bytes = std::uint64_t{header.width} * header.sample_bytes;
  table.start = reader.position();
  const std::uint64_t rows = std::uint64_t{header.channels} * header.height;
  std::uint64_t end = 0;
  if (compression == 0) {
    const std::uint64_t data = rows * table.row_bytes;  // at most 56 × 300,000 × 600,000
    if (data > UINT64_MAX - table.start) return fail("Photoshop 合成图长度无效");
    end = table.start + data;
  } else {
    table.packed = true;
    const unsigned entry = header.row_count_bytes();
    const std::uint64_t table_bytes = rows * entry;
    // The whole table must be there before any of it is read.
    if (table_bytes > reader.file_size() - std::min(reader.file_size(), table.start))
      return std::unexpected(end_of_file());
    // Only the rows of the decoded channels, which come first, need offsets. With kept + 1
    // entries, row i spans offsets[i]..offsets[i+1]; RGB with 100 rows keeps 301 entries.
    const std::uint64_t kept = std::uint64_t{decoded} * header.height;
    table.offsets.reserve(static_cast<std::size_t>(kept + 1));
    table.offsets.push_back(0);
    std::uint64_t sum = 0;
    std::vector<std::uint8_t> chunk;
    std::uint64_t left = rows;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 4096));
      chunk.resize(n * entry);
      KAVIX_TRY(reader.read(chunk.data(), chunk.size()));
      for (std::size_t i = 0; i < n; ++i) {
        // Every count is summed, kept or not, so the end check below covers the whole image data.
        sum += entry == 2 ? be16(chunk.data() + i * 2) : be32(chunk.data() + i * 4);
        if (table.offsets.size() <= kept) table.offsets.push_back(sum);
      }
      left -= n;
    }
    // Offsets are relative to the first byte after the count table.
    table.start += table_bytes;
    if (sum > UINT64_MAX - table.start) return fail("Photoshop 合成图长度无效");
    end = table.start + sum;
  }
  if (end > reader.file_size()) return fail("Photoshop 合成图数据不完整");
  return table;
}

Result<void> read_plane_row(Reader& reader, const RowTable& table, std::uint64_t index, std::vector<std::uint8_t>& row,
                            std::vector<std::uint8_t>& scratch) {
  if (!table.packed) {
    reader.seek(table.start + index * table.row_bytes);
    return reader.read(row.data(), row.size());
  }
  const std::uint64_t n = table.offsets[index + 1] - table.offsets[index];
  // A PackBits row longer than twice the raw row plus 16 bytes is refused: 1000 raw bytes allow at
  // most 2016.
  if (n > 2 * table.row_bytes + 16) return fail("Photoshop 合成图行长无效");
  reader.seek(table.start + table.offsets[index]);
  scratch.resize(static_cast<std::size_t>(n));
  KAVIX_TRY(reader.read(scratch.data(), scratch.size()));
  return unpack_packbits_row(scratch, row);
}

struct Target {
  std::uint32_t width;
  std::uint32_t height;
};

// Returns nullopt when OnlyIfLarger finds the image within side. Otherwise, unless scale is
// FullSize, a longer side above side is shrunk to side with rounding: 4000×3000 at side 400 gives
// (400·4000 + 2000) / 4000 = 400 by (400·3000 + 2000) / 4000 = 300. The result must also fit the
// platform's side and area limits and, at 4 bytes per pixel, the memory limit.
Result<std::optional<Target>> target_size(const PsdHeader& h, std::uint32_t side, CompositeScale scale,
                                          std::uint64_t memory_limit) {
  const std::uint64_t max = std::max(h.width, h.height);
  if (scale == CompositeScale::OnlyIfLarger && max <= side) return std::nullopt;
  Target t{h.width, h.height};
  if (scale != CompositeScale::FullSize && max > side) {
    t.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (std::uint64_t{side} * h.width + max / 2) / max));
    t.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (std::uint64_t{side} * h.height + max / 2) / max));
  }
  if (t.width > platform::kMaxImageSide || t.height > platform::kMaxImageSide ||
      std::uint64_t{t.width} * t.height > platform::kMaxImageArea)
    return fail("图像尺寸 " + std::to_string(t.width) + "×" + std::to_string(t.height) + " 超过预览转换上限");
  if (std::uint64_t{t.width} * t.height * 4 > memory_limit) return fail(std::string(fixed_message::kImageOverMemoryLimit));
  return t;
}

}  // namespace

Result<void> MemorySource::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return std::unexpected(end_of_file());
  if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
  return {};
}

// Header bytes below 128 copy h + 1 literal bytes, and those above 128 repeat the next byte 257 −
// h times (0xFE gives 3); 128 is skipped. The row must come out exactly full.
Result<void> unpack_packbits_row(std::span<const std::uint8_t> packed, std::span<std::uint8_t> row) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (in < packed.size()) {
    const unsigned h = packed[in++];
    if (h < 128) {
      const std::size_t n = h + 1;
      if (packed.size() - in < n) return fail("无效的 PackBits 图像行");
      if (n > row.size() - out) return fail("PackBits 图像行过长");
      std::memcpy(row.data() + out, packed.data() + in, n);
      in += n;
      out += n;
    } else if (h > 128) {
      const std::size_t n = 257 - h;
      if (in >= packed.size()) return fail("无效的 PackBits 重复像素");
      if (n > row.size() - out) return fail("PackBits 图像行过长");
      std::memset(row.data() + out, packed[in++], n);
      out += n;
    }
  }
  if (out < row.size()) return fail("PackBits 图像行过短");
  return {};
}

Result<ImageSize> probe_psd_header(ByteSource& source) {
  Reader reader(source);
  const PsdHeader h = KAVIX_TRY(read_header(reader));
  return ImageSize{h.width, h.height};
}

Result<std::optional<DecodedImage>> decode_psd_composite(ByteSource& source, std::uint32_t side, CompositeScale scale,
                                                         std::uint64_t memory_limit) {
  Reader reader(source);
  PsdHeader h = KAVIX_TRY(read_header(reader));
  const std::optional<Target> target = KAVIX_TRY(target_size(h, side, scale, memory_limit));
  if (!target) return std::nullopt;

  // The colour-mode and image-resource sections have 4-byte lengths in both PSD and PSB.
  for (int section = 0; section < 2; ++section) {
    const std::uint64_t length = KAVIX_TRY(reader.be(4));
    KAVIX_TRY(skip_section(reader, length));
  }
  KAVIX_TRY(read_layer_section(reader, h));
  // 0 means raw data and 1 means PackBits; any other method is refused.
  const auto compression = static_cast<unsigned>(KAVIX_TRY(reader.be(2)));
  if (compression > 1) return fail("暂不支持此 Photoshop 合成图压缩方式");
  // The colour channels, plus the first extra channel when the layer count flagged merged alpha
  // and such a channel exists.
  const unsigned decoded = h.mode + (h.merged_alpha && h.channels > h.mode ? 1u : 0u);
  const RowTable table = KAVIX_TRY(read_row_table(reader, h, compression, decoded));

  std::vector<std::uint64_t> columns(target->width);
  // Each entry is the byte offset of the source sample nearest the target pixel's centre: a
  // 1000-wide image sampled to 100 reads columns 5, 15, and so on up to 995.
  for (std::uint64_t t = 0; t < target->width; ++t)
    columns[t] = ((2 * t + 1) * h.width / (2 * std::uint64_t{target->width})) * h.sample_bytes;
  DecodedImage image = DecodedImage::blank(target->width, target->height, platform::PixelType::Rgba8);
  // Alpha starts opaque for images without a merged alpha channel.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(table.row_bytes));
  std::vector<std::uint8_t> scratch;

  for (unsigned c = 0; c < decoded; ++c) {
    for (std::uint64_t y = 0; y < target->height; ++y) {
      const std::uint64_t r = (2 * y + 1) * h.height / (2 * std::uint64_t{target->height});
      // Channel planes follow one another, so row r of channel c is row c·height + r.
      KAVIX_TRY(read_plane_row(reader, table, c * std::uint64_t{h.height} + r, row, scratch));
      std::uint8_t* out = image.pixels.data() + y * image.row_bytes();
      for (std::uint32_t t = 0; t < target->width; ++t, out += 4) {
        const std::uint8_t* s = row.data() + columns[t];
        // 16-bit samples round to 8 bits by (v + 128) / 257: 65535 becomes 255 and 32896 becomes
        // 128.
        const std::uint8_t v = h.sample_bytes == 1 ? s[0] : static_cast<std::uint8_t>((be16(s) + 128u) / 257u);
        // In RGB each channel lands in its own slot, with alpha at c = 3. Grayscale copies its
        // single value into red, green and blue and puts its second channel into alpha.
        if (h.mode == 3) {
          out[c] = v;
        } else if (c == 0) {
          out[0] = out[1] = out[2] = v;
        } else {
          out[3] = v;
        }
      }
    }
  }
  return image;
}

// Opens the path as a regular file and reads its header through a FileSource.
Result<ImageSize> probe_psd_header(const std::filesystem::path& path) {
  FileSource source = KAVIX_TRY(open_source(path));
  return probe_psd_header(source);
}

Result<std::optional<DecodedImage>> decode_psd_composite(const std::filesystem::path& path, std::uint32_t side,
                                                         CompositeScale scale, std::uint64_t memory_limit) {
  FileSource source = KAVIX_TRY(open_source(path));
  return decode_psd_composite(source, side, scale, memory_limit);
}

}  // namespace kavix::media::psd
