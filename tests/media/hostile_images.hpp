#pragma once

// Hostile picture files made from real bytes: a progressive JPEG whose last
// scan repeats thousands of times (each repeat walks the whole picture again),
// the JPEG XR files that crash jxrlib, and main files that are FIFOs or links
// to an endless device.

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kavix::test {

// The JPEG XR inputs found by fuzzing jxrlib: each aborts it on an assertion.
inline std::vector<std::filesystem::path> jxr_crash_files() {
  const std::filesystem::path dir = std::filesystem::path(KAVIX_SOURCE_DIR) / "tests" / "media" / "data";
  return {dir / "jxr-abort-value.jxr", dir / "jxr-abort-false.jxr", dir / "jxr-abort-run.jxr"};
}
inline std::filesystem::path small_jxr_file() {
  return std::filesystem::path(KAVIX_SOURCE_DIR) / "tests" / "media" / "data" / "small.jxr";
}

// A progressive w × h JPEG (colour, or grey with one component) whose last
// scan is repeated `repeats` more times. Colour files have 10 scans of their
// own, grey ones 6, each over the whole picture.
inline std::string scan_bomb_jpeg(std::uint32_t w, std::uint32_t h, int repeats, int components = 3) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  const bool grey = components == 1;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(std::size_t{w} * 3);
  while (cinfo.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x * 7 + cinfo.next_scanline);
      row[3 * x + 1] = static_cast<std::uint8_t>(x ^ cinfo.next_scanline);
      row[3 * x + 2] = static_cast<std::uint8_t>(cinfo.next_scanline * 3);
    }
    if (grey)
      for (std::uint32_t x = 0; x < w; ++x) row[x] = row[3 * x + 1];
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(out), out_size);
  std::free(out);

  // The last scan runs from its SOS marker to the EOI marker at the end.
  const std::size_t eoi = bytes.size() - 2;
  const std::size_t last_sos = bytes.rfind("\xFF\xDA", eoi);
  const std::string scan = bytes.substr(last_sos, eoi - last_sos);
  std::string bomb = bytes.substr(0, eoi);
  for (int i = 0; i < repeats; ++i) bomb += scan;
  bomb += "\xFF\xD9";
  return bomb;
}

// A FIFO that nobody writes to: an open for reading blocks for ever.
inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A name that leads to endless zero bytes.
inline bool link_to_dev_zero(const std::filesystem::path& path) { return ::symlink("/dev/zero", path.c_str()) == 0; }

// A sparse file of `bytes` bytes that holds no data blocks.
inline bool make_sparse_file(const std::filesystem::path& path, std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace kavix::test
