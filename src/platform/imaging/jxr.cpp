// JPEG XR through jxrlib: the first frame, converted by the library to 8-bit
// RGBA (or RGB when the source has no alpha channel).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/imaging/codecs.hpp"

// jxrlib's headers define min and max as macros; include them last.
#include <JXRGlue.h>
#undef min
#undef max

namespace kavix::platform {

namespace {

struct Jxr {
  PKCodecFactory* factory = nullptr;
  PKImageDecode* decoder = nullptr;
  PKFormatConverter* converter = nullptr;
  ~Jxr() {
    if (converter) converter->Release(&converter);
    if (decoder) decoder->Release(&decoder);
    if (factory) factory->Release(&factory);
  }
};

Result<void> open(Jxr& j, const std::filesystem::path& path) {
  if (Failed(PKCreateCodecFactory(&j.factory, WMP_SDK_VERSION))) return fail("JPEG XR 解码器无法初始化");
  if (Failed(j.factory->CreateDecoderFromFile(path.c_str(), &j.decoder)) || !j.decoder)
    return std::unexpected(Error("JPEG XR 数据无法识别").context("Windows 无法识别图像"));
  return {};
}

}  // namespace

Result<ImageSize> jxr_read_size(const std::filesystem::path& path) {
  Jxr j;
  if (auto ok = open(j, path); !ok) return std::unexpected(ok.error());
  I32 w = 0, h = 0;
  if (Failed(j.decoder->GetSize(j.decoder, &w, &h)) || w <= 0 || h <= 0) return fail("无效的 JPEG XR 图像尺寸");
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<DecodedImage> jxr_decode(const std::filesystem::path& path, const DecodeLimits& limits) {
  Jxr j;
  if (auto ok = open(j, path); !ok) return std::unexpected(ok.error());
  I32 w = 0, h = 0;
  if (Failed(j.decoder->GetSize(j.decoder, &w, &h)) || w <= 0 || h <= 0) return fail("无效的 JPEG XR 图像尺寸");
  // Planar alpha is decoded only when asked for.
  j.decoder->WMP.wmiSCP.uAlphaMode = 2;
  if (Failed(j.factory->CreateFormatConverter(&j.converter))) return fail(std::string("无法创建系统图像像素转换器"));
  PixelType type = PixelType::Rgba8;
  if (Failed(j.converter->Initialize(j.converter, j.decoder, nullptr, GUID_PKPixelFormat32bppRGBA))) {
    type = PixelType::Rgb8;
    if (Failed(j.converter->Initialize(j.converter, j.decoder, nullptr, GUID_PKPixelFormat24bppRGB)))
      return fail("当前系统图像像素格式无法转换");
  }
  const std::uint64_t bytes = pixel_bytes(w, h, type);
  if (2 * bytes > limits.memory) return fail("图像解码所需内存超过预览上限");
  DecodedImage out = DecodedImage::blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), type);
  const PKRect rect = {0, 0, w, h};
  if (Failed(j.converter->Copy(j.converter, &rect, out.pixels.data(), static_cast<U32>(out.row_bytes()))))
    return fail("无法读取系统图像像素");
  return out;
}

}  // namespace kavix::platform
