// Thumbnail of a 24-megapixel JPEG through decode_scaled_image + the JPEG
// encoder, against vipsthumbnail on the same file in the same run (best of
// N each). Also prints, without a bar, the times for a 4000 x 3000 PNG and a
// ~100 MB uncompressed TIFF.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/raster/raster.hpp"

// posix_spawnp is given environ so vipsthumbnail inherits this process's environment, including
// the PATH used to find it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A photograph-like pattern: smooth gradients with fine detail, so the
// encoder and the DCT do real work.
std::uint8_t sample(std::uint32_t x, std::uint32_t y, int c) {
  // Unsigned arithmetic wraps, and the cast keeps the low 8 bits. For x=1, y=0, c=0 the terms are
  // 3 + 0 + 0 + 1, giving 4. The shift of 7 + c makes each channel differ.
  const std::uint32_t v = (x * (3 + c) + y * (5 - c) + ((x * y) >> (7 + c)) + ((x ^ y) & 15));
  return static_cast<std::uint8_t>(v);
}

// Writes an RGB JPEG at quality 90, one scanline per call.
void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // The width is widened to size_t before the multiply, so the row size is computed without 32-bit
  // overflow.
  std::vector<std::uint8_t> row(std::size_t{w} * 3);
  // Each jpeg_write_scanlines call advances next_scanline by one, which both ends the loop and
  // supplies the y passed to sample.
  while (cinfo.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = sample(x, cinfo.next_scanline, c);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  // Finishing before destroy and fclose flushes the end of the stream into the file.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The header has to be written before any png_write_row call.
  png_write_info(png, info);
  std::vector<std::uint8_t> row(std::size_t{w} * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = sample(x, y, c);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Writes four 8-bit samples per pixel with no compression, so 5000 x 5000 x 4 gives 100,000,000
// bytes of pixels. The fourth sample is declared as unassociated alpha and always set to 255.
void write_tiff(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<std::uint8_t> row(std::size_t{w} * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) row[4 * x + c] = sample(x, y, c);
      row[4 * x + 3] = 255;
    }
    // Sample argument 0 is used because the data is contiguous, not one plane per channel.
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  // Closing flushes the last strips and the directory to disk.
  TIFFClose(t);
}

// Our whole route: decode and shrink into 720, JPEG at quality 82, written out.
double ours(const fs::path& in, const fs::path& out) {
  // The timed span covers decode, encode and the file write.
  const auto start = Clock::now();
  auto image = kavix::media::decode_scaled_image(in, 720, kavix::media::CompositeScale::Fit);
  // Fails both on an error result and on a result that holds no picture.
  if (!image || !*image) {
    std::fprintf(stderr, "decode failed: %s\n", image ? "no picture" : image.error().display().c_str());
    std::exit(1);
  }
  auto jpeg = kavix::media::encode_preview_jpeg(**image);
  if (!jpeg) std::exit(1);
  // The temporary ofstream is destroyed at the end of the statement, so the file is closed before
  // the clock stops.
  std::ofstream(out, std::ios::binary).write(jpeg->bytes.data(), static_cast<std::streamsize>(jpeg->bytes.size()));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double vips(const fs::path& in, const fs::path& out) {
  // The bracketed suffix is the libvips save option for JPEG quality, matching the 82 used by
  // ours.
  const std::string target = out.string() + "[Q=82]";
  std::vector<std::string> args = {"vipsthumbnail", in.string(), "-s", "720", "-o", target};
  std::vector<char*> argv;
  // These pointers point into the strings in args, so args must outlive the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Timing includes process startup and exit, which are part of what vipsthumbnail costs.
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "vipsthumbnail not found (libvips-tools)\n");
    std::exit(1);
  }
  int status = 0;
  // Waiting before the clock stops counts the whole child run.
  waitpid(pid, &status, 0);
  const double t = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vipsthumbnail failed\n");
    std::exit(1);
  }
  return t;
}

template <class F>
double best_of(int n, F f) {
  // Any real run falls below 1e9 seconds; with n of 0 that value is returned unchanged.
  double best = 1e9;
  for (int i = 0; i < n; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

int main() {
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array.
  char tmpl[] = "/tmp/kavix-thumb-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const fs::path jpeg = dir / "photo-24mp.jpg";
  const fs::path png = dir / "picture-12mp.png";
  const fs::path tiff = dir / "scan-100mb.tif";
  // 6000 x 4000 is 24 million pixels, and the PNG's 4000 x 3000 is 12 million.
  write_jpeg(jpeg, 6000, 4000);
  write_png(png, 4000, 3000);
  write_tiff(tiff, 5000, 5000);

  constexpr int kRuns = 7;
  // Warm the page cache and both code paths once before measuring.
  ours(jpeg, dir / "ours.jpg");
  // The unmeasured first calls take file reads and first-use costs out of the timed runs.
  vips(jpeg, dir / "vips.jpg");
  const double t_ours = best_of(kRuns, [&] { return ours(jpeg, dir / "ours.jpg"); });
  const double t_vips = best_of(kRuns, [&] { return vips(jpeg, dir / "vips.jpg"); });
  const double t_png = best_of(3, [&] { return ours(png, dir / "png-thumb.jpg"); });
  const double t_tiff = best_of(3, [&] { return ours(tiff, dir / "tiff-thumb.jpg"); });

  std::printf("thumbnail 6000x4000 JPEG: kavix %.1f ms, vipsthumbnail %.1f ms (best of %d)\n", t_ours * 1e3,
              t_vips * 1e3, kRuns);
  std::printf("thumbnail 4000x3000 PNG: kavix %.1f ms (best of 3)\n", t_png * 1e3);
  std::printf("thumbnail 5000x5000 RGBA TIFF (%.0f MB): kavix %.1f ms (best of 3)\n",
              static_cast<double>(fs::file_size(tiff)) / 1e6, t_tiff * 1e3);
  // Prints the time ratio against the bar of 1.0; for example, 30 ms against 40 ms prints 0.750.
  std::printf("BAR thumbnail_24mp_jpeg_vs_vips %.3f 1.0\n", t_ours / t_vips);
  // Removes the generated inputs along with every thumbnail written.
  fs::remove_all(dir);
  return 0;
}
