/*
 * Runs the imaging helper as a child process with the image file on its stdin and an anonymous
 * memory file on its stdout, then parses what it wrote. `run_helper` turns each launch failure,
 * time-out, signal or nonzero exit into an undecodable-image error and seals the answer.
 * `read_answer` reads the fixed header and tells a failure message from a picture by its 4-byte
 * tag. `helper_read_size` and `helper_decode` share both steps and differ only in how they check
 * the header and whether pixels follow.
 */
#include "platform/imaging/decode_helper.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "platform/imaging/helper_protocol.hpp"
#include "platform/process.hpp"

namespace kavix::platform {

namespace {

namespace protocol = helper_protocol;

Error undecodable(Error cause) { return fixed_context(std::move(cause), fixed_message::kImageUndecodable); }

// Runs the helper and answers its sealed output file.
Result<UniqueFd> run_helper(int file_fd, const HelperRun& run) {
  const std::filesystem::path& helper = imaging_helper_path();
  // A memfd has no path, and this process can size it with fstat and seal it once the child is
  // done.
  UniqueFd out(::memfd_create("kavix-imaging-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!out) return std::unexpected(undecodable(errno_error(errno)));
  (void)::lseek(file_fd, 0, SEEK_SET);  // the helper reads from the start (a pipe has none)

  // Mode, memory limit and side are the helper's three arguments; the environment is empty.
  const ChildSpec spec{.program = helper,
                       .args = {std::string(run.mode), std::to_string(run.memory), std::to_string(run.side)},
                       .env = {},
                       .cwd = std::nullopt,
                       .stdin_fd = file_fd,
                       .stdout_fd = out.get(),
                       .stderr_fd = -1};
  const auto end = run_child(spec, run.wall);
  if (!end)
    return std::unexpected(
        undecodable(Error(end.error()).context("无法启动图像解码进程 " + display_path(helper))));
  if (end->timed_out) {
    log_line("图像解码进程超时，已终止");
    return std::unexpected(undecodable(Error("图像解码进程超时")));
  }
  const int status = end->status;
  if (WIFSIGNALED(status)) {
    log_line("图像解码进程被信号 " + std::to_string(WTERMSIG(status)) + " 终止");
    return std::unexpected(
        undecodable(Error("图像解码进程异常结束（信号 " + std::to_string(WTERMSIG(status)) + "）")));
  }
  // Signals were handled above, so this catches nonzero exit codes and any status that is neither
  // a signal nor a normal exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    log_line("图像解码进程退出码 " + std::to_string(WEXITSTATUS(status)));
    return std::unexpected(
        undecodable(Error("图像解码进程异常结束（退出码 " + std::to_string(WEXITSTATUS(status)) + "）")));
  }
  // Nobody can change the answer while it is read.
  (void)::fcntl(out.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  return out;
}

// Answers false on a read error or on end of file before `n` bytes, so a short answer fails rather
// than leaving part of the buffer unfilled.
bool read_at(int fd, void* buf, std::size_t n, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

struct Answer {
  ImageSize size;
  std::uint32_t channels = 0;
  std::uint64_t length = 0;
};

Result<Answer> read_answer(int out) {
  struct stat st {};
  if (::fstat(out, &st) != 0) return std::unexpected(undecodable(errno_error(errno)));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  char head[protocol::kHeaderBytes] = {};
  // An answer shorter than the header is read whole so its tag can still be checked; a picture
  // needs the full header.
  const std::size_t head_len = std::min<std::uint64_t>(length, sizeof head);
  if (!read_at(out, head, head_len, 0)) return std::unexpected(undecodable(Error("图像解码进程没有应答")));
  const std::string_view tag(head, head_len < 4 ? head_len : 4);
  if (tag == protocol::kFailure) {
    // A failure answer is the tag followed by a message, of which at most 4096 bytes are kept; it
    // is returned as the helper wrote it, without the undecodable context.
    std::string message(std::min<std::uint64_t>(length - 4, 4096), '\0');
    if (!read_at(out, message.data(), message.size(), 4)) message = "图像解码进程没有应答";
    return std::unexpected(Error(std::move(message)));
  }
  if (tag != protocol::kPicture || head_len != sizeof head)
    return std::unexpected(undecodable(Error("图像解码进程的应答无效")));
  Answer a;
  // Width, height and channels are three 4-byte fields after the tag, copied in this machine's
  // byte order.
  std::memcpy(&a.size.width, head + 4, 4);
  std::memcpy(&a.size.height, head + 8, 4);
  std::memcpy(&a.channels, head + 12, 4);
  a.length = length;
  return a;
}

}  // namespace

const std::filesystem::path& imaging_helper_path() {
  // Worked out once on first use; if /proc/self/exe cannot be read, the helper is looked for in
  // the current directory.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : self.parent_path()) / protocol::kHelperName;
  }();
  return path;
}

Result<ImageSize> helper_read_size(int file_fd, const HelperRun& run) {
  const UniqueFd out = KAVIX_TRY(run_helper(file_fd, run));
  const Answer a = KAVIX_TRY(read_answer(out.get()));
  // A size answer carries zero channels; any other count, or a zero side, is refused.
  if (a.channels != 0 || a.size.width == 0 || a.size.height == 0)
    return std::unexpected(undecodable(Error("图像解码进程的应答无效")));
  return a.size;
}

Result<DecodedImage> helper_decode(int file_fd, const HelperRun& run) {
  const UniqueFd out = KAVIX_TRY(run_helper(file_fd, run));
  const Answer a = KAVIX_TRY(read_answer(out.get()));
  if (a.channels != 3 && a.channels != 4)
    return std::unexpected(undecodable(Error("图像解码进程的应答无效")));
  KAVIX_TRY(check_image_dimensions(a.size.width, a.size.height));
  const PixelType type = a.channels == 4 ? PixelType::Rgba8 : PixelType::Rgb8;
  const std::uint64_t bytes = pixel_bytes(a.size.width, a.size.height, type);
  // The dimensions are checked first, and the pixel size is weighed against the memory limit
  // before the blank image is allocated.
  if (bytes > run.memory) return fail(std::string(fixed_message::kImageOverMemoryLimit));
  // The file must hold exactly the header plus the pixels, so a truncated or padded answer is
  // refused.
  if (a.length != protocol::kHeaderBytes + bytes)
    return std::unexpected(undecodable(Error("图像解码进程的应答无效")));
  DecodedImage image = DecodedImage::blank(a.size.width, a.size.height, type);
  if (!read_at(out.get(), image.pixels.data(), image.pixels.size(), protocol::kHeaderBytes))
    return std::unexpected(undecodable(Error("图像解码进程的应答无效")));
  return image;
}

}  // namespace kavix::platform
