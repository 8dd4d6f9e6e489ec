// PNG through libpng: header first, then rows; non-interlaced files are
// shrunk row by row, so a thumbnail never holds the whole picture.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "base/file_error.hpp"
#include "media/raster/decoder.hpp"
#include "platform/imaging/image_file.hpp"

namespace kavix::media {

namespace {

// Holds libpng's last error text; the default stands when a failure comes without one.
struct PngErrors {
  char message[256] = "PNG 数据损坏";
};

// Copies the message, cut to 255 bytes, then jumps to the setjmp of whichever read method is
// running; it never returns.
void on_png_error(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", message);
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// Owns the open file and libpng's read and info structs. open reads the header and installs the
// transforms; then decode reads the whole image, or decode_to streams rows through a resizer. Each
// method calling into libpng sets its own setjmp, since the error handler may only jump into a
// frame that is still active.
class PngDecoder final : public ImageDecoder {
 public:
  // png_destroy_read_struct frees info_ as well.
  ~PngDecoder() override {
    if (png_) png_destroy_read_struct(&png_, &info_, nullptr);
    if (file_) std::fclose(file_);
  }

  static DecoderResult open(const std::filesystem::path& path, std::uint64_t memory_limit) {
    // An early return drops the unique_ptr, and the destructor releases whatever was set up so
    // far.
    auto dec = std::unique_ptr<PngDecoder>(new PngDecoder);
    auto file = platform::open_image_stream(path);
    if (!file) return decoder_failure(DecoderFailure::Damaged, std::move(file).error());
    dec->file_ = file->release();
    // errors_ becomes libpng's error pointer, which on_png_error fetches.
    dec->png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &dec->errors_, on_png_error, on_png_warning);
    if (!dec->png_) return decoder_failure(DecoderFailure::Damaged, Error("libpng 无法初始化"));
    dec->info_ = png_create_info_struct(dec->png_);
    if (!dec->info_) return decoder_failure(DecoderFailure::Damaged, Error("libpng 无法初始化"));
    if (!dec->read_header(memory_limit)) return decoder_failure(DecoderFailure::Damaged, Error(dec->errors_.message));
    return dec;
  }

  Result<void> set_allocation_limit(std::uint64_t bytes) override {
    limit_ = bytes;
    png_set_chunk_malloc_max(png_, static_cast<png_alloc_size_t>(std::max<std::uint64_t>(bytes, 1)));
    return {};
  }

  Result<DecodedImage> decode() override {
    DecodedImage image = DecodedImage::blank(header_.size.width, header_.size.height, header_.type);
    std::vector<png_bytep> rows(header_.size.height);
    // libpng writes each row straight into the output; with interlace handling set, png_read_image
    // runs every pass over these rows.
    for (std::uint32_t y = 0; y < header_.size.height; ++y) rows[y] = image.pixels.data() + y * image.row_bytes();
    if (!read_all(rows.data())) return fail(errors_.message);
    return image;
  }

  Result<DecodedImage> decode_to(ImageSize target) override {
    // Interlaced rows are complete only after the last pass, so they cannot be streamed and the
    // base implementation is used.
    if (interlaced_) return ImageDecoder::decode_to(target);
    platform::RowResizer resizer(header_.size.width, header_.size.height, target.width, target.height, header_.type);
    std::vector<std::uint8_t> row(std::size_t{header_.size.width} * platform::bytes_per_pixel(header_.type));
    if (!read_rows(row.data(), resizer)) return fail(errors_.message);
    return std::move(resizer).finish();
  }

 private:
  PngDecoder() = default;

  bool read_header(std::uint64_t memory_limit) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_);
    png_set_chunk_malloc_max(png_, static_cast<png_alloc_size_t>(memory_limit));
    png_read_info(png_, info_);
    const int color = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    // Palettes expand to RGB, 1-, 2- and 4-bit gray to 8 bits, and tRNS to a full alpha channel.
    // 16-bit samples are swapped to least significant byte first.
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
    if (depth == 16) png_set_swap(png_);
    interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    if (interlaced_) png_set_interlace_handling(png_);
    // After this, channel count and depth describe the transformed rows: a palette image with tRNS
    // reports 4 channels of 8 bits and becomes Rgba8.
    png_read_update_info(png_, info_);
    const int channels = png_get_channels(png_, info_);
    const bool wide = png_get_bit_depth(png_, info_) == 16;
    static constexpr PixelType kNarrow[] = {PixelType::Gray8, PixelType::GrayAlpha8, PixelType::Rgb8, PixelType::Rgba8};
    static constexpr PixelType kWide[] = {PixelType::Gray16, PixelType::GrayAlpha16, PixelType::Rgb16,
                                          PixelType::Rgba16};
    // png_error lands in the setjmp above through on_png_error, so read_header returns false with
    // this message.
    if (channels < 1 || channels > 4) png_error(png_, "不支持的 PNG 通道数");
    header_.type = wide ? kWide[channels - 1] : kNarrow[channels - 1];
    header_.size = {png_get_image_width(png_, info_), png_get_image_height(png_, info_)};
    return true;
  }

  bool read_all(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    return true;
  }

  bool read_rows(png_bytep row, platform::RowResizer& resizer) {
    if (setjmp(png_jmpbuf(png_))) return false;
    for (std::uint32_t y = 0; y < header_.size.height; ++y) {
      png_read_row(png_, row, nullptr);
      resizer.push_row(row);
    }
    return true;
  }

  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngErrors errors_;
  bool interlaced_ = false;
};

}  // namespace

DecoderResult create_png_decoder(const std::filesystem::path& path, std::uint64_t memory_limit) {
  return PngDecoder::open(path, memory_limit);
}

}  // namespace kavix::media
