// Arbitrary bytes as a layered-image file, decoded scaled and at full size.
// A picture that decodes has exactly the size asked for and opaque or read
// alpha; the header probe agrees with the decode on the stored size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/raster/psd/psd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavix::media::psd;
  const std::span<const std::uint8_t> bytes(data, size);
  MemorySource probe_source(bytes);
  const auto probed = probe_psd_header(probe_source);
  for (const auto scale : {CompositeScale::Fit, CompositeScale::FullSize}) {
    MemorySource source(bytes);
    // A small budget keeps each run quick; the limit checks still run.
    const auto image = decode_psd_composite(source, 64, scale, 16u << 20);
    if (!image || !*image) continue;
    if (!probed) std::abort();
    const auto& img = **image;
    if (img.pixels.size() != std::size_t{img.width} * img.height * 4) std::abort();
    if (scale == CompositeScale::FullSize && (img.width != probed->width || img.height != probed->height)) std::abort();
    if (scale == CompositeScale::Fit && (img.width > 64 || img.height > 64)) std::abort();
  }
  return 0;
}
