// JPEG XR: jxrlib runs in the imaging helper process, never in the program
// (it reads out of bounds and asserts on damaged files).
#include "base/files.hpp"
#include "base/try.hpp"
#include "platform/imaging/codecs.hpp"
#include "platform/imaging/decode_helper.hpp"
#include "platform/imaging/helper_protocol.hpp"

namespace kavix::platform {

namespace {

Result<UniqueFd> open_jxr(const std::filesystem::path& path) {
  return KAVIX_TRY_WITH(open_regular_file(path), [](Error e) { return std::move(e).context("Windows 无法识别图像"); });
}

}  // namespace

Result<ImageSize> jxr_read_size(const std::filesystem::path& path) {
  const UniqueFd file = KAVIX_TRY(open_jxr(path));
  return helper_read_size(file.get(), {.mode = helper_protocol::kReadSize});
}

Result<DecodedImage> jxr_decode(const std::filesystem::path& path, const DecodeLimits& limits) {
  const UniqueFd file = KAVIX_TRY(open_jxr(path));
  return helper_decode(file.get(), {.mode = helper_protocol::kDecode, .memory = limits.memory});
}

}  // namespace kavix::platform
