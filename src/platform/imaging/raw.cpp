// Camera raw files through LibRaw: the embedded preview when the file has
// one (what a thumbnail wants, and far cheaper), else the developed raw data.
#include <libraw/libraw.h>

#include <cstring>
#include <memory>
#include <span>

#include "base/try.hpp"
#include "platform/imaging/codecs.hpp"
#include "platform/imaging/jpeg.hpp"

namespace kavix::platform {

namespace {

struct Raw {
  // libraw_init can return null. open reports that case, and the destructor closes only a handle
  // that was made.
  libraw_data_t* data = libraw_init(0);
  ~Raw() {
    if (data) libraw_close(data);
  }
};

Result<void> open(Raw& r, const std::filesystem::path& path, std::uint64_t memory_limit) {
  if (!r.data) return fail("LibRaw 无法初始化");
  // The byte limit becomes whole MiB for LibRaw, with at least 1 so that a limit under 1 MiB does
  // not become 0. For example, 536870912 bytes shifted right by 20 gives 512.
  r.data->params.max_raw_memory_mb = static_cast<unsigned>(std::max<std::uint64_t>(1, memory_limit >> 20));
  const int rc = libraw_open_file(r.data, path.c_str());
  if (rc != LIBRAW_SUCCESS) return std::unexpected(Error(libraw_strerror(rc)).context("Windows 无法识别图像"));
  return {};
}

// Gives the size after orientation, not the stored sensor size.
ImageSize developed_size(const libraw_data_t* d) {
  ImageSize s{d->sizes.width, d->sizes.height};
  // Bit 4 of flip marks a quarter-turn orientation, so width and height trade places. A 6000x4000
  // frame with flip 6 reports 4000x6000.
  if (d->sizes.flip & 4) std::swap(s.width, s.height);
  return s;
}

}  // namespace

Result<ImageSize> raw_read_size(const std::filesystem::path& path) {
  Raw r;
  // No caller limit is given here, so the shared decode budget bounds the open.
  KAVIX_TRY(open(r, path, kDecodeMemoryLimit));
  const ImageSize s = developed_size(r.data);
  if (s.width == 0 || s.height == 0) return fail("无效的 RAW 图像尺寸");
  return s;
}

Result<DecodedImage> raw_decode(const std::filesystem::path& path, ImageSize target, const DecodeLimits& limits) {
  Raw r;
  KAVIX_TRY(open(r, path, limits.memory));
  // A preview that is neither JPEG nor a 3-colour bitmap, or a JPEG that fails to decode, falls
  // through to developing the raw data below.
  if (libraw_unpack_thumb(r.data) == LIBRAW_SUCCESS) {
    const auto& t = r.data->thumbnail;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.thumb && t.tlength > 0) {
      std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(t.thumb), t.tlength);
      // Decode the preview at the smallest DCT scale that still covers the target.
      unsigned num = 8;
      // Tries each scale upward from 1 and keeps the first whose size covers the target in both
      // axes. If none does, num stays 8.
      for (unsigned k = 1; k <= 8; ++k) {
        const ImageSize s = jpeg_scaled_size({t.twidth, t.theight}, k);
        if (s.width >= target.width && s.height >= target.height) {
          num = k;
          break;
        }
      }
      auto image = jpeg_decode_memory(bytes, num, limits.memory, false);
      // A failed preview decode is not returned. The full develop gets its chance instead.
      if (image) return image;
    } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.thumb && t.tcolors == 3 &&
               std::uint64_t{t.twidth} * t.theight * 3 <= t.tlength) {
      DecodedImage out = DecodedImage::blank(t.twidth, t.theight, PixelType::Rgb8);
      std::memcpy(out.pixels.data(), t.thumb, out.pixels.size());
      return out;
    }
  }
  // No usable preview: develop the raw data.
  int rc = libraw_unpack(r.data);
  // Processing runs only after a successful unpack, so rc holds the first failure.
  if (rc == LIBRAW_SUCCESS) rc = libraw_dcraw_process(r.data);
  if (rc != LIBRAW_SUCCESS) return std::unexpected(Error(libraw_strerror(rc)).context("无法读取系统图像像素"));
  int err = 0;
  libraw_processed_image_t* img = libraw_dcraw_make_mem_image(r.data, &err);
  if (!img) return std::unexpected(Error(libraw_strerror(err)).context("无法读取系统图像像素"));
  // From here on, every return frees LibRaw's image.
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(img, libraw_dcraw_clear_mem);
  // Only 8-bit, 3-channel bitmaps match the Rgb8 buffer that the data is copied into.
  if (img->type != LIBRAW_IMAGE_BITMAP || img->colors != 3 || img->bits != 8) return fail("无法读取系统图像像素");
  DecodedImage out = DecodedImage::blank(img->width, img->height, PixelType::Rgb8);
  // Refuses to copy more than LibRaw produced.
  if (out.pixels.size() > img->data_size) return fail("无法读取系统图像像素");
  std::memcpy(out.pixels.data(), img->data, out.pixels.size());
  return out;
}

}  // namespace kavix::platform
