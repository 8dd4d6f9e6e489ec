#pragma once

// Bounds-checked reads over untrusted bytes, shared by our own decoders.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/error.hpp"
#include "media/raster/decoder.hpp"

namespace kavix::media::own {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// True when [at, at + n) lies inside the bytes, without overflow.
inline bool has(std::span<const std::uint8_t> b, std::uint64_t at, std::uint64_t n) {
  return at <= b.size() && n <= b.size() - at;
}

inline std::unexpected<Error> truncated(std::string_view what) { return fail(std::string(what) + " 数据不完整"); }

// Zero-filled pixels, refused when they would not fit the memory limit.
inline Result<DecodedImage> allocate(std::uint32_t width, std::uint32_t height, PixelType type,
                                     std::uint64_t memory_limit) {
  if (width == 0 || height == 0) return fail("无效的图像尺寸 " + std::to_string(width) + "×" + std::to_string(height));
  if (platform::pixel_bytes(width, height, type) > memory_limit) return fail("图像解码所需内存超过预览上限");
  return DecodedImage::blank(width, height, type);
}

}  // namespace kavix::media::own
