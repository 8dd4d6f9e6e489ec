/*
 * Opens and routes image files by extension and sniffed content. Layered PSD/PSB files go to the
 * psd module, TIFF and system-codec extensions go to the system imaging calls, JPEG first tries a
 * reduced-size system decode, and the rest go through create_decoder with a memory budget set
 * before any pixels are decoded. Each public entry point wraps an _impl function in a try block,
 * so exceptions from codec libraries become Result errors. PNG output is written through libpng
 * into a string, with setjmp-based error recovery. Float pictures are mapped from linear light to
 * 8-bit sRGB, and a bounded JPEG marker scan finds the EXIF orientation tag.
 */
#include "media/raster/raster.hpp"

#include <png.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "media/raster/decoder.hpp"
#include "media/raster/format.hpp"
#include "media/raster/psd/psd.hpp"
#include "base/try.hpp"
#include "platform/imaging/image_file.hpp"
#include "platform/imaging/imaging.hpp"
#include "platform/imaging/jpeg.hpp"

namespace kavix::media {

namespace {

using platform::open_image_stream;

// The format the first bytes show, else the one the extension names.
Result<std::optional<ImageFormat>> sniff(std::FILE* file, std::string_view ext) {
  std::uint8_t head[kSniffBytes];
  // A file shorter than kSniffBytes gives a short read that is still sniffed on the bytes it has;
  // only the stream's error flag turns a short read into a failure, with EIO used when errno is 0.
  const std::size_t n = std::fread(head, 1, sizeof head, file);
  if (n < sizeof head && std::ferror(file)) return std::unexpected(errno_error(errno ? errno : EIO));
  // Content wins over the extension, so a PNG saved with a .jpg name is handled as PNG.
  if (auto f = format_from_content({head, n})) return f;
  return format_from_extension(ext);
}

// Every decode starts here, so a FIFO or a device named like a picture is
// refused before any codec opens it.
Result<std::optional<ImageFormat>> open_and_sniff(const std::filesystem::path& path, std::string_view ext) {
  // The stream lives only for the sniff; every later codec opens the path again by itself.
  auto file = KAVIX_TRY_WITH(open_image_stream(path), [&](Error e) { return cannot_read(std::move(e), path); });
  return sniff(file.get(), ext);
}

bool is_layered(std::string_view ext) { return ext == "psd" || ext == "psb"; }

// These are the formats convert_raster_image decodes through create_decoder. Any other recognised
// format there is passed through unchanged, sent to the system codec, or refused.
bool is_decoded_family(ImageFormat f) {
  switch (f) {
    case ImageFormat::Pnm:
    case ImageFormat::Tga:
    case ImageFormat::Dds:
    case ImageFormat::Ico:
    case ImageFormat::Hdr:
    case ImageFormat::OpenExr:
    case ImageFormat::Farbfeld: return true;
    default: return false;
  }
}

Result<EncodedImage> unchanged(const std::filesystem::path& path, std::string_view mime) {
  std::error_code ec;
  // If the filesystem query fails, its error_code is reported; a path that exists but is not a
  // regular file is reported as invalid_argument.
  if (!std::filesystem::is_regular_file(path, ec))
    return std::unexpected(cannot_read(system_error(ec ? ec : std::make_error_code(std::errc::invalid_argument)), path));
  // Empty bytes with the path set: the caller streams the file itself.
  return EncodedImage{{}, std::string(mime), path};
}

Result<EncodedImage> unsupported_format(std::string_view ext) {
  return fail("当前无法预览此图像格式：" + std::string(ext));
}

}  // namespace

std::optional<std::string_view> system_codec_hint(std::string_view ext) {
  if (ext == "jxr" || ext == "wdp" || ext == "hdp") return "JPEG XR";
  if (ext == "dng") return "DNG，请确认文件含有兼容的内嵌预览";
  if (ext == "heic" || ext == "heif") return "HEIC/HEIF，请确认已安装 Windows HEIF 图像扩展";
  return std::nullopt;
}

namespace {
// The route is chosen in a fixed order: layered extension, then system codecs, then unknown
// format, then GIF, then the JPEG reduced route, then the generic decoder.
Result<std::optional<DecodedImage>> decode_scaled_image_impl(const std::filesystem::path& path, std::uint32_t side,
                                                        CompositeScale scale, const DecodeLimits& limits) {
  const std::string ext = lower_extension(path);
  // Only the memory part of the limits reaches the PSD decoder.
  if (is_layered(ext)) return psd::decode_psd_composite(path, side, scale, limits.memory);

  const auto format = KAVIX_TRY(open_and_sniff(path, ext));

  // This is tested before the unknown-format check, so a hinted extension reaches the system codec
  // even when sniffing recognised nothing.
  if (format == ImageFormat::Tiff || system_codec_hint(ext))
    return platform::wic_decode_scaled(path, side, scale, limits);
  if (!format) return std::nullopt;
  // A GIF with OnlyIfLarger always yields nothing, whatever its size.
  if (scale == CompositeScale::OnlyIfLarger && format == ImageFormat::Gif) return std::nullopt;

  if (format == ImageFormat::Jpeg) {
    auto reduced = platform::wic_decode_scaled_jpeg(path, side, scale);
    if (reduced) {
      // The reduced route succeeded but produced no picture, so no full decode follows.
      if (!*reduced) return std::nullopt;
      // The orientation is read from the file separately and applied after scaling.
      if (auto o = read_jpeg_orientation(path)) return platform::apply_orientation(std::move(**reduced), *o);
      return std::move(*reduced);
    }
    // A picture the decoder refused as too costly is not decoded again at full
    // size; any other failure of the reduced route: decode the whole file below.
    if (platform::is_jpeg_cost_refusal(reduced.error())) return std::unexpected(std::move(reduced.error()));
  }

  auto decoder = create_decoder(path, *format, limits.memory);
  if (!decoder) {
    // Only a damaged file is an error; every other kind of decoder failure means the file is
    // simply not previewable.
    if (decoder.error().kind == DecoderFailure::Damaged) return std::unexpected(std::move(decoder.error().error));
    return std::nullopt;
  }
  auto& dec = **decoder;
  const ImageSize size = dec.header().size;
  // Each of these checks yields nothing rather than an error. The orientation is read before the
  // size and memory checks.
  if (size.width == 0 || size.height == 0) return std::nullopt;
  if (scale == CompositeScale::OnlyIfLarger && std::max(size.width, size.height) <= side) return std::nullopt;
  const auto orientation = dec.orientation();
  if (!check_image_dimensions(size.width, size.height)) return std::nullopt;
  const std::uint64_t total = dec.total_bytes();
  if (total > limits.memory) return std::nullopt;
  // The decoder may allocate only what the budget leaves after the output picture. For example, a
  // 512 MiB limit and a total of 100 MiB leave 412 MiB.
  KAVIX_TRY(dec.set_allocation_limit(limits.memory - total));

  const bool shrink = std::max(size.width, size.height) > side;
  Result<DecodedImage> image;
  // OpenEXR is decoded at full size, converted to 8-bit sRGB, and only then area-resized into the
  // square. Every other format is scaled by the decoder itself.
  if (shrink && format != ImageFormat::OpenExr) {
    image = dec.decode_to(platform::fit_into_square(size.width, size.height, side));
  } else {
    image = dec.decode();
    if (image && format == ImageFormat::OpenExr) {
      *image = float_image_to_srgb8(std::move(*image));
      if (shrink) {
        const auto t = platform::fit_into_square(size.width, size.height, side);
        *image = platform::resize_area(*image, t.width, t.height);
      }
    }
  }
  auto pixels = KAVIX_TRY(std::move(image));
  // The orientation is applied last, so the fitted size is computed on the stored, unrotated
  // dimensions.
  if (orientation) return platform::apply_orientation(std::move(pixels), *orientation);
  return pixels;
}
}  // namespace

Result<std::optional<DecodedImage>> decode_scaled_image(const std::filesystem::path& path, std::uint32_t side,
                                                        CompositeScale scale, const DecodeLimits& limits) {
  // Codec libraries may throw (allocation failures included): never past here.
  try {
    return decode_scaled_image_impl(path, side, scale, limits);
  } catch (const std::exception& e) {
    return fail(std::string("图像解码失败：") + e.what());
  } catch (...) {
    return fail("图像解码失败");
  }
}

namespace {
Result<EncodedImage> convert_raster_image_impl(const std::filesystem::path& path, const DecodeLimits& limits) {
  const std::string ext = lower_extension(path);
  if (is_layered(ext)) {
    // Side 0 with FullSize asks for the whole composite. A PSD that yields nothing gets the same
    // message as an unknown format.
    auto image = KAVIX_TRY(psd::decode_psd_composite(path, 0, CompositeScale::FullSize, limits.memory));
    if (!image) return unsupported_format(ext);
    return encode_png_image(*image);
  }

  if (auto hint = system_codec_hint(ext)) {
    const std::string undecodable = "系统无法解码 " + std::string(*hint);
    // A decode error gets the hint as context, and a decode that yields no picture fails with the
    // same text.
    const auto image = KAVIX_TRY_WITH(platform::wic_decode_scaled(path, 0, CompositeScale::FullSize, limits),
                                      [&](Error e) { return std::move(e).context(undecodable); });
    if (!image) return fail(undecodable);
    return encode_png_image(*image);
  }

  auto file = KAVIX_TRY_WITH(open_image_stream(path), [&](Error e) { return cannot_read_image(std::move(e), path); });
  const auto format =
      KAVIX_TRY_WITH(sniff(file.get(), ext), [](Error e) { return std::move(e).context("无法识别图像格式"); });
  // The stream is released before any decoder or system codec opens the path.
  file.reset();

  if (format) {
    // Formats with a native MIME type pass through byte for byte.
    if (auto mime = native_mime_type(*format)) return unchanged(path, *mime);
    if (format == ImageFormat::Tiff) return encode_png_image(KAVIX_TRY(wic_decode_tiff(path, limits)));
    if (is_decoded_family(*format)) {
      auto decoder = KAVIX_TRY_WITH(create_decoder(path, *format, limits.memory), [](DecoderError f) {
        return fixed_context(std::move(f.error), fixed_message::kImageUndecodable);
      });
      auto& dec = *decoder;
      // Unlike the scaled route, oversize and over-budget files are errors here, not nothing.
      KAVIX_TRY(check_image_dimensions(dec.header().size.width, dec.header().size.height));
      const std::uint64_t total = dec.total_bytes();
      if (total > limits.memory) {
        return std::unexpected(fixed_context(Error("图像需要 " + std::to_string(total) + " 字节，超过 " +
                                                   std::to_string(limits.memory) + " 字节的限额"),
                                             fixed_message::kImageOverMemoryLimit));
      }
      KAVIX_TRY_WITH(dec.set_allocation_limit(limits.memory - total),
                     [](Error e) { return fixed_context(std::move(e), fixed_message::kImageLimitsNotApplied); });
      auto image = KAVIX_TRY_WITH(dec.decode(), [](Error e) {
        return fixed_context(std::move(e), fixed_message::kImagePixelsUndecodable);
      });
      // PNG has no float samples: OpenEXR becomes 8-bit sRGB, and any other float result becomes
      // 16 bits.
      DecodedImage out = format == ImageFormat::OpenExr ? float_image_to_srgb8(std::move(image)) : std::move(image);
      if (out.type == PixelType::Rgb32F) out = convert_pixels(out, PixelType::Rgb16);
      if (out.type == PixelType::Rgba32F) out = convert_pixels(out, PixelType::Rgba16);
      return encode_png_image(out);
    }
  } else {
    // Reached only when the content matched no known signature, so these fall back to the
    // extension.
    if (ext == "svg") return unchanged(path, "image/svg+xml");
    if (ext == "apng") return unchanged(path, "image/png");
  }
  // Recognised formats that are neither native, TIFF nor in the decoded family also end here.
  return unsupported_format(ext);
}
}  // namespace

Result<EncodedImage> convert_raster_image(const std::filesystem::path& path, const DecodeLimits& limits) {
  // Codec libraries may throw (allocation failures included): never past here.
  try {
    return convert_raster_image_impl(path, limits);
  } catch (const std::exception& e) {
    return fail(std::string("图像解码失败：") + e.what());
  } catch (...) {
    return fail("图像解码失败");
  }
}

namespace {
Result<ImageSize> read_image_dimensions_impl(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  if (is_layered(ext)) return psd::probe_psd_header(path);

  const auto format = KAVIX_TRY(open_and_sniff(path, ext));

  if (format == ImageFormat::Jpeg || format == ImageFormat::Tiff || system_codec_hint(ext)) {
    // If the system size query fails, a recognised format falls through to its own decoder below.
    if (auto size = platform::wic_read_image_size(path)) {
      if (format == ImageFormat::Jpeg) {
        const auto o = read_jpeg_orientation(path);
        // Orientations from Transpose onward swap the axes, so the size is reported as shown, not
        // as stored.
        if (o && *o >= Orientation::Transpose) std::swap(size->width, size->height);
      }
      return *size;
    }
  }
  // Unlike decode_scaled_image, an unknown format is an error here.
  if (!format) return fail("无法识别图像格式");
  const auto decoder = KAVIX_TRY_WITH(create_decoder(path, *format, platform::kDecodeMemoryLimit),
                                      [](DecoderError f) { return std::move(f.error); });
  return decoder->header().size;
}
}  // namespace

Result<ImageSize> read_image_dimensions(const std::filesystem::path& path) {
  // Codec libraries may throw (allocation failures included): never past here.
  try {
    return read_image_dimensions_impl(path);
  } catch (const std::exception& e) {
    return fail(std::string("图像解码失败：") + e.what());
  } catch (...) {
    return fail("图像解码失败");
  }
}

// ---- encoders

namespace {

// The libpng I/O and error pointer. error holds the last fatal message, cut to 255 characters by
// snprintf.
struct PngWriteState {
  std::string* out;
  char error[256];
};

// Each chunk libpng emits is appended to the caller's string, so the whole PNG builds up in
// memory.
void png_write_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  state->out->append(reinterpret_cast<const char*>(data), size);
}
void png_flush_nothing(png_structp) {}

// Never returns: it saves the message, then longjmps back to the setjmp in write_png.
void png_error_jump(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}
void png_warning_ignore(png_structp, png_const_charp) {}

// Channel counts 1 to 3 map directly; any other count is written as RGBA.
int png_color_type(PixelType type) {
  switch (platform::channel_count(type)) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

Result<std::string> write_png(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0) return fail("空图像");
  const int color = png_color_type(image.type);
  // Two-byte samples give 16-bit PNG; all others are written as 8-bit.
  const int depth = platform::bytes_per_sample(image.type) == 2 ? 16 : 8;
  std::string out;
  PngWriteState state{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_jump, png_warning_ignore);
  if (!png) return fail("libpng 无法初始化");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("libpng 无法初始化");
  }
  // The jump target is set only after both structs exist, so a jump can destroy both and return
  // the recorded message.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(state.error);
  }
  png_set_write_fn(png, &state, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian, so each pair of bytes is swapped as rows are written.
  // The swap is set after the header is written.
  if (depth == 16) png_set_swap(png);  // our samples are native (little-endian)
  const std::size_t stride = image.row_bytes();
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

Result<EncodedImage> encode_png_image(const DecodedImage& image) {
  const DecodedImage* src = &image;
  DecodedImage converted;
  // Only float pictures are copied; every other type is written straight from the caller's image.
  if (image.type == PixelType::Rgb32F || image.type == PixelType::Rgba32F) {
    converted = convert_pixels(image, image.type == PixelType::Rgb32F ? PixelType::Rgb16 : PixelType::Rgba16);
    src = &converted;
  }
  auto bytes = KAVIX_TRY_WITH(write_png(*src), [](Error e) { return std::move(e).context("无法生成 PNG 预览"); });
  return EncodedImage{std::move(bytes), "image/png", std::nullopt};
}

Result<EncodedImage> encode_preview_jpeg(const DecodedImage& image) {
  const DecodedImage* src = &image;
  DecodedImage converted;
  // Any type other than Rgb8 is converted first, which is where alpha is dropped.
  if (image.type != PixelType::Rgb8) {
    converted = convert_pixels(image, PixelType::Rgb8);
    src = &converted;
  }
  auto bytes = KAVIX_TRY(platform::jpeg_encode(*src, 82));
  return EncodedImage{std::move(bytes), "image/jpeg", std::nullopt};
}

Result<DecodedImage> wic_decode_tiff(const std::filesystem::path& path, const DecodeLimits& limits) {
  auto image = KAVIX_TRY(platform::wic_decode_scaled(path, 0, CompositeScale::FullSize, limits));
  // A system decode that yields no picture becomes an error here.
  if (!image) return fail("Windows 无法识别图像");
  return std::move(*image);
}

// ---- float to sRGB

namespace {

inline std::uint8_t srgb_byte(float c) {
  if (std::isnan(c)) c = 0.0f;
  c = std::clamp(c, 0.0f, 1.0f);
  // Piecewise sRGB transfer. For example, 0.5 gives 1.055·0.5^(1/2.4) − 0.055 ≈ 0.735, so 187.5
  // rounds to 188; 0.002 takes the linear part, giving 12.92·0.002·255 ≈ 6.6, so 7.
  const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  const float v = std::round(s * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

void linear_rgb32f_to_srgb8(const float* in, std::uint8_t* out, std::size_t pixel_count) {
  // The samples are interleaved, three per pixel, so both buffers hold pixel_count·3 values.
  for (std::size_t i = 0; i < pixel_count * 3; ++i) out[i] = srgb_byte(in[i]);
}

void linear_rgba32f_to_srgba8(const float* in, std::uint8_t* out, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const float* p = in + 4 * i;
    std::uint8_t* q = out + 4 * i;
    float a = p[3];
    // NaN, infinite, zero or negative alpha gives a fully transparent black pixel. This also stops
    // a division by zero below.
    if (!std::isfinite(a) || a <= 0.0f) {
      q[0] = q[1] = q[2] = q[3] = 0;
      continue;
    }
    a = std::min(a, 1.0f);
    // Colour is divided by alpha before the transfer. For example, a = 0.5 and r = 0.25 give 0.5,
    // so 188, while alpha stays linear: round(0.5·255) = 128.
    for (int c = 0; c < 3; ++c) q[c] = srgb_byte(p[c] / a);
    q[3] = static_cast<std::uint8_t>(std::clamp(std::round(a * 255.0f), 0.0f, 255.0f));
  }
}

DecodedImage float_image_to_srgb8(DecodedImage image) {
  if (image.type != PixelType::Rgb32F && image.type != PixelType::Rgba32F) return image;
  const bool alpha = image.type == PixelType::Rgba32F;
  DecodedImage out = DecodedImage::blank(image.width, image.height, alpha ? PixelType::Rgba8 : PixelType::Rgb8);
  // Width is widened before multiplying, so 70000×70000 does not wrap in 32 bits.
  const std::size_t n = std::size_t{image.width} * image.height;
  std::vector<float> samples(n * (alpha ? 4 : 3));
  // The floats are copied out of the byte buffer into a float vector, so they are read with float
  // alignment.
  std::memcpy(samples.data(), image.pixels.data(), samples.size() * sizeof(float));
  if (alpha)
    linear_rgba32f_to_srgba8(samples.data(), out.pixels.data(), n);
  else
    linear_rgb32f_to_srgb8(samples.data(), out.pixels.data(), n);
  return out;
}

// ---- EXIF orientation of a JPEG

namespace {

constexpr std::size_t kExifSearchLimit = 1024 * 1024;

// Reads through an 8 KiB buffer, never past the first 1 MiB of the file.
class BoundedReader {
 public:
  explicit BoundedReader(std::FILE* f) : file_(f) {}
  // When the buffer is drained it refills; this returns false at end of file or once 1 MiB has
  // been read.
  bool byte(std::uint8_t& out) {
    if (pos_ == len_ && !refill()) return false;
    out = buf_[pos_++];
    ++consumed_;
    return true;
  }
  bool read(std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (!byte(out[i])) return false;
    return true;
  }
  bool skip(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t b;
      if (!byte(b)) return false;
    }
    return true;
  }

 private:
  bool refill() {
    if (total_ >= kExifSearchLimit) return false;
    // Reads at most 8192 bytes and never more than what is left of the 1 MiB allowance; a read of
    // 0 bytes ends the stream.
    const std::size_t want = std::min(sizeof buf_, kExifSearchLimit - total_);
    len_ = std::fread(buf_, 1, want, file_);
    pos_ = 0;
    total_ += len_;
    return len_ > 0;
  }
  std::FILE* file_;
  std::uint8_t buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t total_ = 0;
  std::size_t consumed_ = 0;
};

std::optional<Orientation> orientation_in_tiff(const std::uint8_t* t, std::size_t n) {
  // Eight bytes cover the byte-order mark, the 42 check and the IFD offset.
  if (n < 8) return std::nullopt;
  bool le;
  if (t[0] == 'I' && t[1] == 'I')
    le = true;
  else if (t[0] == 'M' && t[1] == 'M')
    le = false;
  else
    return std::nullopt;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return le ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return le ? std::uint32_t(t[at]) | (std::uint32_t(t[at + 1]) << 8) | (std::uint32_t(t[at + 2]) << 16) |
                    (std::uint32_t(t[at + 3]) << 24)
              : (std::uint32_t(t[at]) << 24) | (std::uint32_t(t[at + 1]) << 16) | (std::uint32_t(t[at + 2]) << 8) |
                    std::uint32_t(t[at + 3]);
  };
  if (u16(2) != 42) return std::nullopt;
  const std::uint64_t ifd = u32(4);
  // Bounds use 64-bit sums, so an IFD offset near 2^32 cannot wrap. For example, IFD 8 with one
  // entry needs 8 + 2 + 12 = 22 bytes.
  if (ifd + 2 > n) return std::nullopt;
  const std::uint32_t count = u16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + std::uint64_t{i} * 12;
    if (entry + 12 > n) return std::nullopt;
    // 0x0112 is the Orientation tag; only the first IFD is searched, and other tags are skipped.
    if (u16(entry) != 0x0112) continue;
    const std::uint32_t type = u16(entry + 2);
    // SHORT is the defined type; LONG appears in the wild.
    std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
    return platform::orientation_from_exif(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Orientation> read_jpeg_orientation(const std::filesystem::path& path) {
  auto file = open_image_stream(path);
  if (!file) return std::nullopt;
  // Heap-allocated because the reader carries an 8 KiB buffer.
  auto reader = std::make_unique<BoundedReader>(file->get());
  std::uint8_t soi[2];
  // A missing SOI marker means the file is not a JPEG, so there is no orientation.
  if (!reader->read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
  std::vector<std::uint8_t> segment;
  for (;;) {
    std::uint8_t b;
    // Every segment must begin with 0xFF; any stray byte ends the search.
    if (!reader->byte(b) || b != 0xFF) return std::nullopt;
    std::uint8_t marker;
    do {
      if (!reader->byte(marker)) return std::nullopt;
    } while (marker == 0xFF);
    // Stops at end of image or start of scan: the search covers only the segments that come before
    // the scan.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    std::uint8_t len_bytes[2];
    if (!reader->read(len_bytes, 2)) return std::nullopt;
    const std::size_t len = (std::size_t{len_bytes[0]} << 8) | len_bytes[1];
    // The length counts its own two bytes, so anything below 2 is malformed.
    if (len < 2) return std::nullopt;
    if (marker != 0xE1) {
      if (!reader->skip(len - 2)) return std::nullopt;
      continue;
    }
    // The length field has 16 bits, so a segment holds at most 65533 bytes.
    segment.resize(len - 2);
    if (!reader->read(segment.data(), segment.size())) return std::nullopt;
    // An APP1 segment that is not Exif, such as XMP, does not end the search; the loop moves on to
    // the next segment.
    if (segment.size() >= 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0)
      return orientation_in_tiff(segment.data() + 6, segment.size() - 6);
  }
}

}  // namespace kavix::media
