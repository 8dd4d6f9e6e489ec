// The imaging helper: decodes JPEG XR and HEIF in a process of its own,
// because jxrlib reads out of bounds and asserts on damaged files, and libheif
// allocates whatever a damaged grid or stream claims; neither can be made safe
// inside the program. A crash here is only a failed decode there.
//
//   kavix-imaging-helper jxr-size|jxr-decode|heif-decode <memory bytes> <side>  < image  > memfd
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/memory.hpp"
#include "platform/imaging/helper/heif_codec.hpp"
#include "platform/imaging/helper/jxr_codec.hpp"
#include "platform/imaging/helper_protocol.hpp"

namespace {

namespace protocol = kavix::platform::helper_protocol;

void set_limit(int resource, rlim_t value) {
  const struct rlimit limit { value, value };
  (void)::setrlimit(resource, &limit);
}

// Input beyond the budget is refused before it is read whole.
bool read_input(std::vector<std::uint8_t>& bytes, std::uint64_t cap) {
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (bytes.size() + static_cast<std::size_t>(n) > cap) return false;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

[[noreturn]] void answer(std::string_view head, std::string_view body) {
  const bool ok = kavix::write_all(1, head).has_value() && kavix::write_all(1, body).has_value();
  // _exit: no leak report or static destructor can turn an answer into a failure.
  ::_exit(ok ? 0 : 3);
}

[[noreturn]] void failure(std::string_view message) { answer(protocol::kFailure, message); }

// A picture whose rows lie `stride` bytes apart, written row by row so that
// no packed copy of it is made.
[[noreturn]] void answer_picture(kavix::platform::ImageSize size, std::uint32_t channels,
                                 const std::uint8_t* data, std::size_t stride) {
  const std::string head =
      std::string(protocol::kPicture) + u32(size.width) + u32(size.height) + u32(channels);
  const std::size_t row = std::size_t{size.width} * channels;
  bool ok = kavix::write_all(1, head).has_value();
  for (std::uint32_t y = 0; ok && y < size.height; ++y)
    ok = kavix::write_all(1, std::string_view(reinterpret_cast<const char*>(data) + y * stride, row))
             .has_value();
  ::_exit(ok ? 0 : 3);
}

bool parse(std::string_view text, std::uint64_t& value) {
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{};
}

}  // namespace

int main(int argc, char** argv) {
  set_limit(RLIMIT_CORE, 0);
  set_limit(RLIMIT_CPU, protocol::kCpuSeconds);
  if (argc != 4) ::_exit(2);
  const std::string_view mode = argv[1];
  std::uint64_t budget = 0;
  std::uint64_t side = 0;
  if (!parse(argv[2], budget) || !parse(argv[3], side) || side > UINT32_MAX) ::_exit(2);
  // The input, the codec's planes and the answer all come out of the budget;
  // the slack covers the codec's tables.
  set_limit(RLIMIT_DATA, kavix::data_mapping_bytes() + 2 * budget + (std::uint64_t{64} << 20));

  std::vector<std::uint8_t> input;
  if (!read_input(input, budget)) failure("无法读取图像文件");

  if (mode == protocol::kReadSize) {
    auto size = kavix::platform::jxr_codec_size(input);
    if (!size) failure(size.error().display());
    answer(std::string(protocol::kPicture) + u32(size->width) + u32(size->height) + u32(0), {});
  }
  if (mode == protocol::kDecode) {
    auto image = kavix::platform::jxr_codec_decode(input, budget);
    if (!image) failure(image.error().display());
    const std::uint32_t channels = image->type == kavix::platform::PixelType::Rgba8 ? 4 : 3;
    answer_picture({image->width, image->height}, channels, image->pixels.data(), image->row_bytes());
  }
  if (mode == protocol::kHeifDecode) {
    auto picture = kavix::platform::heif_codec_decode(input, budget, static_cast<std::uint32_t>(side));
    if (!picture) failure(picture.error().display());
    answer_picture(picture->size, 4, picture->data, picture->stride);
  }
  ::_exit(2);
}
