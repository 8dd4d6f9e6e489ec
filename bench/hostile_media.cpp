// Hostile media against ordinary files of the same size, in one run:
//   scan bomb      a progressive 4096 x 4096 JPEG whose last scan repeats
//                  until the file holds 4,006 scans, through the thumbnail
//                  decode, against the same picture with its 10 scans;
//   Maya nodes     mesh nodes that each declare ".vt[499999]" and
//                  ".ed[1499999]" with one value, against a Maya file of the
//                  same length made of small cubes.
// Each hostile file must fail; the bars are its time over the ordinary one's.
//
// usage: hostile_media [MAYA_BYTES]   (default 14,000)
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/mesh/readers.hpp"
#include "media/raster/raster.hpp"
#include "../tests/media/hostile_images.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

template <class F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t maya_bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 14'000;
  const fs::path dir = fs::temp_directory_path() / ("kavix-bench-hostile-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // A colour progressive file has 10 scans of its own.
  write(dir / "ordinary.jpg", kavix::test::scan_bomb_jpeg(4096, 4096, 0));
  write(dir / "bomb.jpg", kavix::test::scan_bomb_jpeg(4096, 4096, 4006 - 10));
  bool ok = true;
  const double jpeg_base = seconds([&] {
    auto r = kavix::media::decode_scaled_image(dir / "ordinary.jpg", 720, kavix::platform::CompositeScale::Fit);
    if (!r || !*r) ok = false;
  });
  std::string bomb_error;
  const double jpeg_bomb = seconds([&] {
    auto r = kavix::media::decode_scaled_image(dir / "bomb.jpg", 720, kavix::platform::CompositeScale::Fit);
    bomb_error = r ? "decoded" : r.error().display();
  });
  std::printf("jpeg 4096x4096: ordinary %.3f s, 4006 scans %.3f s (%s)\n", jpeg_base, jpeg_bomb, bomb_error.c_str());

  std::string hostile, cube;
  for (int i = 0; hostile.size() < maya_bytes; ++i)
    hostile += "createNode mesh -n \"m" + std::to_string(i) +
               "\";\nsetAttr \".vt[499999]\" 0 0 0;\nsetAttr \".ed[1499999]\" 0 0 0;\n";
  for (int i = 0; cube.size() < maya_bytes; ++i)
    cube += "createNode mesh -n \"c" + std::to_string(i) +
            "\";\nsetAttr \".vt[0:3]\" 0 0 0 1 0 0 1 1 0 0 1 0;\nsetAttr \".ed[0:3]\" 0 1 0 1 2 0 2 3 0 3 0 0;\n"
            "setAttr \".fc[0]\" -type \"polyFaces\" f 4 0 1 2 3;\n";
  const double maya_base = seconds([&] {
    if (!kavix::media::mesh::parse_preview_mesh_bytes("ma", cube)) ok = false;
  });
  std::string maya_error;
  const double maya_hostile = seconds([&] {
    auto r = kavix::media::mesh::parse_preview_mesh_bytes("ma", hostile);
    maya_error = r ? "read" : r.error().display();
  });
  std::printf("maya %zu bytes: cubes %.4f s, hostile nodes %.4f s (%s)\n", hostile.size(), maya_base, maya_hostile,
              maya_error.c_str());

  fs::remove_all(dir);
  if (!ok || bomb_error == "decoded" || maya_error == "read") {
    std::fprintf(stderr, "an ordinary file failed or a hostile one was read\n");
    return 1;
  }
  std::printf("BAR jpeg_scan_bomb_vs_ordinary %.2f 10\n", jpeg_bomb / jpeg_base);
  // The cube file is tiny work; a floor of 1 ms keeps the ratio meaningful.
  std::printf("BAR maya_hostile_vs_ordinary %.2f 20\n", maya_hostile / std::max(maya_base, 0.001));
  return 0;
}
