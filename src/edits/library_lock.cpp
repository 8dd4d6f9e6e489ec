#include "edits/library_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>


namespace kavix::edits {

namespace {

// The folder this thread holds locked (device and inode): nested edits must
// not wait on their own lock, which a second open of the folder would do.
// A forked child inherits the record but not the lock, hence the pid.
struct Held {
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;
};
thread_local Held t_held;

}  // namespace

Result<LibraryWriteLock> LibraryWriteLock::take(std::string_view root, std::chrono::milliseconds wait) {
  const std::string path(root);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A root that cannot be opened fails the edit's own reads with a clearer message.
  if (!fd) return LibraryWriteLock(UniqueFd());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return LibraryWriteLock(UniqueFd());
  if (t_held.pid == ::getpid() && t_held.dev == st.st_dev && t_held.ino == st.st_ino) {
    return LibraryWriteLock(UniqueFd());
  }

  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LibraryWriteLock(UniqueFd());
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("素材库正被另一个 Kavix 程序修改，请稍后重试");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  t_held = {st.st_dev, st.st_ino, ::getpid()};
  return LibraryWriteLock(std::move(fd));
}

LibraryWriteLock::LibraryWriteLock(LibraryWriteLock&& other) noexcept : fd_(std::move(other.fd_)) {}

LibraryWriteLock::~LibraryWriteLock() {
  if (!fd_) return;
  t_held = {};
  // Closing the only descriptor of the open file releases the lock.
  fd_.reset();
}

}  // namespace kavix::edits
