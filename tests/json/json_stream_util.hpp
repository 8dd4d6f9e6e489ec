#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

// An in-memory file holding `data`, positioned at its start.
inline int memfd_with(std::string_view data) {
  const int fd = memfd_create("kavix-test", 0);
  if (fd < 0) return -1;
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    close(fd);
    return -1;
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}
