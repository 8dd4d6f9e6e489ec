// HEIC/HEIF through libheif, over bytes in memory. The decoded size comes from
// the grid and the coded streams, not from the size the file states, and
// libheif allocates for it unchecked: so it runs here, under the helper's
// memory limit, never in the program.
#include "platform/imaging/helper/heif_codec.hpp"

#include <cstring>

#include "base/try.hpp"
#include "platform/imaging/heif_file.hpp"

namespace kavix::platform {

Result<DecodedImage> heif_codec_decode(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit) {
  HeifFile h;
  if (!h.ctx) return fail("libheif 无法初始化");
  const ImageSize stated = KAVIX_TRY(heif_open_primary(
      h, heif_context_read_from_memory_without_copy(h.ctx, bytes.data(), bytes.size(), nullptr)));
  // The codec's planes plus our copy.
  if (2 * pixel_bytes(stated.width, stated.height, PixelType::Rgba8) > memory_limit)
    return fail("图像解码所需内存超过预览上限");
  const heif_error e =
      heif_decode_image(h.handle, &h.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(heif_failure(e).context("无法读取系统图像像素"));
  int stride = 0;
  const std::uint8_t* data = heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
  const int iw = heif_image_get_width(h.image, heif_channel_interleaved);
  const int ih = heif_image_get_height(h.image, heif_channel_interleaved);
  if (!data || iw <= 0 || ih <= 0 || stride < iw * 4) return fail("无法读取系统图像像素");
  KAVIX_TRY(check_image_dimensions(static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih)));
  if (pixel_bytes(iw, ih, PixelType::Rgba8) > memory_limit) return fail("图像解码所需内存超过预览上限");
  DecodedImage out =
      DecodedImage::blank(static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih), PixelType::Rgba8);
  for (int y = 0; y < ih; ++y)
    std::memcpy(out.pixels.data() + std::size_t(y) * iw * 4, data + std::size_t(y) * stride,
                std::size_t(iw) * 4);
  return out;
}

}  // namespace kavix::platform
