#pragma once

// Image files as stdio streams, opened through the one opener of the
// program: a FIFO, a device or a folder in a library is refused at once
// instead of blocking a decode or feeding it endless bytes.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/error.hpp"

namespace kavix::platform {

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using ImageStream = std::unique_ptr<std::FILE, StreamCloser>;

// Read-only; the error is the bare cause, as open_regular_file gives it.
Result<ImageStream> open_image_stream(const std::filesystem::path& path);

}  // namespace kavix::platform
