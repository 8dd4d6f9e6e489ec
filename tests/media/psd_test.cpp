/*
 * Checks the Photoshop composite reader against files built in memory by write_psd from a PsdSpec,
 * whose sample callback supplies each channel's value at (x, y). Most tests decode the whole
 * composite through decode_psd_composite and compare the RGBA8 pixels, the rows sampled by a
 * scaled decode, the bytes asked of the source, or the exact error text. The header tests damage
 * big-endian fields at fixed PSD offsets with put16 and put32 and check which error comes first.
 * The PackBits row decoder is tested on its own, and the last test sends .psd and .psb files
 * through the generic raster entry points.
 */
#include "media/raster/psd/psd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/library_builder.hpp"
#include "fixtures/psd_writer.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media::psd {
namespace {

using fixtures::PsdSpec;
using fixtures::write_psd;

// The span only borrows the string's buffer, so the string must outlive every read through the
// span; in each use here it lives for the whole call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Side is the target size handed to the reader together with the scale mode; the tests pass 0 with
// FullSize, where no target applies.
Result<std::optional<DecodedImage>> decode(const std::string& file, std::uint32_t side, CompositeScale scale) {
  MemorySource source(bytes_of(file));
  return decode_psd_composite(source, side, scale);
}

// On success this gives a marker that can never equal an expected error text, so an EXPECT_EQ on
// messages fails readably instead of calling error() on a value.
std::string message_of(const Result<std::optional<DecodedImage>>& r) { return r ? "<decoded>" : r.error().display(); }

// Counts what the reader asks of the file.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const std::string& bytes) : inner_(bytes_of(bytes)) {}
  std::uint64_t size() const override { return inner_.size(); }
  // The requested length is counted before delegating, so reads that then fail still add to the
  // total; it measures what is asked for, not what is delivered.
  Result<void> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    bytes_read += n;
    return inner_.read_at(offset, out, n);
  }
  std::uint64_t bytes_read = 0;

 private:
  MemorySource inner_;
};

// One stored layout: mode 3 is RGB and 1 is greyscale, compression 0 is raw and 1 is PackBits, and
// large selects the PSB form; layers is the layer count written into the file, or none.
struct FormCase {
  const char* name;
  bool large;
  std::uint16_t depth;
  std::uint16_t mode;
  std::uint16_t channels;
  std::uint16_t compression;
  std::optional<std::int16_t> layers;
};

// Every stored form decodes to the samples written, 16-bit ones rounded to
// the nearest 8-bit value, grey spread to R, G and B, alpha only when the
// layer count says the composite has one.
TEST(PsdCompositeTest, EveryStoredFormDecodesToTheWrittenSamples) {
  // The expected alpha follows the PSD rule that a negative layer count makes the first extra
  // channel the merged transparency; with a positive count or no count, extra channels are ignored
  // and pixels stay opaque.
  const FormCase cases[] = {
      {"rgb8 raw", false, 8, 3, 3, 0, std::nullopt},
      {"rgb8 packbits", false, 8, 3, 3, 1, std::nullopt},
      {"rgb16 raw", false, 16, 3, 3, 0, std::nullopt},
      {"rgb16 packbits", false, 16, 3, 3, 1, std::nullopt},
      {"grey8 packbits", false, 8, 1, 1, 1, std::nullopt},
      {"grey16 raw", false, 16, 1, 1, 0, std::nullopt},
      {"rgba8 negative layer count", false, 8, 3, 4, 1, -1},
      {"rgb + extra channel, positive layer count", false, 8, 3, 4, 0, 2},
      {"grey + alpha", false, 8, 1, 2, 0, -3},
      {"psb rgb8 packbits", true, 8, 3, 3, 1, std::nullopt},
      {"psb rgba16 raw", true, 16, 3, 5, 0, -1},
      {"psb grey16 packbits", true, 16, 1, 1, 1, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    PsdSpec spec;
    spec.large = tc.large;
    spec.depth = tc.depth;
    spec.mode = tc.mode;
    spec.channels = tc.channels;
    spec.compression = tc.compression;
    spec.layer_count = tc.layers;
    // At 37 × 5 the picture is below the 720 side, so Fit keeps it at full size and every source
    // pixel can be compared.
    spec.width = 37;
    spec.height = 5;
    spec.sample = [&](unsigned c, std::uint32_t x, std::uint32_t y) -> std::uint16_t {
      // Runs of equal samples in row 1, so PackBits writes repeats too.
      const unsigned v = y == 1 ? 40 * c + 7 : (c * 53 + x * 29 + y * 101) % 256;
      // The 16-bit value stays within range, since 255 × 251 + 200 = 64205. For example, v = 7 at
      // x = 1 gives 1757 + 100 = 1857, and 1857 / 257 ≈ 7.2 rounds back to 7.
      return static_cast<std::uint16_t>(tc.depth == 8 ? v : v * 251 + (x % 3) * 100);
    };
    const auto r = decode(write_psd(spec), 720, CompositeScale::Fit);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(*r);
    const DecodedImage& img = **r;
    ASSERT_EQ(img.width, 37u);
    ASSERT_EQ(img.height, 5u);
    ASSERT_EQ(img.type, platform::PixelType::Rgba8);
    // The mode number equals the colour channel count here (3 or 1), so alpha exists only when the
    // layer count is negative and at least one channel follows the colour channels.
    const bool alpha = tc.layers && *tc.layers < 0 && tc.channels > tc.mode;
    for (std::uint32_t y = 0; y < 5; ++y) {
      for (std::uint32_t x = 0; x < 37; ++x) {
        auto want = [&](unsigned c) {
          const double v = spec.sample(c, x, y);
          // 65535 / 255 = 257, so adding half and flooring the value over 257 gives the nearest
          // 8-bit value.
          return static_cast<int>(tc.depth == 8 ? v : std::floor(v / 257.0 + 0.5));
        };
        const std::uint8_t* p = img.pixels.data() + (y * 37 + x) * 4;
        const int r0 = want(0);
        const int g = tc.mode == 3 ? want(1) : r0;
        const int b = tc.mode == 3 ? want(2) : r0;
        // want(tc.mode) reads the first channel after the colour ones: index 3 for RGB and 1 for
        // grey. In the 5-channel PSB case, channel 4 is never consulted.
        const int a = alpha ? want(tc.mode) : 255;
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{r0, g, b, a})) << x << "," << y;
      }
    }
  }
}

TEST(PsdCompositeTest, SixteenBitSamplesRoundToTheNearestByte) {
  // 0x80 / 257 ≈ 0.498 rounds down to 0, and 0x81 / 257 ≈ 0.502 rounds up to 1, so the pair pins
  // where the rounding boundary falls.
  const std::uint16_t samples[] = {0x0000, 0x0080, 0x0081, 0xFFFF};
  const int expected[] = {0, 0, 1, 255};
  PsdSpec spec;
  spec.depth = 16;
  spec.mode = 1;
  spec.channels = 1;
  spec.width = 4;
  spec.height = 1;
  spec.sample = [&](unsigned, std::uint32_t x, std::uint32_t) { return samples[x]; };
  const auto r = decode(write_psd(spec), 0, CompositeScale::FullSize);
  ASSERT_TRUE(r && *r) << message_of(r);
  // Only byte 0 (red) of each RGBA pixel is checked; grey is spread to all three colour bytes.
  for (int x = 0; x < 4; ++x) EXPECT_EQ((*r)->pixels[x * 4], expected[x]) << x;
}

// R and G carry the source column, B and alpha the source row.
PsdSpec position_coded(std::uint32_t width, std::uint32_t height) {
  PsdSpec spec;
  spec.width = width;
  spec.height = height;
  // Four channels with a layer count of -1 make channel 3 an alpha channel. The decoded RGBA8
  // therefore carries all four coded bytes, and any column or row up to 65535 can be recovered.
  spec.channels = 4;
  spec.layer_count = -1;
  spec.compression = 1;
  spec.sample = [](unsigned c, std::uint32_t x, std::uint32_t y) -> std::uint16_t {
    switch (c) {
      case 0: return x & 0xFF;
      case 1: return x >> 8;
      case 2: return y & 0xFF;
      default: return y >> 8;
    }
  };
  return spec;
}

struct Sampled {
  unsigned column;
  unsigned row;
};
Sampled source_of(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  // Rebuilds the 16-bit source column from R (low byte) and G (high byte), and the source row from
  // B and A.
  const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
  return {p[0] + 256u * p[1], p[2] + 256u * p[3]};
}

TEST(PsdCompositeTest, ScaledDecodeSamplesTheNearestSourcePixels) {
  // 1000 × 500 fitted into 720 becomes 720 × 360. The expected indices match floor((t + 0.5) ×
  // 1000 / 720): t = 1 gives 2.08, so column 2; t = 719 gives 999.3, so column 999.
  const auto r = decode(write_psd(position_coded(1000, 500)), 720, CompositeScale::Fit);
  ASSERT_TRUE(r && *r) << message_of(r);
  const DecodedImage& img = **r;
  ASSERT_EQ(img.width, 720u);
  ASSERT_EQ(img.height, 360u);
  const std::pair<std::uint32_t, unsigned> columns[] = {{0, 0}, {1, 2}, {2, 3}, {719, 999}};
  for (auto [t, src] : columns) EXPECT_EQ(source_of(img, t, 0).column, src) << "target column " << t;
  EXPECT_EQ(source_of(img, 0, 0).row, 0u);
  EXPECT_EQ(source_of(img, 0, 359).row, 499u);

  // A 30000 × 10 picture fits to a height of 10 × 720 / 30000 = 0.24, which is kept at 1 row. That
  // row is taken from source row floor(0.5 × 10) = 5.
  const auto wide = decode(write_psd(position_coded(30000, 10)), 720, CompositeScale::Fit);
  ASSERT_TRUE(wide && *wide) << message_of(wide);
  EXPECT_EQ((*wide)->width, 720u);
  EXPECT_EQ((*wide)->height, 1u);
  EXPECT_EQ(source_of(**wide, 0, 0).row, 5u);
}

TEST(PsdCompositeTest, ScaledDecodeReadsOnlyTheSampledRowsOfDecodedChannels) {
  PsdSpec spec;
  spec.width = 1500;
  spec.height = 1500;
  // With no layer count, the colour channels give RGB only, so only channels 0–2 are read and the
  // last two must be skipped.
  spec.channels = 5;  // two channels never decoded
  const std::string file = write_psd(spec);
  CountingSource source(file);
  const auto r = decode_psd_composite(source, 100, CompositeScale::Fit);
  ASSERT_TRUE(r && *r) << message_of(r);
  // 100 rows of 1,500 bytes for each of 3 channels, plus headers and buffering.
  EXPECT_LT(source.bytes_read, 3 * 100 * (1500 + 8192) + 64 * 1024) << "of " << file.size();
}

TEST(PsdCompositeTest, SideEdges) {
  PsdSpec spec;
  spec.width = 720;
  spec.height = 10;
  std::string file = write_psd(spec);
  const auto fits = decode(file, 720, CompositeScale::Fit);
  ASSERT_TRUE(fits && *fits) << message_of(fits);
  EXPECT_EQ((*fits)->width, 720u);
  // Nothing past the header is read when the picture already fits.
  file.resize(30);
  const auto only = decode(file, 720, CompositeScale::OnlyIfLarger);
  ASSERT_TRUE(only) << message_of(only);
  EXPECT_FALSE(*only);
}

struct HeaderCase {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* message;
};

// PSD fields are big-endian, so the high byte goes first.
void put16(std::string& f, std::size_t at, std::uint16_t v) {
  f[at] = static_cast<char>(v >> 8);
  f[at + 1] = static_cast<char>(v);
}
void put32(std::string& f, std::size_t at, std::uint32_t v) {
  put16(f, at, static_cast<std::uint16_t>(v >> 16));
  put16(f, at + 2, static_cast<std::uint16_t>(v));
}

TEST(PsdCompositeTest, HeaderChecksInOrder) {
  // The offsets are those of the PSD header: version 4, channels 12, height 14, width 18, depth
  // 22, mode 24, colour-data length 26. Each case must report the first check it breaks, so mode 4
  // with 99 channels must fail on the mode, not the channels.
  const HeaderCase cases[] = {
      {"signature", [](std::string& f) { f[0] = 'X'; }, "无法识别 Photoshop 文件头"},
      {"version 3", [](std::string& f) { put16(f, 4, 3); }, "无法识别 Photoshop 文件头"},
      {"cmyk with too many channels", [](std::string& f) { put16(f, 24, 4), put16(f, 12, 99); },
       "暂不支持此 Photoshop 合成图色彩模式"},
      {"57 channels", [](std::string& f) { put16(f, 12, 57); }, "暂不支持此 Photoshop 合成图通道或位深"},
      {"rgb with 2 channels", [](std::string& f) { put16(f, 12, 2); }, "暂不支持此 Photoshop 合成图通道或位深"},
      {"32-bit depth", [](std::string& f) { put16(f, 22, 32); }, "暂不支持此 Photoshop 合成图通道或位深"},
      {"psd 30001 wide", [](std::string& f) { put32(f, 18, 30001); }, "无效的 Photoshop 图像尺寸 30001×3"},
      {"zero height", [](std::string& f) { put32(f, 14, 0); }, "无效的 Photoshop 图像尺寸 4×0"},
      {"compression 2", [](std::string& f) { put16(f, f.size() - 36 - 2, 2); }, "暂不支持此 Photoshop 合成图压缩方式"},
      {"colour data past the end", [](std::string& f) { put32(f, 26, 1000); }, "Photoshop 文件区段不完整"},
      {"raw rows cut short", [](std::string& f) { f.pop_back(); }, "Photoshop 合成图数据不完整"},
      {"twenty bytes", [](std::string& f) { f.resize(20); }, "unexpected end of file"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The compression case writes 2 just before the 36 row bytes. The width case shows that a PSD
    // (version 1) refuses more than 30000 columns.
    std::string file = write_psd(PsdSpec{});  // 4×3 RGB raw: 36 bytes of rows
    tc.damage(file);
    EXPECT_EQ(message_of(decode(file, 720, CompositeScale::Fit)), tc.message);
  }
  // The probe reads only the header and makes the same checks.
  const std::string first_twenty = write_psd(PsdSpec{}).substr(0, 20);
  MemorySource twenty(bytes_of(first_twenty));
  const auto short_probe = probe_psd_header(twenty);
  ASSERT_FALSE(short_probe);
  EXPECT_EQ(short_probe.error().display(), "unexpected end of file");
  PsdSpec wide;
  wide.large = true;
  wide.width = 300000;
  wide.height = 1;
  // A 26-byte PSB header is enough for the probe, and the PSB form accepts a width of 300000,
  // which the PSD form would refuse.
  std::string psb = write_psd(wide).substr(0, 26);
  MemorySource header_only(bytes_of(psb));
  const auto size = probe_psd_header(header_only);
  ASSERT_TRUE(size) << size.error().display();
  EXPECT_EQ(size->width, 300000u);
}

TEST(PsdCompositeTest, LargeDocumentLengths) {
  // An 8-byte layer section length that overflows the file position.
  PsdSpec spec;
  spec.large = true;
  std::string file = write_psd(spec);
  // The layer section starts after the 26-byte header, the 4-byte colour-data length, the 4-byte
  // resource length and the resources themselves. In PSB its length field is 8 bytes, so eight
  // 0xFF bytes cannot be added to the position.
  const std::size_t layer_at = 26 + 4 + 4 + spec.image_resources.size();
  for (int i = 0; i < 8; ++i) file[layer_at + i] = '\xFF';
  EXPECT_EQ(message_of(decode(file, 720, CompositeScale::Fit)), "Photoshop 区段长度无效");

  // A full-size decode of a huge document stops at the conversion limit
  // before the sections are read.
  std::string header = write_psd(PsdSpec{}).substr(0, 26);
  // Version 2 marks the header as PSB, so 30000 × 30000 passes the format's own size check. It
  // then fails the pixel limit before the missing sections could be read.
  put16(header, 4, 2);
  put32(header, 14, 30000);
  put32(header, 18, 30000);
  EXPECT_EQ(message_of(decode(header, 0, CompositeScale::FullSize)), "图像尺寸 30000×30000 超过预览转换上限");
}

TEST(PsdCompositeTest, EveryTruncatedPrefixFailsCleanly) {
  for (std::uint16_t compression : {0, 1}) {
    PsdSpec spec;
    spec.compression = compression;
    spec.channels = 4;
    spec.layer_count = -1;
    const std::string file = write_psd(spec);
    ASSERT_TRUE(decode(file, 720, CompositeScale::Fit));
    // Raw rows for this 4 × 3 picture with four channels take 48 bytes at the end. Any prefix that
    // reaches them must fail with the incomplete-composite message, while shorter prefixes may
    // fail with any error.
    const std::size_t rows_at = file.size() - (compression == 1 ? 0 : 48);
    for (std::size_t n = 0; n < file.size(); ++n) {
      SCOPED_TRACE(n);
      const auto r = decode(file.substr(0, n), 720, CompositeScale::Fit);
      ASSERT_FALSE(r);
      if (compression == 0 && n >= rows_at) {
        EXPECT_EQ(r.error().display(), "Photoshop 合成图数据不完整");
      }
    }
  }
}

TEST(PsdCompositeTest, LyingRowLengthsAreRefused) {
  PsdSpec spec;
  spec.compression = 1;
  spec.width = 4;
  spec.height = 1;
  spec.channels = 3;
  std::string file = write_psd(spec);
  // Rows of 4 distinct samples compress to 5 bytes each (one literal
  // header); the table of 3 two-byte counts sits right before them.
  const std::size_t table_at = file.size() - 15 - 6;
  std::string long_row = file;
  put16(long_row, table_at, 2 * 4 + 17);
  // The 40 zero bytes make the file long enough for the claimed length, so the refusal comes from
  // the length itself and not from running out of data.
  long_row.append(40, '\0');
  EXPECT_EQ(message_of(decode(long_row, 720, CompositeScale::Fit)), "Photoshop 合成图行长无效");

  std::string past_end = file;
  // The third row claims 200 bytes that the file does not hold, so the decode reports incomplete
  // data instead of an invalid length.
  put16(past_end, table_at + 4, 200);
  EXPECT_EQ(message_of(decode(past_end, 720, CompositeScale::Fit)), "Photoshop 合成图数据不完整");
}

struct PackCase {
  const char* name;
  std::vector<std::uint8_t> packed;
  const char* result;  // the row, or the error
  bool ok;
};

TEST(PsdPackBitsTest, RowsMustFillExactly) {
  // A header n below 128 copies n + 1 literal bytes, 128 does nothing, and anything above 128
  // repeats the next byte 257 − n times. Thus 255 writes "CC", and 252 writes 5 copies into a row
  // of 4.
  const PackCase cases[] = {
      {"literal", {3, 'A', 'B', 'C', 'D'}, "ABCD", true},
      {"literal, no-op, repeat", {1, 'A', 'B', 128, 255, 'C'}, "ABCC", true},
      {"trailing no-op after a full row", {3, 'A', 'B', 'C', 'D', 128, 128}, "ABCD", true},
      {"copy after a full row", {3, 'A', 'B', 'C', 'D', 0, 'E'}, "PackBits 图像行过长", false},
      {"repeat overfills", {252, 'A'}, "PackBits 图像行过长", false},
      {"literal runs past the input", {4, 'A', 'B'}, "无效的 PackBits 图像行", false},
      {"repeat header last", {1, 'A', 'B', 254}, "无效的 PackBits 重复像素", false},
      {"short", {1, 'A', 'B'}, "PackBits 图像行过短", false},
      {"empty", {}, "PackBits 图像行过短", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Every case unpacks into a 4-byte row, so the output must be filled exactly. No-op headers
    // after the row is full are allowed, but any data after that point is not.
    std::vector<std::uint8_t> row(4);
    const auto r = unpack_packbits_row(tc.packed, row);
    if (tc.ok) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(std::string(row.begin(), row.end()), tc.result);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), tc.result);
    }
  }
}

// The media roads: size from the header, thumbnails fitted into 720, the
// full-size conversion as PNG, with any capitalisation of the extension.
TEST(PsdCompositeTest, FilesReachTheRasterRoads) {
  fixtures::TempDir tmp;
  PsdSpec spec = position_coded(1000, 500);
  // The upper-case .PSB extension still reaches the Photoshop reader. The position-coded 1000 ×
  // 500 picture makes the thumbnail width and the PNG conversion easy to check.
  const auto path = tmp.path() / "layered.PSB";
  spec.large = true;
  fixtures::write_file(path, write_psd(spec));
  const auto size = read_image_dimensions(path);
  ASSERT_TRUE(size) << size.error().display();
  EXPECT_EQ(*size, (ImageSize{1000, 500}));
  const auto thumb = decode_scaled_image(path, 720, CompositeScale::Fit);
  ASSERT_TRUE(thumb && *thumb);
  EXPECT_EQ((*thumb)->width, 720u);
  const auto converted = convert_raster_image(path);
  ASSERT_TRUE(converted) << converted.error().display();
  EXPECT_EQ(converted->mime_type, "image/png");
  // PNG starts with byte 0x89 followed by "PNG", so bytes 1 to 3 identify the encoder's output.
  EXPECT_EQ(converted->bytes.substr(1, 3), "PNG");
  // Four bytes hold only the signature, so the conversion must fail rather than produce an image.
  fixtures::write_file(tmp.path() / "broken.psd", "8BPS");
  EXPECT_FALSE(convert_raster_image(tmp.path() / "broken.psd"));

  // A file named only ".psd" has no extension: it is not read as Photoshop.
  const auto hidden = tmp.path() / ".psd";
  fixtures::write_file(hidden, write_psd(PsdSpec{}));
  // The file holds a valid composite, yet with no extension it is not recognised. The Photoshop
  // reader is chosen by extension, not by content.
  const auto hidden_size = read_image_dimensions(hidden);
  ASSERT_FALSE(hidden_size);
  EXPECT_EQ(hidden_size.error().display(), "无法识别图像格式");
  const auto hidden_thumb = decode_scaled_image(hidden, 720, CompositeScale::Fit);
  ASSERT_TRUE(hidden_thumb) << hidden_thumb.error().display();
  EXPECT_FALSE(*hidden_thumb);
}

}  // namespace
}  // namespace kavix::media::psd
