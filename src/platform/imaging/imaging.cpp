/*
 * Sniffs an image file's first 32 bytes (or a dng extension) to pick a codec, reads its header
 * size and decodes it shrunk into a square. wic_decode_scaled reads and checks the size, chooses a
 * target, decodes through the chosen codec, converts to 8-bit RGBA and refits whatever size came
 * out. wic_decode_scaled_jpeg handles JPEG alone at a reduced DCT scale under a pixel budget. Each
 * step reopens the file, and every entry that reads a file wraps its impl in try/catch so that
 * codec exceptions become errors.
 */
#include "platform/imaging/imaging.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "platform/imaging/codecs.hpp"
#include "platform/imaging/image_file.hpp"
#include "platform/imaging/jpeg.hpp"

namespace kavix::platform {

namespace {

// Both texts double as markers: size_unreadable compares messages against them, so rewording
// either changes which errors it passes through.
constexpr std::string_view kUnrecognised = "Windows 无法识别图像";
constexpr std::string_view kFirstFrameUnreadable = "无法读取图像首帧";
Error unrecognised(Error e) { return std::move(e).context(std::string(kUnrecognised)); }

// A failure of the opening steps (no decoder for the file, no first frame)
// is reported as it is; only a size that cannot be read is one of its own.
Error size_unreadable(Error e) {
  if (e.message() == kUnrecognised || e.message() == kFirstFrameUnreadable) return e;
  return std::move(e).context("无法读取系统图像尺寸");
}

std::string lower_ext(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // extension() keeps the dot, and only ASCII capitals are lowered, so "photo.DNG" gives "dng".
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool ftyp_brand(const std::uint8_t* h, std::size_t n, std::initializer_list<std::string_view> brands) {
  // Byte 8 is the major brand and byte 12 the minor version, which is skipped; compatible brands
  // are read four at a time from 16 up to the bytes read. Each listed brand must be four bytes
  // long.
  if (n < 12 || std::memcmp(h + 4, "ftyp", 4) != 0) return false;
  for (std::size_t at = 8; at + 4 <= n; at += 4) {
    if (at == 12) continue;
    for (auto b : brands)
      if (std::memcmp(h + at, b.data(), 4) == 0) return true;
  }
  return false;
}

// Which codec takes the file: the content decides, except that camera raw
// files go to the raw decoder by extension (they look like TIFF).
Result<SystemCodec> pick_codec(const std::filesystem::path& path) {
  auto file = KAVIX_TRY_WITH(open_image_stream(path), unrecognised);
  std::uint8_t head[32] = {};
  // A short file gives n below 32; every test below is bounded by n, and unread bytes stay zero.
  const std::size_t n = std::fread(head, 1, sizeof head, file.get());
  const std::string ext = lower_ext(path);
  // This is tested before the content, since a DNG begins with a TIFF header.
  if (ext == "dng") return SystemCodec::Raw;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return SystemCodec::Jpeg;
  if (n >= 4 && head[0] == 'I' && head[1] == 'I' && head[2] == 0xBC) return SystemCodec::Jxr;
  // Classic TIFF (42) and BigTIFF (43), in little-endian "II" and big-endian "MM" order.
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return SystemCodec::Tiff;
  if (ftyp_brand(head, n, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"}))
    return SystemCodec::Heif;
  return std::unexpected(Error("没有可用的解码器").context(std::string(kUnrecognised)));
}

}  // namespace

ImageSize reduced_jpeg_request(ImageSize stored, std::uint32_t side) {
  const std::uint32_t w = stored.width, h = stored.height;
  // Returns the first of 1/2, 1/4 and 1/8 whose longest side fits into side, else an exact fit.
  // For example, 4000×3000 at side 1000 gives 1000×750 (1/4); at side 400 even 1/8 gives 500, so
  // the result is 400×300.
  const std::uint32_t m = std::max(w, h);
  auto ceil_div = [](std::uint32_t v, std::uint32_t d) {
    return static_cast<std::uint32_t>((std::uint64_t{v} + d - 1) / d);
  };
  for (std::uint32_t d : {2u, 4u, 8u})
    if (side >= ceil_div(m, d)) return {ceil_div(w, d), ceil_div(h, d)};
  return fit_into_square_integer(w, h, side);
}

namespace {
Result<ImageSize> wic_read_image_size_impl(const std::filesystem::path& path) {
  switch (KAVIX_TRY(pick_codec(path))) {
    case SystemCodec::Jpeg: {
      // Only JPEG header failures are tagged as unrecognised; errors from the other readers pass
      // through as they are.
      return KAVIX_TRY_WITH(jpeg_read_size(path), unrecognised);
    }
    case SystemCodec::Tiff:
      return tiff_read_size(path);
    case SystemCodec::Heif:
      return heif_read_size(path);
    case SystemCodec::Raw:
      return raw_read_size(path);
    case SystemCodec::Jxr:
      return jxr_read_size(path);
  }
  return fail(std::string(kUnrecognised));
}
}  // namespace

Result<ImageSize> wic_read_image_size(const std::filesystem::path& path) {
  // Codec libraries may throw (allocation failures included): never past here.
  try {
    return wic_read_image_size_impl(path);
  } catch (const std::exception& e) {
    return fail(std::string("无法读取系统图像像素：") + e.what());
  } catch (...) {
    return fail("无法读取系统图像像素");
  }
}

namespace {
Result<std::optional<DecodedImage>> wic_decode_scaled_impl(const std::filesystem::path& path,
                                                           std::uint32_t side, CompositeScale scale,
                                                           const DecodeLimits& limits) {
  const SystemCodec codec = KAVIX_TRY(pick_codec(path));
  // wic_read_image_size sniffs the file again; its failures are tagged by size_unreadable unless
  // they already carry an opening-step text.
  const auto size = KAVIX_TRY_WITH(wic_read_image_size(path), size_unreadable);
  const std::uint32_t m = std::max(size.width, size.height);
  // This returns before the dimension check, so a picture that already fits is never tested
  // against the limits.
  if (scale == CompositeScale::OnlyIfLarger && m <= side) return std::nullopt;
  KAVIX_TRY(check_image_dimensions(size.width, size.height));
  const bool whole = scale == CompositeScale::FullSize || m <= side;
  // Unless whole is set, e.g. 6000×4000 at side 512 gives (512·6000+3000)/6000 = 512 by
  // (512·4000+3000)/6000 = 341.
  const ImageSize target = whole ? size : fit_into_square_integer(size.width, size.height, side);

  Result<DecodedImage> image = fail(std::string(kUnrecognised));
  switch (codec) {
    case SystemCodec::Jpeg: {
      unsigned num = 8;
      // Picks the smallest k/8 whose output covers the target, or 8 if none does. For example,
      // 1000×800 at side 300 targets 300×240; 1/8 gives 125×100, 2/8 gives 250×200 and 3/8 gives
      // 375×300, so num is 3.
      for (unsigned k = 1; k <= 8; ++k) {
        const ImageSize s = jpeg_scaled_size(size, k);
        if (s.width >= target.width && s.height >= target.height) {
          num = k;
          break;
        }
      }
      // With keep_gray false, grey files come out as RGB; the deadline is the default one.
      image = jpeg_decode_file(path, num, limits.memory, false);
      if (!image)
        image = std::unexpected(std::move(image.error()).context(std::string(kFirstFrameUnreadable)));
      break;
    }
    case SystemCodec::Tiff:
      image = tiff_decode(path, target, limits);
      break;
    case SystemCodec::Heif:
      // HEIF is given the side itself, or 0 for full size; TIFF and raw take the target, JXR takes
      // no size, and all are refitted below.
      image = heif_decode(path, scale == CompositeScale::FullSize ? 0 : side, limits);
      break;
    case SystemCodec::Raw:
      image = raw_decode(path, target, limits);
      break;
    case SystemCodec::Jxr:
      image = jxr_decode(path, limits);
      break;
  }
  DecodedImage out = KAVIX_TRY(std::move(image));
  // A full-size picture already in RGBA is not copied.
  if (out.type != PixelType::Rgba8) out = convert_pixels(out, PixelType::Rgba8);
  if (out.width != target.width || out.height != target.height) {
    // Camera previews, and pictures whose stored size lies, can differ from
    // the stored size: fit what came out, so a small answer stays small.
    const bool keep = scale == CompositeScale::FullSize || (whole && std::max(out.width, out.height) <= side);
    const ImageSize fitted =
        keep ? ImageSize{out.width, out.height} : fit_into_square_integer(out.width, out.height, side);
    if (fitted.width != out.width || fitted.height != out.height)
      out = resize_area(out, fitted.width, fitted.height);
  }
  return out;
}
}  // namespace

Result<std::optional<DecodedImage>> wic_decode_scaled(const std::filesystem::path& path, std::uint32_t side,
                                                      CompositeScale scale, const DecodeLimits& limits) {
  // Codec libraries may throw (allocation failures included): never past here.
  try {
    return wic_decode_scaled_impl(path, side, scale, limits);
  } catch (const std::exception& e) {
    return fail(std::string("无法读取系统图像像素：") + e.what());
  } catch (...) {
    return fail("无法读取系统图像像素");
  }
}

namespace {
Result<std::optional<DecodedImage>> wic_decode_scaled_jpeg_impl(const std::filesystem::path& path,
                                                                std::uint32_t side, CompositeScale scale) {
  const auto stored = KAVIX_TRY_WITH(jpeg_read_size(path), unrecognised);
  const std::uint32_t w = stored.width, h = stored.height;
  const std::uint32_t m = std::max(w, h);
  if (m == 0) return fail("无法读取图像首帧");
  // A picture already inside side needs no reduced decode: Fit gets an error, and the other modes
  // get nothing.
  if (side >= m) {
    if (scale == CompositeScale::Fit) return fail("无需调用原生缩放");
    return std::nullopt;
  }
  const ImageSize want = reduced_jpeg_request(stored, side);
  // The codec's closest size: the smallest DCT scale that covers the request.
  unsigned num = 8;
  for (unsigned k = 1; k <= 8; ++k) {
    const ImageSize s = jpeg_scaled_size(stored, k);
    if (s.width >= want.width && s.height >= want.height) {
      num = k;
      break;
    }
  }
  // The pixel budget is checked on the size the codec will give, before any decode. For example,
  // 8000×6000 at side 3000 wants 1/4 = 2000×1500; 2/8 covers it, giving 3,000,000 pixels.
  const ImageSize got = jpeg_scaled_size(stored, num);
  const std::uint64_t area = std::uint64_t{got.width} * got.height;
  if (area == 0 || area > kReducedJpegPixelLimit) return fail("JPEG 解码器返回的中间尺寸超出预算");
  // This path uses the fixed memory limit and returns 8-bit RGB, with no RGBA conversion.
  auto image = KAVIX_TRY(jpeg_decode_file(path, num, kDecodeMemoryLimit, false));

  // The final size fits the stored size into the smaller of side and the decoded longest side. In
  // the example above a = 2000, which gives 2000×1500, so no resize is needed.
  const std::uint32_t a = std::min(side, std::max(image.width, image.height));
  ImageSize target{w, h};
  if (a < m) {
    auto fit = [&](std::uint32_t v) {
      const std::uint64_t s = (std::uint64_t{v} * a + m / 2) / m;
      // Rounded to nearest; a side that rounds to 0 becomes 1.
      return static_cast<std::uint32_t>(s == 0 ? 1 : s);
    };
    target = {fit(w), fit(h)};
  }
  if (image.width == target.width && image.height == target.height) return image;
  return resize_area(image, target.width, target.height);
}
}  // namespace

Result<std::optional<DecodedImage>> wic_decode_scaled_jpeg(const std::filesystem::path& path,
                                                           std::uint32_t side, CompositeScale scale) {
  // Codec libraries may throw (allocation failures included): never past here.
  try {
    return wic_decode_scaled_jpeg_impl(path, side, scale);
  } catch (const std::exception& e) {
    return fail(std::string("无法读取系统图像像素：") + e.what());
  } catch (...) {
    return fail("无法读取系统图像像素");
  }
}

}  // namespace kavix::platform
