// OpenEXR through the OpenEXR library: the data window as 32-bit float
// RGB(A) in linear light. Everything the library throws becomes an error.
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <exception>
#include <mutex>

#include "media/raster/decoder.hpp"

namespace kavix::media {

namespace {

class ExrDecoder final : public ImageDecoder {
 public:
  ExrDecoder(std::filesystem::path path, ImageHeader header) : path_(std::move(path)) { header_ = header; }

  Result<DecodedImage> decode() override {
    try {
      // The library's half-float buffer comes on top of our float pixels.
      const std::uint64_t halves = std::uint64_t{header_.size.width} * header_.size.height * 8;
      if (halves > limit_) return fail("图像解码所需内存超过预览上限");
      // The second argument is the library's thread count, here one.
      Imf::RgbaInputFile file(path_.c_str(), 1);
      const Imath::Box2i dw = file.dataWindow();
      const long w = static_cast<long>(dw.max.x) - dw.min.x + 1;
      const long h = static_cast<long>(dw.max.y) - dw.min.y + 1;
      // The file is opened again, so a data window that no longer matches the header's size is
      // refused rather than overrunning the buffers.
      if (w != static_cast<long>(header_.size.width) || h != static_cast<long>(header_.size.height))
        return fail("OpenEXR 数据窗口已改变");
      Imf::Array2D<Imf::Rgba> pixels(h, w);
      // The frame buffer's base is shifted so that data-window pixel (min.x, min.y) lands on
      // pixels[0][0]; with min (10, 5) and w = 100, the base sits 510 elements before it.
      file.setFrameBuffer(&pixels[0][0] - dw.min.x - static_cast<long>(dw.min.y) * w, 1, static_cast<std::size_t>(w));
      file.readPixels(dw.min.y, dw.max.y);
      const bool alpha = header_.type == PixelType::Rgba32F;
      const unsigned ch = alpha ? 4 : 3;
      DecodedImage out = DecodedImage::blank(header_.size.width, header_.size.height, header_.type);
      auto* f = reinterpret_cast<float*>(out.pixels.data());
      for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
          const Imf::Rgba& p = pixels[y][x];
          float v[4] = {float(p.r), float(p.g), float(p.b), float(p.a)};
          // Half values are widened to float and only the first ch of R, G, B, A are copied, so
          // alpha is dropped for Rgb32F.
          std::memcpy(f + (static_cast<std::size_t>(y) * w + x) * ch, v, ch * sizeof(float));
        }
      return out;
    } catch (const std::exception& e) {
      return fail(std::string("OpenEXR 数据无法解码：") + e.what());
    } catch (...) {
      return fail("OpenEXR 数据无法解码");
    }
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

DecoderResult create_exr_decoder(const std::filesystem::path& path, std::uint64_t) {
  static std::once_flag limits;
  // The library's size limits are global, so they are set once per process, before any header is
  // read.
  std::call_once(limits, [] {
    // Headers claiming larger pictures are refused before anything is allocated.
    Imf::Header::setMaxImageSize(static_cast<int>(platform::kMaxImageSide), static_cast<int>(platform::kMaxImageSide));
    Imf::Header::setMaxTileSize(8192, 8192);
  });
  try {
    Imf::RgbaInputFile file(path.c_str(), 1);
    const Imath::Box2i dw = file.dataWindow();
    const long w = static_cast<long>(dw.max.x) - dw.min.x + 1;
    const long h = static_cast<long>(dw.max.y) - dw.min.y + 1;
    // A window whose max lies below its min gives a width or height of zero or less and is
    // rejected.
    if (w <= 0 || h <= 0 || w > UINT32_MAX || h > UINT32_MAX)
      return decoder_failure(DecoderFailure::Damaged, Error("无效的 OpenEXR 数据窗口"));
    // Alpha is reported only when the file has an A channel.
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    return std::make_unique<ExrDecoder>(
        path, ImageHeader{{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)},
                          alpha ? PixelType::Rgba32F : PixelType::Rgb32F});
  } catch (const std::exception& e) {
    return decoder_failure(DecoderFailure::Damaged, Error(std::string("OpenEXR 文件头无效：") + e.what()));
  } catch (...) {
    return decoder_failure(DecoderFailure::Damaged, Error("OpenEXR 文件头无效"));
  }
}

}  // namespace kavix::media
