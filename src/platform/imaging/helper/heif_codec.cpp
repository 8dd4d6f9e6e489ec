// HEIC/HEIF through libheif, over bytes in memory. The decoded size comes from
// the grid and the coded streams, not from the size the file states, and
// libheif allocates for it unchecked: so it runs here, under the helper's
// memory limit, never in the program.
#include "platform/imaging/helper/heif_codec.hpp"

#include <algorithm>
#include <exception>
#include <new>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "platform/imaging/helper/hevc_decoder.hpp"

namespace kavix::platform {

namespace {

Result<HeifPicture> decode(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit,
                           std::uint32_t side) {
  if (!use_hevc_decoder_on_the_calling_thread()) return fail("HEVC 解码器无法启用");
  auto h = std::make_unique<HeifFile>();
  if (!h->ctx) return fail("libheif 无法初始化");
  // Grid tiles one after another on this thread: nothing here waits for a
  // thread that the memory limit kept from starting, and one tile's decoder
  // at a time counts against the budget.
  heif_context_set_max_decoding_threads(h->ctx, 0);
  const ImageSize stated = KAVIX_TRY(heif_open_primary(
      *h, heif_context_read_from_memory_without_copy(h->ctx, bytes.data(), bytes.size(), nullptr)));
  // libheif holds the whole picture as RGBA, whatever size is asked for.
  if (pixel_bytes(stated.width, stated.height, PixelType::Rgba8) > memory_limit)
    return fail("图像解码所需内存超过预览上限");
  const heif_error e =
      heif_decode_image(h->handle, &h->image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(heif_failure(e).context("无法读取系统图像像素"));
  int stride = 0;
  const std::uint8_t* data = heif_image_get_plane_readonly(h->image, heif_channel_interleaved, &stride);
  const int iw = heif_image_get_width(h->image, heif_channel_interleaved);
  const int ih = heif_image_get_height(h->image, heif_channel_interleaved);
  if (!data || iw <= 0 || ih <= 0 || stride < iw * 4) return fail("无法读取系统图像像素");
  const ImageSize decoded{static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih)};
  KAVIX_TRY(check_image_dimensions(decoded.width, decoded.height));
  if (pixel_bytes(decoded.width, decoded.height, PixelType::Rgba8) > memory_limit)
    return fail("图像解码所需内存超过预览上限");

  HeifPicture out;
  if (side == 0 || std::max(decoded.width, decoded.height) <= side) {
    out.data = data;
    out.stride = static_cast<std::size_t>(stride);
    out.size = decoded;
    out.file = std::move(h);
    return out;
  }
  const ImageSize target = fit_into_square_integer(decoded.width, decoded.height, side);
  RowResizer resizer(decoded.width, decoded.height, target.width, target.height, PixelType::Rgba8);
  for (std::uint32_t y = 0; y < decoded.height; ++y) resizer.push_row(data + std::size_t{y} * stride);
  h.reset();  // libheif's full-size buffer goes before the answer is written
  out.shrunk = std::move(resizer).finish();
  out.data = out.shrunk.pixels.data();
  out.stride = out.shrunk.row_bytes();
  out.size = target;
  return out;
}

}  // namespace

Result<HeifPicture> heif_codec_decode(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit,
                                      std::uint32_t side) {
  // An allocation refused inside libheif throws: a failed decode, not a crash.
  try {
    return decode(bytes, memory_limit, side);
  } catch (const std::bad_alloc&) {
    return fail(std::string(fixed_message::kImageOverMemoryLimit));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("无法读取系统图像像素"));
  }
}

}  // namespace kavix::platform
