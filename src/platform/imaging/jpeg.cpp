#include "platform/imaging/jpeg.hpp"

#include <jpeglib.h>
#include <setjmp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "platform/imaging/image_file.hpp"

namespace kavix::platform {

namespace {

// libjpeg reports errors through error_exit, which must not return: jump
// back to the caller's setjmp with the formatted message kept.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings are not errors here

// Called by libjpeg per row group while it absorbs or outputs data. Each scan
// of a multi-scan file walks its components' blocks again, and nothing in the
// format limits how often a scan repeats: a few bytes of scan header can cost
// a pass over millions of blocks. So each scan is charged its blocks as it
// starts, against kMaxJpegScanPasses passes over the whole picture (no file
// of that many scans or fewer can reach it), besides the deadline.
struct Progress {
  jpeg_progress_mgr pub;
  Deadline deadline;
  int charged_scan = 0;
  std::uint64_t blocks_decoded = 0;
};

std::uint64_t component_blocks(const jpeg_component_info& c) {
  return std::uint64_t{c.width_in_blocks} * c.height_in_blocks;
}

// Charges a scan that has just started; false when the work is over the bound.
bool charge_scan(j_decompress_ptr d, Progress& progress) {
  if (d->input_scan_number <= progress.charged_scan || d->comps_in_scan <= 0) return true;
  progress.charged_scan = d->input_scan_number;
  std::uint64_t picture = 0;
  for (int c = 0; c < d->num_components; ++c) picture += component_blocks(d->comp_info[c]);
  for (int c = 0; c < d->comps_in_scan && c < MAX_COMPS_IN_SCAN; ++c)
    progress.blocks_decoded += component_blocks(*d->cur_comp_info[c]);
  return progress.blocks_decoded <= kMaxJpegScanPasses * picture;
}

void on_progress(j_common_ptr cinfo) {
  auto* progress = reinterpret_cast<Progress*>(cinfo->progress);
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // No owning object may live here: longjmp skips its destructor.
  if (!charge_scan(d, *progress))
    std::snprintf(err->message, sizeof err->message, "%s", kJpegScanWorkExceeded.data());
  else if (past(progress->deadline))
    std::snprintf(err->message, sizeof err->message, "%s", kJpegTimedOut.data());
  else
    return;
  longjmp(err->jump, 1);
}

enum class Source { File, Memory };

struct Input {
  std::FILE* file = nullptr;
  std::span<const std::uint8_t> bytes;
};

void attach(jpeg_decompress_struct* cinfo, const Input& in) {
  if (in.file)
    jpeg_stdio_src(cinfo, in.file);
  else
    jpeg_mem_src(cinfo, in.bytes.data(), static_cast<unsigned long>(in.bytes.size()));
}

Result<ImageSize> read_size(const Input& in) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(err.message);
  }
  jpeg_create_decompress(&cinfo);
  attach(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  const ImageSize size{cinfo.image_width, cinfo.image_height};
  jpeg_destroy_decompress(&cinfo);
  return size;
}

// Adobe writes CMYK inverted; this is what photo tools produce in practice.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool inverted) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned c = in[4 * i], m = in[4 * i + 1], y = in[4 * i + 2], k = in[4 * i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[3 * i] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[3 * i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[3 * i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// What a decode allocates. It lives in the caller, outside the frame that
// calls setjmp: after a longjmp, locals changed since the setjmp may hold
// stale values, and a vector in them would leak.
struct DecodeBuffers {
  DecodedImage image;
  std::vector<std::uint8_t> cmyk_row;
};

// Fills out.image; on failure the error text, with out left for the caller to free.
std::optional<std::string> decode_into(const Input& in, unsigned scale_num, std::uint64_t memory_limit,
                                       bool keep_gray, Deadline deadline, DecodeBuffers& out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  Progress progress{};
  progress.pub.progress_monitor = on_progress;
  progress.deadline = deadline;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::string(err.message);
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress.pub;
  attach(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE && keep_gray;
  cinfo.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = scale_num < 1 ? 1 : scale_num > 8 ? 8 : scale_num;
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);
  const std::uint32_t w = cinfo.output_width;
  const std::uint32_t h = cinfo.output_height;
  const PixelType type = gray ? PixelType::Gray8 : PixelType::Rgb8;
  const std::uint64_t out_bytes = pixel_bytes(w, h, type) + (cmyk ? std::uint64_t{w} * 4 : 0);
  if (w == 0 || h == 0 || out_bytes > memory_limit) {
    jpeg_destroy_decompress(&cinfo);
    return std::string("图像解码所需内存超过预览上限");
  }
  cinfo.mem->max_memory_to_use = static_cast<long>(memory_limit - out_bytes);
  out.image = DecodedImage::blank(w, h, type);
  if (cmyk) out.cmyk_row.resize(std::size_t{w} * 4);
  jpeg_start_decompress(&cinfo);
  const bool inverted = cinfo.saw_Adobe_marker;
  const std::size_t stride = out.image.row_bytes();
  while (cinfo.output_scanline < h) {
    std::uint8_t* dst = out.image.pixels.data() + cinfo.output_scanline * stride;
    JSAMPROW row = cmyk ? out.cmyk_row.data() : dst;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) cmyk_to_rgb(out.cmyk_row.data(), dst, w, inverted);
  }
  // A truncated file leaves the rest grey-filled by libjpeg and warns; we keep
  // what was decoded, as viewers do.
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return std::nullopt;
}

Result<DecodedImage> decode(const Input& in, unsigned scale_num, std::uint64_t memory_limit, bool keep_gray,
                            Deadline deadline) {
  DecodeBuffers buffers;
  if (auto error = decode_into(in, scale_num, memory_limit, keep_gray, deadline, buffers)) return fail(*error);
  return std::move(buffers.image);
}

}  // namespace

bool is_jpeg_cost_refusal(const Error& error) {
  const std::string& m = error.message();
  return m == kJpegScanWorkExceeded || m == kJpegTimedOut;
}

ImageSize jpeg_scaled_size(ImageSize stored, unsigned scale_num) {
  auto up = [scale_num](std::uint32_t v) {
    return static_cast<std::uint32_t>((std::uint64_t{v} * scale_num + 7) / 8);
  };
  return {up(stored.width), up(stored.height)};
}

Result<ImageSize> jpeg_read_size(const std::filesystem::path& path) {
  auto file = KAVIX_TRY(open_image_stream(path));
  return read_size(Input{file.get(), {}});
}

Result<DecodedImage> jpeg_decode_file(const std::filesystem::path& path, unsigned scale_num,
                                      std::uint64_t memory_limit, bool keep_gray, Deadline deadline) {
  auto file = KAVIX_TRY(open_image_stream(path));
  return decode(Input{file.get(), {}}, scale_num, memory_limit, keep_gray, deadline);
}

Result<DecodedImage> jpeg_decode_memory(std::span<const std::uint8_t> bytes, unsigned scale_num,
                                        std::uint64_t memory_limit, bool keep_gray, Deadline deadline) {
  if (bytes.empty()) return fail("JPEG 数据为空");
  return decode(Input{nullptr, bytes}, scale_num, memory_limit, keep_gray, deadline);
}

Result<std::string> jpeg_encode(const DecodedImage& image, int quality) {
  if (image.type != PixelType::Rgb8 && image.type != PixelType::Gray8) return fail("JPEG 编码只接受 8 位 RGB 或灰度图像");
  if (image.width == 0 || image.height == 0 || image.width > 65500 || image.height > 65500)
    return fail("JPEG 无法编码此尺寸");
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return fail(err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  const bool gray = image.type == PixelType::Gray8;
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = image.row_bytes();
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return bytes;
}

}  // namespace kavix::platform
