// TIFF through libtiff: the first directory, read a strip or tile band at a
// time into RGBA and shrunk on the way, within the decode budget.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/imaging/codecs.hpp"
#include "base/try.hpp"

namespace kavix::platform {

namespace {

// Keeps only libtiff's first error, which is usually the cause. Later messages are dropped.
struct Messages {
  std::string first_error;
};

// Formats into a fixed 512-byte buffer, so longer messages are cut. Returning 1 tells libtiff the
// message was handled.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  if (m->first_error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->first_error = std::string(module ? module : "libtiff") + ": " + buf;
  }
  return 1;
}

// Warnings are swallowed so that they reach neither the error text nor the console.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// The handlers keep a pointer to messages, so the caller's Messages must outlive the returned
// handle. Both callers declare it first, so it is destroyed after the handle.
Result<Tiff> open(const std::filesystem::path& path, Messages& messages, std::uint64_t memory_limit) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &messages);
  // No single libtiff allocation may exceed the decode budget.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(memory_limit));
  TIFF* t = TIFFOpenExt(path.c_str(), "r", opts);
  TIFFOpenOptionsFree(opts);
  if (!t) return std::unexpected(Error(messages.first_error.empty() ? "无法打开 TIFF 文件" : messages.first_error)
                                     .context("Windows 无法识别图像"));
  return Tiff(t);
}

}  // namespace

Result<ImageSize> tiff_read_size(const std::filesystem::path& path) {
  Messages messages;
  auto t = KAVIX_TRY(open(path, messages, kDecodeMemoryLimit));
  std::uint32_t w = 0, h = 0;
  // Both tags are required. A file missing either is refused rather than sized 0.
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h))
    return fail("TIFF 缺少图像尺寸");
  return ImageSize{w, h};
}

Result<DecodedImage> tiff_decode(const std::filesystem::path& path, ImageSize target, const DecodeLimits& limits) {
  Messages messages;
  auto t = KAVIX_TRY(open(path, messages, limits.memory));
  TIFF* tif = t.get();
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif, emsg)) return std::unexpected(Error(emsg).context("无法读取图像首帧"));
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) return std::unexpected(Error(emsg).context("无法读取图像首帧"));
  // From here on, every return ends the RGBA reader.
  struct End {
    TIFFRGBAImage* img;
    ~End() { TIFFRGBAImageEnd(img); }
  } end{&img};
  // Asks the reader for top-down rows, whatever orientation the file stores.
  img.req_orientation = ORIENTATION_TOPLEFT;
  const std::uint32_t w = img.width, h = img.height;

  std::uint32_t band = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  }
  // A band is one tile row or one strip. A missing or oversized value means the whole image is one
  // band.
  if (band == 0 || band > h) band = h;
  const bool shrink = target.width != w || target.height != h;
  // For example, 4000 pixels wide with 16 rows per strip gives 4000*16*4 = 256000 bytes per band.
  const std::uint64_t band_bytes = std::uint64_t{w} * band * 4;
  const std::uint64_t out_bytes = pixel_bytes(target.width, target.height, PixelType::Rgba8);
  // A file stored as one huge strip cannot be streamed: it must fit whole.
  if (band_bytes + (shrink ? out_bytes : 0) > limits.memory) return fail("图像解码所需内存超过预览上限");

  const bool alpha = img.alpha != 0;
  auto unpremultiply = [&](std::uint8_t* p, std::size_t n) {
    // The RGBA reader's output for both alpha kinds is treated as premultiplied and divided back.
    if (img.alpha != EXTRASAMPLE_UNASSALPHA && img.alpha != EXTRASAMPLE_ASSOCALPHA) return;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
      const unsigned a = p[3];
      if (a == 0 || a == 255) continue;
      // With rounding, a=128 and c=64 gives (16320+64)/128 = 128. Values of a of 0 and 255 were
      // skipped above, one to avoid dividing by zero and one because division would change
      // nothing.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  };

  if (!shrink) {
    // No resize is needed, so each band goes straight to its rows in the output.
    DecodedImage out = DecodedImage::blank(w, h, PixelType::Rgba8);
    for (std::uint32_t y = 0; y < h; y += band) {
      const std::uint32_t rows = std::min(band, h - y);
      // row_offset selects the first image row that TIFFRGBAImageGet reads.
      img.row_offset = static_cast<int>(y);
      img.col_offset = 0;
      if (!TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(out.pixels.data() + std::size_t{y} * w * 4), w,
                            rows))
        return std::unexpected(Error(messages.first_error.empty() ? "TIFF 像素无法解码" : messages.first_error)
                                   .context("无法读取系统图像像素"));
    }
    if (alpha) unpremultiply(out.pixels.data(), std::size_t{w} * h);
    return out;
  }

  // Only one band is held at a time, so memory stays at band_bytes plus the output.
  std::vector<std::uint32_t> raster(std::size_t{w} * band);
  // The resizer takes source rows top to bottom and yields the target size on finish.
  RowResizer resizer(w, h, target.width, target.height, PixelType::Rgba8);
  for (std::uint32_t y = 0; y < h; y += band) {
    const std::uint32_t rows = std::min(band, h - y);
    img.row_offset = static_cast<int>(y);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.data(), w, rows))
      return std::unexpected(Error(messages.first_error.empty() ? "TIFF 像素无法解码" : messages.first_error)
                                 .context("无法读取系统图像像素"));
    auto* bytes = reinterpret_cast<std::uint8_t*>(raster.data());
    // Each band is unpremultiplied before resizing, so colours are averaged as straight values.
    if (alpha) unpremultiply(bytes, std::size_t{w} * rows);
    for (std::uint32_t r = 0; r < rows; ++r) resizer.push_row(bytes + std::size_t{r} * w * 4);
  }
  return std::move(resizer).finish();
}

}  // namespace kavix::platform
