/*
 * Turns a path and its detected format into an ImageDecoder. PNG, JPEG, GIF, WebP, AVIF and
 * OpenEXR go to their own factories, while BMP, ICO, TGA, DDS, HDR, PNM and farbfeld share
 * OwnDecoder, which holds a pair of plain functions over raw file bytes. Its header is parsed at
 * creation from the first 256 KiB. The whole file is read, under the allocation limit, only when
 * decode runs. Callers read header(), may set the allocation limit, then call decode or decode_to.
 */
#include "media/raster/decoder.hpp"

#include <cerrno>
#include <cstdio>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "media/raster/own_codecs.hpp"
#include "platform/imaging/image_file.hpp"
#include "media/raster/raster.hpp"
#include "platform/imaging/jpeg.hpp"

namespace kavix::media {

// Decodes at full size and then area-resizes; a decode error is returned before any resizing
// happens.
Result<DecodedImage> ImageDecoder::decode_to(ImageSize target) {
  auto image = decode();
  if (!image) return image;
  return platform::resize_area(*image, target.width, target.height);
}

// Reads 64 KiB at a time and gives up with Limit as soon as the running total would pass limit, so
// an oversized file is never fully buffered; a file of exactly limit bytes passes. A zero-byte
// read ends the loop both at end of file and on error, and ferror tells them apart, with EIO used
// when errno is unset.
std::expected<std::vector<std::uint8_t>, DecoderError> read_file_within(const std::filesystem::path& path,
                                                                       std::uint64_t limit) {
  auto file = platform::open_image_stream(path);
  if (!file) return decoder_failure(DecoderFailure::Damaged, std::move(file).error());
  std::FILE* f = file->get();
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n == 0) break;
    if (bytes.size() + n > limit)
      return decoder_failure(DecoderFailure::Limit, Error("图像文件超过解码内存限额"));
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(f)) return decoder_failure(DecoderFailure::Damaged, errno_error(errno ? errno : EIO));
  return bytes;
}

namespace {

// whole is set when the file ended before the requested count, so bytes then holds the entire
// file.
struct Prefix {
  std::vector<std::uint8_t> bytes;
  bool whole = false;
};

std::expected<Prefix, DecoderError> read_file_prefix(const std::filesystem::path& path, std::uint64_t n) {
  auto file = platform::open_image_stream(path);
  if (!file) return decoder_failure(DecoderFailure::Damaged, std::move(file).error());
  std::FILE* f = file->get();
  Prefix p;
  p.bytes.resize(n);
  const std::size_t got = std::fread(p.bytes.data(), 1, n, f);
  if (got < n && std::ferror(f)) return decoder_failure(DecoderFailure::Damaged, errno_error(errno ? errno : EIO));
  p.bytes.resize(got);
  p.whole = got < n;
  return p;
}

// The header comes from the file's first bytes; the whole file is read only
// to decode, and its bytes count against the allocation limit.
class OwnDecoder final : public ImageDecoder {
 public:
  using Header = Result<ImageHeader> (*)(std::span<const std::uint8_t>);
  using Decode = Result<DecodedImage> (*)(std::span<const std::uint8_t>, std::uint64_t);
  OwnDecoder(std::filesystem::path path, ImageHeader header, Decode decode)
      : path_(std::move(path)), decode_(decode) {
    header_ = header;
  }
  // The file's bytes come out of limit_, and the output pixels are allowed on top: with a 64 MiB
  // limit and a 10 MiB file, the decode function gets total_bytes() plus 54 MiB. read_file_within
  // keeps bytes.size() within limit_, so the subtraction cannot wrap.
  Result<DecodedImage> decode() override {
    const auto bytes =
        KAVIX_TRY_WITH(read_file_within(path_, limit_), [](DecoderError e) { return std::move(e.error); });
    return decode_(bytes, total_bytes() + (limit_ - bytes.size()));
  }

 private:
  std::filesystem::path path_;
  Decode decode_;
};

// Enough for every header, ICO directories and their entries' headers included.
constexpr std::uint64_t kHeaderPrefix = 256 * 1024;

class JpegDecoder final : public ImageDecoder {
 public:
  JpegDecoder(std::filesystem::path path, ImageHeader header) : path_(std::move(path)) { header_ = header; }
  std::optional<Orientation> orientation() override { return read_jpeg_orientation(path_); }
  Result<DecodedImage> decode() override {
    // The budget handed on is the allocation limit plus the output size.
    return platform::jpeg_decode_file(path_, 8, limit_ + total_bytes(), false);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

// The size comes from the JPEG header alone; memory_limit is not used.
DecoderResult create_jpeg_decoder(const std::filesystem::path& path, std::uint64_t) {
  auto size = platform::jpeg_read_size(path);
  if (!size) return decoder_failure(DecoderFailure::Damaged, std::move(size.error()));
  // Every JPEG comes out as 8-bit RGB, grey ones included.
  return std::make_unique<JpegDecoder>(path, ImageHeader{*size, PixelType::Rgb8});
}

DecoderResult create_own_decoder(const std::filesystem::path& path, ImageFormat format, std::uint64_t memory_limit) {
  OwnDecoder::Header header = nullptr;
  OwnDecoder::Decode decode = nullptr;
  switch (format) {
    case ImageFormat::Bmp: header = read_bmp_header; decode = decode_bmp; break;
    case ImageFormat::Ico: header = read_ico_header; decode = decode_ico; break;
    case ImageFormat::Tga: header = read_tga_header; decode = decode_tga; break;
    case ImageFormat::Dds: header = read_dds_header; decode = decode_dds; break;
    case ImageFormat::Hdr: header = read_hdr_header; decode = decode_hdr; break;
    case ImageFormat::Pnm: header = read_pnm_header; decode = decode_pnm; break;
    case ImageFormat::Farbfeld: header = read_farbfeld_header; decode = decode_farbfeld; break;
    default: return decoder_failure(DecoderFailure::Unsupported, Error("不支持的图像格式"));
  }
  const auto prefix = KAVIX_TRY(read_file_prefix(path, kHeaderPrefix));
  // The header is tried on the prefix first. Only if that fails and the prefix did not reach end
  // of file is it retried on the whole file, read under memory_limit; those bytes are dropped
  // afterwards.
  auto h = header(prefix.bytes);
  if (!h && !prefix.whole) {
    // A header reaching past the prefix: look at the whole file.
    h = header(KAVIX_TRY(read_file_within(path, memory_limit)));
  }
  if (!h) return decoder_failure(DecoderFailure::Damaged, std::move(h.error()));
  return std::make_unique<OwnDecoder>(path, *h, decode);
}

// Tiff, Qoi and Pcx fall out of the switch, as would any value it does not list, and end as an
// Unsupported failure.
std::expected<std::unique_ptr<ImageDecoder>, DecoderError> create_decoder(const std::filesystem::path& path,
                                                                          ImageFormat format,
                                                                          std::uint64_t memory_limit) {
  switch (format) {
    case ImageFormat::Png: return create_png_decoder(path, memory_limit);
    case ImageFormat::Jpeg: return create_jpeg_decoder(path, memory_limit);
    case ImageFormat::Gif: return create_gif_decoder(path, memory_limit);
    case ImageFormat::WebP: return create_webp_decoder(path, memory_limit);
    case ImageFormat::Avif: return create_avif_decoder(path, memory_limit);
    case ImageFormat::OpenExr: return create_exr_decoder(path, memory_limit);
    case ImageFormat::Bmp:
    case ImageFormat::Ico:
    case ImageFormat::Tga:
    case ImageFormat::Dds:
    case ImageFormat::Hdr:
    case ImageFormat::Pnm:
    case ImageFormat::Farbfeld: return create_own_decoder(path, format, memory_limit);
    case ImageFormat::Tiff:
    case ImageFormat::Qoi:
    case ImageFormat::Pcx: break;
  }
  return decoder_failure(DecoderFailure::Unsupported, Error("不支持的图像格式"));
}

}  // namespace kavix::media
