#pragma once

// One HEIF file opened through libheif, shared by the size read in the
// program and the decode in the imaging helper.

#include <libheif/heif.h>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

struct HeifFile {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  HeifFile() {
    if (ctx) heif_context_set_maximum_image_size_limit(ctx, static_cast<int>(kMaxImageSide));
  }
  HeifFile(const HeifFile&) = delete;
  HeifFile& operator=(const HeifFile&) = delete;
  ~HeifFile() {
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
  }
};

inline Error heif_failure(const heif_error& e) { return Error(e.message ? e.message : "libheif 错误"); }

// After libheif has read the file (`read` is what that call answered): the
// primary image's handle and the size the file states for it.
inline Result<ImageSize> heif_open_primary(HeifFile& h, const heif_error& read) {
  if (read.code != heif_error_Ok) return std::unexpected(heif_failure(read).context("Windows 无法识别图像"));
  const heif_error e = heif_context_get_primary_image_handle(h.ctx, &h.handle);
  if (e.code != heif_error_Ok) return std::unexpected(heif_failure(e).context("无法读取图像首帧"));
  const int w = heif_image_handle_get_width(h.handle);
  const int hh = heif_image_handle_get_height(h.handle);
  if (w <= 0 || hh <= 0) return fail("无效的 HEIF 图像尺寸");
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hh)};
}

}  // namespace kavix::platform
