/*
 * Registers a libheif decoder plug-in for HEVC that runs libde265 without worker threads, so every
 * picture is decoded on the thread that called libheif. libheif makes a Decoder with new_decoder,
 * feeds it length-prefixed NAL units through push_data, then calls decode_image. decode_image
 * flushes, decodes until libde265 reports no more work, and turns each emerging picture into a
 * heif_image with to_heif_image, keeping only the last one. new_decoder, push_data and
 * decode_image turn exceptions into heif_error values rather than letting them pass through
 * libheif. use_hevc_decoder_on_the_calling_thread registers the plug-in once per process, above
 * libheif's own.
 */
#include "platform/imaging/helper/hevc_decoder.hpp"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace kavix::platform {

namespace {

// libheif's own plug-in answers 100; the highest wins.
constexpr int kPriority = 200;

// Per-decoder state that libheif holds as an opaque pointer; it owns one libde265 context, freed
// together with it in free_decoder.
struct Decoder {
  de265_decoder_context* ctx = nullptr;
};

// heif_error keeps only a pointer to its message, so every message passed here is a string literal
// with static storage.
heif_error ok() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

heif_error out_of_memory() {
  return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "HEVC 解码内存不足"};
}

heif_error decoder_error(heif_suberror_code sub, const char* message) {
  return {heif_error_Decoder_plugin_error, sub, message};
}

const char* plugin_name() { return "libde265, on the calling thread"; }

void init_plugin() { (void)de265_init(); }

void deinit_plugin() { (void)de265_free(); }

// Any other format answers 0, so libheif never chooses this plug-in for it.
int does_support_format(heif_compression_format format) {
  return format == heif_compression_HEVC ? kPriority : 0;
}

// These are called from inside libheif: nothing may be thrown through it.
heif_error new_decoder(void** out) noexcept {
  // nothrow new turns a failed allocation into an error value instead of a throw into libheif.
  auto* d = new (std::nothrow) Decoder;
  if (!d) return out_of_memory();
  // The empty catch leaves ctx null when de265_new_decoder throws, and the check below reports
  // that as out of memory.
  try {
    d->ctx = de265_new_decoder();
  } catch (...) {
  }
  // The wrapper is deleted before returning so that a failed context does not leak it.
  if (!d->ctx) {
    delete d;
    return out_of_memory();
  }
  // No de265_start_worker_threads: without workers libde265 decodes here.
  *out = d;
  return ok();
}

void free_decoder(void* decoder) noexcept {
  auto* d = static_cast<Decoder*>(decoder);
  (void)de265_free_decoder(d->ctx);
  delete d;
}

// libheif hands over NAL units, each after its length in 4 bytes (big endian).
heif_error push_data(void* decoder, const void* data, size_t size) noexcept {
  auto* d = static_cast<Decoder*>(decoder);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  try {
    // `at` is the offset of the next 4-byte length prefix and never passes `size`, so `size - at`
    // cannot wrap.
    std::size_t at = 0;
    while (at < size) {
      // Fewer than 4 trailing bytes cannot hold a prefix, so they are reported as incomplete data
      // rather than ignored.
      if (size - at < 4) return decoder_error(heif_suberror_End_of_data, "HEVC 数据不完整");
      // For example, the bytes 00 00 01 2C give a length of 300.
      const std::uint32_t length = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                   std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
      at += 4;
      // The length must fit in what remains and in an int, because de265_push_NAL takes its size
      // as int.
      if (length > size - at || length > INT_MAX)
        return decoder_error(heif_suberror_End_of_data, "HEVC 数据不完整");
      const de265_error e = de265_push_NAL(d->ctx, bytes + at, static_cast<int>(length), 0, nullptr);
      // Only an out-of-memory result ends the push early.
      if (e == DE265_ERROR_OUT_OF_MEMORY) return out_of_memory();
      at += length;
    }
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (...) {
    return decoder_error(heif_suberror_Unspecified, "HEVC 数据无法解码");
  }
  return ok();
}

// The decoded planes, copied into a libheif picture with the stream's
// colour description.
heif_error to_heif_image(const de265_image* picture, heif_image** out) {
  const de265_chroma chroma = de265_get_chroma_format(picture);
  const bool mono = chroma == de265_chroma_mono;
  // The switch has no default, so a chroma value outside the four listed stays 4:2:0.
  heif_chroma heif_chroma_format = heif_chroma_420;
  switch (chroma) {
    case de265_chroma_mono:
      heif_chroma_format = heif_chroma_monochrome;
      break;
    case de265_chroma_420:
      heif_chroma_format = heif_chroma_420;
      break;
    case de265_chroma_422:
      heif_chroma_format = heif_chroma_422;
      break;
    case de265_chroma_444:
      heif_chroma_format = heif_chroma_444;
      break;
  }
  heif_image* image = nullptr;
  // Plane 0, luma, gives the size of the whole image.
  heif_error e = heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                                   mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                   heif_chroma_format, &image);
  if (e.code != heif_error_Ok) return e;

  const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  const int bits = de265_get_bits_per_pixel(picture, 0);
  // A monochrome picture has only the Y plane, so the loop runs once; otherwise it runs for Y, Cb
  // and Cr.
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    // Every plane must match luma's bit depth, because each plane is added with the one `bits`
    // value.
    if (de265_get_bits_per_pixel(picture, c) != bits) {
      heif_image_release(image);
      return {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
              "HEVC 各通道位深不同"};
    }
    int stride = 0;
    const std::uint8_t* rows = de265_get_image_plane(picture, c, &stride);
    const int w = de265_get_image_width(picture, c);
    const int h = de265_get_image_height(picture, c);
    // A missing plane or an empty plane releases the half-built image, as every later failure here
    // also does.
    if (!rows || w <= 0 || h <= 0) {
      heif_image_release(image);
      return decoder_error(heif_suberror_Invalid_image_size, "HEVC 图像尺寸无效");
    }
    e = heif_image_add_plane(image, channels[c], w, h, bits);
    if (e.code != heif_error_Ok) {
      heif_image_release(image);
      return e;
    }
    int to_stride = 0;
    std::uint8_t* to = heif_image_get_plane(image, channels[c], &to_stride);
    // Samples above 8 bits take 2 bytes: a 1000-wide plane at 10 bits copies 1000 × 2 = 2000 bytes
    // per row. The copy goes row by row because the source and target strides can differ.
    const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>((bits + 7) / 8);
    for (int y = 0; y < h; ++y)
      std::memcpy(to + static_cast<std::size_t>(y) * to_stride, rows + static_cast<std::size_t>(y) * stride,
                  row);
  }

  // If the profile cannot be allocated, the image is still returned, just without colour
  // information.
  if (heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc()) {
    // A value the stream gives that libheif does not know stays unspecified,
    // as libheif's own plug-in leaves it when decoding is not strict.
    (void)heif_nclx_color_profile_set_color_primaries(
        nclx, static_cast<std::uint16_t>(de265_get_image_colour_primaries(picture)));
    (void)heif_nclx_color_profile_set_transfer_characteristics(
        nclx, static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(picture)));
    (void)heif_nclx_color_profile_set_matrix_coefficients(
        nclx, static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(picture)));
    nclx->full_range_flag = static_cast<std::uint8_t>(de265_get_image_full_range_flag(picture) != 0);
    (void)heif_image_set_nclx_color_profile(image, nclx);
    heif_nclx_color_profile_free(nclx);
  }
  *out = image;
  return ok();
}

// Decodes what was pushed; the last picture that comes out is the answer.
heif_error decode_image(void* decoder, heif_image** out) noexcept {
  auto* d = static_cast<Decoder*>(decoder);
  *out = nullptr;
  try {
    (void)de265_flush_data(d->ctx);
    int more = 1;
    // `more` starts at 1 so that de265_decode runs at least once, and the loop repeats while it
    // reports more work.
    while (more) {
      more = 0;
      const de265_error e = de265_decode(d->ctx, &more);
      // Each error path releases any picture kept from an earlier pass, so `*out` is null whenever
      // an error is returned.
      if (e == DE265_ERROR_OUT_OF_MEMORY) {
        if (*out) heif_image_release(*out);
        *out = nullptr;
        return out_of_memory();
      }
      // Like libheif's own plug-in: a damaged stream keeps what decoded before the damage.
      if (e != DE265_OK) break;
      // Each picture is handed back to libde265 right after conversion, whether or not the
      // conversion worked.
      if (const de265_image* picture = de265_get_next_picture(d->ctx)) {
        heif_image* image = nullptr;
        const heif_error converted = to_heif_image(picture, &image);
        de265_release_next_picture(d->ctx);
        if (converted.code != heif_error_Ok) {
          if (*out) heif_image_release(*out);
          *out = nullptr;
          return converted;
        }
        // A later picture replaces the earlier one, so only the last picture to come out is kept.
        if (*out) heif_image_release(*out);
        *out = image;
      }
    }
  } catch (const std::bad_alloc&) {
    if (*out) heif_image_release(*out);
    *out = nullptr;
    return out_of_memory();
  } catch (...) {
    if (*out) heif_image_release(*out);
    *out = nullptr;
    return decoder_error(heif_suberror_Unspecified, "HEVC 数据无法解码");
  }
  // A stream that stopped at damage before any picture came out fails here.
  if (!*out) return decoder_error(heif_suberror_Unspecified, "HEVC 数据中没有图像");
  return ok();
}

// Plug-in table for API version 1; it has no strict-decoding setter and no id name.
const heif_decoder_plugin kPlugin{
    .plugin_api_version = 1,
    .get_plugin_name = plugin_name,
    .init_plugin = init_plugin,
    .deinit_plugin = deinit_plugin,
    .does_support_format = does_support_format,
    .new_decoder = new_decoder,
    .free_decoder = free_decoder,
    .push_data = push_data,
    .decode_image = decode_image,
    .set_strict_decoding = nullptr,
    .id_name = nullptr,
};

}  // namespace

// The function-local static runs the registration once, even with concurrent callers, and every
// later call returns that first result; heif_init's result is not checked.
bool use_hevc_decoder_on_the_calling_thread() {
  static const bool registered = [] {
    (void)heif_init(nullptr);
    return heif_register_decoder_plugin(&kPlugin).code == heif_error_Ok;
  }();
  return registered;
}

}  // namespace kavix::platform
