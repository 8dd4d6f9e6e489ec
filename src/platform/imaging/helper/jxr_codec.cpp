// JPEG XR through jxrlib, over bytes in memory (the file's name and
// extension play no part).
#include "platform/imaging/helper/jxr_codec.hpp"
#include "base/try.hpp"

#include <string>

// jxrlib's headers define min and max as macros; include them last.
#include <JXRGlue.h>
#undef min
#undef max

namespace kavix::platform {

namespace {

// Owns the three jxrlib objects for one call. The destructor releases them in reverse order of
// creation, so an early return in open or jxr_codec_decode frees whatever was made.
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

// Creates the factory, a memory stream over `bytes` and the decoder, then reads the size. The
// stream points into `bytes`, so `bytes` must outlive `j`.
Result<ImageSize> open(Jxr& j, std::span<const std::uint8_t> bytes) {
  if (Failed(PKCreateCodecFactory(&j.factory, WMP_SDK_VERSION))) return fail("JPEG XR 解码器无法初始化");
  WMPStream* stream = nullptr;
  // jxrlib reads through the stream only; it never writes to it.
  if (Failed(CreateWS_Memory(&stream, const_cast<std::uint8_t*>(bytes.data()), bytes.size())))
    return fail("JPEG XR 解码器无法初始化");
  if (Failed(PKImageDecode_Create_WMP(&j.decoder)) || !j.decoder) {
    stream->Close(&stream);
    return fail("JPEG XR 解码器无法初始化");
  }
  // The decoder is made owner of the stream, so releasing the decoder closes a stream it has
  // taken.
  j.decoder->fStreamOwner = !0;
  if (Failed(j.decoder->Initialize(j.decoder, stream))) {
    // The stream is closed here only when the decoder did not keep it, so it is closed once either
    // way.
    if (!j.decoder->pStream) stream->Close(&stream);
    return std::unexpected(Error("JPEG XR 数据无法识别").context("Windows 无法识别图像"));
  }
  I32 w = 0, h = 0;
  // Sizes of zero or below are refused before the cast to unsigned.
  if (Failed(j.decoder->GetSize(j.decoder, &w, &h)) || w <= 0 || h <= 0) return fail("无效的 JPEG XR 图像尺寸");
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace

Result<ImageSize> jxr_codec_size(std::span<const std::uint8_t> bytes) {
  Jxr j;
  return open(j, bytes);
}

Result<DecodedImage> jxr_codec_decode(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit) {
  Jxr j;
  auto size = KAVIX_TRY(open(j, bytes));
  KAVIX_TRY(check_image_dimensions(size.width, size.height));
  const auto w = static_cast<I32>(size.width), h = static_cast<I32>(size.height);
  // Planar alpha is decoded only when asked for.
  j.decoder->WMP.wmiSCP.uAlphaMode = 2;
  if (Failed(j.factory->CreateFormatConverter(&j.converter))) return fail("无法创建系统图像像素转换器");
  PixelType type = PixelType::Rgba8;
  // RGBA is tried first and RGB is the fallback; `type` records which format the converter
  // accepted.
  if (Failed(j.converter->Initialize(j.converter, j.decoder, nullptr, GUID_PKPixelFormat32bppRGBA))) {
    type = PixelType::Rgb8;
    if (Failed(j.converter->Initialize(j.converter, j.decoder, nullptr, GUID_PKPixelFormat24bppRGB)))
      return fail("当前系统图像像素格式无法转换");
  }
  const std::uint64_t bytes_needed = pixel_bytes(size.width, size.height, type);
  // Twice the pixel bytes must fit the budget: a 4000×3000 RGBA picture is 48,000,000 bytes and
  // needs a limit of at least 96,000,000.
  if (2 * bytes_needed > memory_limit) return fail("图像解码所需内存超过预览上限");
  DecodedImage out = DecodedImage::blank(size.width, size.height, type);
  const PKRect rect = {0, 0, w, h};
  // The converter writes the whole rectangle into the zeroed buffer, with its packed row size as
  // the stride.
  if (Failed(j.converter->Copy(j.converter, &rect, out.pixels.data(), static_cast<U32>(out.row_bytes()))))
    return fail("无法读取系统图像像素");
  return out;
}

}  // namespace kavix::platform
