#pragma once

// Decoding in the imaging helper process, for codecs that cannot be trusted
// inside the program. The helper runs in its own process group under memory
// and CPU limits; the wait is bounded and the whole group is killed at the
// time limit. A crash, an abnormal exit or a time-out is a failed decode.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

// Well above the CPU limit: on a busy machine a large picture waits for a core.
inline constexpr std::chrono::milliseconds kHelperWallLimit{60000};

struct HelperRun {
  std::string_view mode;  // a helper_protocol mode
  std::uint64_t memory = kDecodeMemoryLimit;
  std::uint32_t side = 0;  // a decode shrinks into this square when larger; 0 keeps the size
  std::chrono::milliseconds wall = kHelperWallLimit;
};

// The helper beside the running executable.
const std::filesystem::path& imaging_helper_path();

// The size (channels 0) or the decoded picture the helper answers for the
// opened file `file_fd`.
Result<ImageSize> helper_read_size(int file_fd, const HelperRun& run);
Result<DecodedImage> helper_decode(int file_fd, const HelperRun& run);

}  // namespace kavix::platform
