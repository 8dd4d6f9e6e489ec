#include "platform/imaging/imaging.hpp"

namespace kavix::platform {

Result<ImageSize> wic_read_image_size(const std::filesystem::path&) { return fail("Windows 无法识别图像"); }
Result<std::optional<DecodedImage>> wic_decode_scaled(const std::filesystem::path&, std::uint32_t, CompositeScale,
                                                      const DecodeLimits&) {
  return fail("Windows 无法识别图像");
}
Result<std::optional<DecodedImage>> wic_decode_scaled_jpeg(const std::filesystem::path&, std::uint32_t,
                                                           CompositeScale) {
  return fail("Windows 无法识别图像");
}

}  // namespace kavix::platform
