#include "media/cache_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kavix::media {

std::string cache_temp_name(std::string_view file_id, uint64_t n) {
  std::string out(file_id);
  out += '.';
  out += std::to_string(static_cast<long long>(::getpid()));
  out += '.';
  out += std::to_string(n);
  out += ".tmp";
  return out;
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool store_cache_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                      std::initializer_list<std::string_view> parts) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ::unlink(temp.c_str());
    return false;
  }
  bool ok = true;
  for (std::string_view part : parts) {
    if (!write_all(fd, part)) {
      ok = false;
      break;
    }
  }
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace kavix::media
