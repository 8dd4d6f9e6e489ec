/*
 * Turns the descriptor that open_regular_file returns into a read-only stdio stream.
 */
#include "platform/imaging/image_file.hpp"

#include <cerrno>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"

namespace kavix::platform {

Result<ImageStream> open_image_stream(const std::filesystem::path& path) {
  UniqueFd fd = KAVIX_TRY(open_regular_file(path));
  std::FILE* f = ::fdopen(fd.get(), "rb");
  // If fdopen fails, fd still holds the descriptor; it is released only once the stream has taken
  // it, and StreamCloser's fclose then closes it.
  if (!f) return std::unexpected(errno_error(errno));
  (void)fd.release();
  return ImageStream(f);
}

}  // namespace kavix::platform
