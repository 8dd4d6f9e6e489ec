#pragma once

// libjpeg-turbo: header reads, decoding at M/8 of the stored size (the DCT
// skips what it does not need) and encoding.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

Result<ImageSize> jpeg_read_size(const std::filesystem::path& path);

// The size a decode at scale_num/8 gives (each side rounded up).
ImageSize jpeg_scaled_size(ImageSize stored, unsigned scale_num);

// A progressive file with more scans than this fails: each scan costs a
// pass over the whole picture.
inline constexpr int kMaxJpegScans = 500;

// Decodes at scale_num/8 (1..8) into 8-bit RGB, or 8-bit grey when the file
// is grey and keep_gray is set. The codec's own allocations are capped at
// memory_limit minus the output pixels; past kMaxJpegScans scans or the
// deadline the decode fails.
Result<DecodedImage> jpeg_decode_file(const std::filesystem::path& path, unsigned scale_num,
                                      std::uint64_t memory_limit, bool keep_gray,
                                      Deadline deadline = decode_deadline());
Result<DecodedImage> jpeg_decode_memory(std::span<const std::uint8_t> bytes, unsigned scale_num,
                                        std::uint64_t memory_limit, bool keep_gray,
                                        Deadline deadline = decode_deadline());

// Baseline JPEG of an 8-bit RGB or grey picture.
Result<std::string> jpeg_encode(const DecodedImage& image, int quality);

}  // namespace kavix::platform
