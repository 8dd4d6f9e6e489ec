/*
 * Sends the desktop work on one file (open it, reveal it, copy text) to the running shell's
 * Desktop on the main thread, and blocks the calling thread until the result comes back. It also
 * holds RecordingDesktop, a Desktop for tests: opening URLs and paths, and revealing, append lines
 * to a log file. Its dialogs and the clipboard pass to the wrapped desktop.
 */
#include "platform/shell/item_open.hpp"

#include <fcntl.h>

#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/try.hpp"
#include "platform/shell/native.hpp"

namespace kavix::platform::shell {
namespace {

// on_main waits for the result before returning, so `fn` may capture the caller's locals by
// reference.
template <class F>
Result<void> with_desktop(F&& fn) {
  return native::on_main<Result<void>>([&]() -> Result<void> {
    auto* shell = native::current();
    // Before `run`, or with no desktop set, the call fails with an error rather than doing
    // nothing.
    if (shell == nullptr || !shell->desktop) return fail("desktop shell is not running");
    return fn(*shell->desktop);
  });
}

class RecordingDesktop final : public Desktop {
 public:
  RecordingDesktop(std::filesystem::path log, std::shared_ptr<Desktop> rest)
      : log_(std::move(log)), rest_(std::move(rest)) {}

  void file_dialog(const std::string& parent, FileDialog d,
                   std::function<void(std::vector<std::string>)> done) override {
    rest_->file_dialog(parent, std::move(d), std::move(done));
  }
  void confirm(const std::string& parent, MessageDialog d, std::function<void(bool)> done) override {
    rest_->confirm(parent, std::move(d), std::move(done));
  }
  Result<void> open_url(const std::string& url) override { return record("url " + url); }
  Result<void> open_path(const std::string& path) override { return record("open " + path); }
  Result<void> reveal(const std::vector<std::string>& paths) override {
    // Revealing {"a", "b"} writes two lines, "reveal a" then "reveal b", and stops at the first
    // failed write.
    for (const auto& p : paths) KAVIX_TRY(record("reveal " + p));
    return {};
  }
  Result<void> copy_text(const std::string& text) override { return rest_->copy_text(text); }

 private:
  // One write per line with O_APPEND, so a reader never sees half a line.
  Result<void> record(const std::string& line) {
    // The log is opened again for each line, so it need not exist beforehand; mode 0600 applies
    // only when the file is created.
    UniqueFd fd(::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return fail("cannot open " + log_.string());
    return write_all(fd.get(), line + "\n");
  }

  std::filesystem::path log_;
  std::shared_ptr<Desktop> rest_;
};

}  // namespace

Result<void> open_file(const std::string& path) {
  return with_desktop([&](Desktop& d) { return d.open_path(path); });
}

Result<void> reveal_file(const std::string& path) {
  // A single path is revealed as a one-element list.
  return with_desktop([&](Desktop& d) { return d.reveal({path}); });
}

Result<void> copy_text(const std::string& text) {
  return with_desktop([&](Desktop& d) { return d.copy_text(text); });
}

std::shared_ptr<Desktop> recording_desktop(std::filesystem::path log, std::shared_ptr<Desktop> rest) {
  return std::make_shared<RecordingDesktop>(std::move(log), std::move(rest));
}

}  // namespace kavix::platform::shell
