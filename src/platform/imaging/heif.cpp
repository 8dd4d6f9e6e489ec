// HEIC/HEIF through libheif: the primary image, with its rotation and mirror
// properties applied by the codec, as 8-bit RGBA.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/try.hpp"
#include "platform/imaging/codecs.hpp"

namespace kavix::platform {

namespace {

struct Heif {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  ~Heif() {
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
  }
};

Error heif_failure(const heif_error& e) { return Error(e.message ? e.message : "libheif 错误"); }

Result<void> open(Heif& h, const std::filesystem::path& path) {
  if (!h.ctx) return fail("libheif 无法初始化");
  heif_context_set_maximum_image_size_limit(h.ctx, static_cast<int>(kMaxImageSide));
  heif_error e = heif_context_read_from_file(h.ctx, path.c_str(), nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(heif_failure(e).context("Windows 无法识别图像"));
  e = heif_context_get_primary_image_handle(h.ctx, &h.handle);
  if (e.code != heif_error_Ok) return std::unexpected(heif_failure(e).context("无法读取图像首帧"));
  return {};
}

}  // namespace

Result<ImageSize> heif_read_size(const std::filesystem::path& path) {
  Heif h;
  KAVIX_TRY(open(h, path));
  const int w = heif_image_handle_get_width(h.handle);
  const int hh = heif_image_handle_get_height(h.handle);
  if (w <= 0 || hh <= 0) return fail("无效的 HEIF 图像尺寸");
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hh)};
}

Result<DecodedImage> heif_decode(const std::filesystem::path& path, const DecodeLimits& limits) {
  Heif h;
  KAVIX_TRY(open(h, path));
  const int w = heif_image_handle_get_width(h.handle);
  const int hh = heif_image_handle_get_height(h.handle);
  if (w <= 0 || hh <= 0) return fail("无效的 HEIF 图像尺寸");
  // The codec's planes plus our copy.
  if (2 * pixel_bytes(w, hh, PixelType::Rgba8) > limits.memory) return fail("图像解码所需内存超过预览上限");
  heif_error e = heif_decode_image(h.handle, &h.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(heif_failure(e).context("无法读取系统图像像素"));
  int stride = 0;
  const std::uint8_t* data = heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
  const int iw = heif_image_get_width(h.image, heif_channel_interleaved);
  const int ih = heif_image_get_height(h.image, heif_channel_interleaved);
  if (!data || iw <= 0 || ih <= 0 || stride < iw * 4) return fail("无法读取系统图像像素");
  DecodedImage out = DecodedImage::blank(static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih), PixelType::Rgba8);
  for (int y = 0; y < ih; ++y)
    std::memcpy(out.pixels.data() + std::size_t(y) * iw * 4, data + std::size_t(y) * stride, std::size_t(iw) * 4);
  return out;
}

}  // namespace kavix::platform
