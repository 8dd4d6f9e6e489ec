// HEIC/HEIF: the stated size is read here; the pixels are decoded in the
// imaging helper process, whose memory limit bounds what libheif allocates.
#include "base/files.hpp"
#include "base/try.hpp"
#include "platform/imaging/codecs.hpp"
#include "platform/imaging/decode_helper.hpp"
#include "platform/imaging/heif_file.hpp"
#include "platform/imaging/helper_protocol.hpp"

namespace kavix::platform {

Result<ImageSize> heif_read_size(const std::filesystem::path& path) {
  HeifFile h;
  if (!h.ctx) return fail("libheif 无法初始化");
  return heif_open_primary(h, heif_context_read_from_file(h.ctx, path.c_str(), nullptr));
}

Result<DecodedImage> heif_decode(const std::filesystem::path& path, std::uint32_t side,
                                 const DecodeLimits& limits) {
  const ImageSize size = KAVIX_TRY(heif_read_size(path));
  // libheif holds the whole picture as RGBA; only what the helper answers
  // reaches this process.
  if (pixel_bytes(size.width, size.height, PixelType::Rgba8) > limits.memory)
    return fail("图像解码所需内存超过预览上限");
  const UniqueFd file = KAVIX_TRY_WITH(open_regular_file(path),
                                       [](Error e) { return std::move(e).context("Windows 无法识别图像"); });
  return helper_decode(file.get(),
                       {.mode = helper_protocol::kHeifDecode, .memory = limits.memory, .side = side});
}

}  // namespace kavix::platform
