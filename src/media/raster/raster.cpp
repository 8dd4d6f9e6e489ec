#include "media/raster/raster.hpp"

namespace kavix::media {

namespace {
constexpr std::string_view kNotBuilt = "图像解码尚未就绪";
}

Result<std::optional<DecodedImage>> decode_scaled_image(const std::filesystem::path&, std::uint32_t, CompositeScale,
                                                        const DecodeLimits&) {
  return fail(std::string(kNotBuilt));
}
Result<EncodedImage> convert_raster_image(const std::filesystem::path&, const DecodeLimits&) {
  return fail(std::string(kNotBuilt));
}
Result<ImageSize> read_image_dimensions(const std::filesystem::path&) { return fail(std::string(kNotBuilt)); }
Result<EncodedImage> encode_png_image(const DecodedImage&) { return fail(std::string(kNotBuilt)); }
Result<EncodedImage> encode_preview_jpeg(const DecodedImage&) { return fail(std::string(kNotBuilt)); }
Result<DecodedImage> wic_decode_tiff(const std::filesystem::path&, const DecodeLimits&) {
  return fail(std::string(kNotBuilt));
}
DecodedImage float_image_to_srgb8(DecodedImage image) { return image; }
void linear_rgb32f_to_srgb8(const float*, std::uint8_t*, std::size_t) {}
void linear_rgba32f_to_srgba8(const float*, std::uint8_t*, std::size_t) {}
std::optional<std::string_view> system_codec_hint(std::string_view) { return std::nullopt; }
std::optional<Orientation> read_jpeg_orientation(const std::filesystem::path&) { return std::nullopt; }

}  // namespace kavix::media
