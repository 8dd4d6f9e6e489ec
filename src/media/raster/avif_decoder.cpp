// AVIF through libavif: the primary image as 8- or 16-bit RGB(A).
#include <avif/avif.h>

#include <cstring>

#include "media/raster/decoder.hpp"

namespace kavix::media {

namespace {

// Lets the unique_ptr release the decoder through libavif on every return path, including the
// early failures in create_avif_decoder.
struct AvifCloser {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
using Avif = std::unique_ptr<avifDecoder, AvifCloser>;

class AvifDecoder final : public ImageDecoder {
 public:
  explicit AvifDecoder(Avif dec) : dec_(std::move(dec)) {
    const avifImage* im = dec_->image;
    const bool alpha = dec_->alphaPresent;
    // Any depth above 8 bits, such as 10 or 12, is decoded into 16-bit samples.
    const bool wide = im->depth > 8;
    header_.size = {im->width, im->height};
    header_.type = wide ? (alpha ? PixelType::Rgba16 : PixelType::Rgb16) : (alpha ? PixelType::Rgba8 : PixelType::Rgb8);
  }

  Result<DecodedImage> decode() override {
    // The codec's planes are about as large as our pixels.
    if (total_bytes() > limit_) return fail("图像解码所需内存超过预览上限");
    // Decodes the next frame, which right after parsing is the first one, the primary image.
    avifResult r = avifDecoderNextImage(dec_.get());
    if (r != AVIF_RESULT_OK) return fail(std::string("AVIF 数据无法解码：") + avifResultToString(r));
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, dec_->image);
    const bool alpha = platform::has_alpha(header_.type);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = platform::bytes_per_sample(header_.type) == 2 ? 16 : 8;
    DecodedImage out = DecodedImage::blank(header_.size.width, header_.size.height, header_.type);
    // libavif writes straight into the output buffer, so rowBytes must match that buffer's row
    // stride.
    rgb.pixels = out.pixels.data();
    rgb.rowBytes = static_cast<std::uint32_t>(out.row_bytes());
    r = avifImageYUVToRGB(dec_->image, &rgb);
    if (r != AVIF_RESULT_OK) return fail(std::string("AVIF 颜色转换失败：") + avifResultToString(r));
    return out;
  }

 private:
  Avif dec_;
};

}  // namespace

DecoderResult create_avif_decoder(const std::filesystem::path& path, std::uint64_t memory_limit) {
  Avif dec(avifDecoderCreate());
  if (!dec) return decoder_failure(DecoderFailure::Damaged, Error("libavif 无法初始化"));
  dec->maxThreads = 1;
  // Parsing rejects images whose pixel count exceeds the platform's maximum area.
  dec->imageSizeLimit = static_cast<std::uint32_t>(platform::kMaxImageArea);
  (void)memory_limit;
  avifResult r = avifDecoderSetIOFile(dec.get(), path.c_str());
  if (r == AVIF_RESULT_OK) r = avifDecoderParse(dec.get());
  // A missing codec means this build cannot decode AVIF at all. It is reported as Unsupported,
  // kept apart from the Damaged files below.
  if (r == AVIF_RESULT_NO_CODEC_AVAILABLE)
    return decoder_failure(DecoderFailure::Unsupported, Error(avifResultToString(r)));
  if (r != AVIF_RESULT_OK) return decoder_failure(DecoderFailure::Damaged, Error(std::string("AVIF 文件头无效：") + avifResultToString(r)));
  // The decoder is handed over already parsed, so the constructor can read size, depth and alpha
  // from it.
  return std::make_unique<AvifDecoder>(std::move(dec));
}

}  // namespace kavix::media
