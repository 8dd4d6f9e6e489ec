#pragma once

// libjpeg-turbo: header reads, decoding at M/8 of the stored size (the DCT
// skips what it does not need) and encoding.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

Result<ImageSize> jpeg_read_size(const std::filesystem::path& path);

// The size a decode at scale_num/8 gives (each side rounded up).
ImageSize jpeg_scaled_size(ImageSize stored, unsigned scale_num);

// Each scan of a multi-scan file costs a pass over the blocks of its
// components. The blocks all scans may decode together, in passes over the
// whole picture: a file of this many scans or fewer never reaches it.
inline constexpr std::uint64_t kMaxJpegScanPasses = 20;

inline constexpr std::string_view kJpegScanWorkExceeded = "JPEG 扫描的解码量超过上限";
inline constexpr std::string_view kJpegTimedOut = "JPEG 解码超过时间上限";

// Whether the decoder refused the picture as too costly (its scans' work or
// the deadline): decoding it again at another scale costs as much.
bool is_jpeg_cost_refusal(const Error& error);

// Decodes at scale_num/8 (1..8) into 8-bit RGB, or 8-bit grey when the file
// is grey and keep_gray is set. The codec's own allocations are capped at
// memory_limit minus the output pixels; past the scan work bound or the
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
