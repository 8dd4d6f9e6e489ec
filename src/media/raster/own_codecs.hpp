#pragma once

// Our own readers for the small formats: BMP, ICO, TGA, DDS, Radiance HDR,
// PNM and farbfeld. Each reads its header without touching pixels, then
// decodes within a memory limit that the output pixels count against. They
// take untrusted bytes and never read outside them.

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "media/raster/decoder.hpp"

namespace kavix::media {

Result<ImageHeader> read_bmp_header(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

Result<ImageHeader> read_ico_header(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_ico(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

Result<ImageHeader> read_tga_header(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_tga(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

Result<ImageHeader> read_dds_header(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_dds(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

Result<ImageHeader> read_hdr_header(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_hdr(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

Result<ImageHeader> read_pnm_header(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_pnm(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

Result<ImageHeader> read_farbfeld_header(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_farbfeld(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

}  // namespace kavix::media
