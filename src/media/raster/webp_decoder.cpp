// WebP through libwebp: still pictures are scaled inside the decoder;
// animations give their first frame.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "base/try.hpp"
#include "media/raster/decoder.hpp"

namespace kavix::media {

namespace {

// Keeps the whole file and the features WebPGetFeatures found, and decodes on request. Still
// pictures go straight into the output buffer at the wanted size; animations go through the
// animation decoder and give their first frame.
class WebpDecoder final : public ImageDecoder {
 public:
  WebpDecoder(std::vector<std::uint8_t> bytes, const WebPBitstreamFeatures& f) : bytes_(std::move(bytes)), features_(f) {
    // Animations always report Rgba8, because first_frame asks libwebp for RGBA whatever has_alpha
    // says.
    header_ = {{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)},
               f.has_alpha || f.has_animation ? PixelType::Rgba8 : PixelType::Rgb8};
  }

  Result<DecodedImage> decode() override { return decode_at(header_.size); }
  Result<DecodedImage> decode_to(ImageSize target) override {
    // Animations do not use libwebp's scaling and go to the base class's decode_to instead.
    if (features_.has_animation) return ImageDecoder::decode_to(target);
    return decode_at(target);
  }

 private:
  Result<DecodedImage> decode_at(ImageSize size) {
    if (features_.has_animation) return first_frame();
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail("libwebp 版本不符");
    DecodedImage out = DecodedImage::blank(size.width, size.height, header_.type);
    // Scaling is turned on only when the target differs from the picture's own size.
    if (size.width != header_.size.width || size.height != header_.size.height) {
      config.options.use_scaling = 1;
      config.options.scaled_width = static_cast<int>(size.width);
      config.options.scaled_height = static_cast<int>(size.height);
    }
    // The colour mode matches header_.type, so each row libwebp writes has exactly the channels
    // out was made with.
    config.output.colorspace = header_.type == PixelType::Rgba8 ? MODE_RGBA : MODE_RGB;
    // libwebp writes into out's own buffer, using out.row_bytes() as the stride and the buffer's
    // size as the limit.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(out.row_bytes());
    config.output.u.RGBA.size = out.pixels.size();
    const VP8StatusCode status = WebPDecode(bytes_.data(), bytes_.size(), &config);
    // This is called before the status check, so the output state is released on success and on
    // failure alike.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return fail("WebP 数据无法解码（状态 " + std::to_string(status) + "）");
    return out;
  }

  Result<DecodedImage> first_frame() {
    // The animation decoder keeps a canvas and a frame: two pictures.
    if (2 * total_bytes() > limit_ + total_bytes()) return fail("图像解码所需内存超过预览上限");
    WebPData data{bytes_.data(), bytes_.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return fail("libwebp 版本不符");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    if (!dec) return fail("WebP 动画无法解码");
    // The decoder owns the frame memory and is deleted on every return, so the frame must be
    // copied out before returning.
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> guard(dec, WebPAnimDecoderDelete);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec, &frame, &timestamp) || !frame) return fail("WebP 动画没有图像帧");
    DecodedImage out = DecodedImage::blank(header_.size.width, header_.size.height, PixelType::Rgba8);
    // The frame is a whole RGBA canvas of the header's size, the same layout as out, so one copy
    // moves all of it.
    std::memcpy(out.pixels.data(), frame, out.pixels.size());
    return out;
  }

  std::vector<std::uint8_t> bytes_;
  WebPBitstreamFeatures features_;
};

}  // namespace

DecoderResult create_webp_decoder(const std::filesystem::path& path, std::uint64_t memory_limit) {
  auto bytes = KAVIX_TRY(read_file_within(path, memory_limit));
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  // An unsupported feature and a damaged header are reported as separate kinds of failure.
  if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
    return decoder_failure(DecoderFailure::Unsupported, Error("不支持的 WebP 特性"));
  // Zero and negative sizes are refused here, so the casts to unsigned in the constructor only
  // ever see positive values.
  if (status != VP8_STATUS_OK || features.width <= 0 || features.height <= 0)
    return decoder_failure(DecoderFailure::Damaged, Error("WebP 文件头无效"));
  return std::make_unique<WebpDecoder>(std::move(bytes), features);
}

}  // namespace kavix::media
