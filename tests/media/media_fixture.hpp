#pragma once

// A media host over a real library folder, with real pools named per kind, a
// viewer selection the test sets, and a mesh producer the test chooses (no
// mesh builder exists yet).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "fixtures/library_builder.hpp"
#include "library/scan.hpp"
#include "media/media_scheme.hpp"
#include "platform/pools.hpp"

namespace kavix::media::testing {

namespace fs = std::filesystem;

inline std::unique_ptr<platform::ThreadPool> test_pool(std::string name, size_t threads) {
  auto p = platform::ThreadPool::start({.name = std::move(name), .numbered = false, .threads = threads, .lazy = false});
  if (!p) ADD_FAILURE() << p.error().display();
  return p ? std::move(*p) : nullptr;
}

class FakeHost : public MediaHost {
 public:
  explicit FakeHost(fs::path cache) : cache_(std::move(cache)) {}

  library::LibrarySlot& library() override { return slot; }
  const fs::path& cache_dir() const override { return cache_; }
  platform::ThreadPool& pool(MediaKind kind) override {
    switch (kind) {
      case MediaKind::Thumb: return *thumb_pool;
      case MediaKind::Full:
      case MediaKind::Raster: return *preview_pool;
      case MediaKind::Preview: return *scaled_pool;
      case MediaKind::Model: return *model_pool;
    }
    return *thumb_pool;
  }
  bool viewer_mode() const override { return viewer; }
  bool viewer_has_image() const override { return viewer_image_ok; }
  Result<fs::path> viewer_image(std::string_view id) override {
    const auto it = viewer_images.find(std::string(id));
    if (it == viewer_images.end()) return fail("找不到本次打开的图片");
    return it->second;
  }
  Result<std::string> model_preview(const fs::path& original, const fs::path& models_dir) override {
    // Whether the library lock was free while the producer ran.
    lock_free_during_work = slot.lock.try_lock();
    if (*lock_free_during_work) slot.lock.unlock();
    model_calls.emplace_back(original, models_dir);
    return model_answer;
  }

  // Scans the folder and installs it as the open library.
  void open(const fs::path& root) {
    auto scanned = library::scan_library(root, {});
    ASSERT_TRUE(scanned) << scanned.error().display();
    std::unique_lock lock(slot.lock);
    slot.state = std::move(scanned->state);
  }

  library::LibrarySlot slot;
  bool viewer = false;
  bool viewer_image_ok = false;
  std::map<std::string, fs::path> viewer_images;
  Result<std::string> model_answer = fail("模型中没有可预览的多边形面");
  std::optional<bool> lock_free_during_work;
  std::vector<std::pair<fs::path, fs::path>> model_calls;
  std::unique_ptr<platform::ThreadPool> thumb_pool = test_pool("t-thumb", 2);
  std::unique_ptr<platform::ThreadPool> preview_pool = test_pool("t-full-raster", 2);
  std::unique_ptr<platform::ThreadPool> scaled_pool = test_pool("t-preview", 1);
  std::unique_ptr<platform::ThreadPool> model_pool = test_pool("t-model", 1);

 private:
  fs::path cache_;
};

// Collects the one answer of a request and the thread that gave it.
class ResponseBox {
 public:
  MediaResponder responder() {
    return [s = state_](MediaResponse r) {
      std::lock_guard lock(s->mutex);
      ++s->answers;
      s->response = std::move(r);
      s->thread = platform::current_thread_name();
      s->cv.notify_all();
    };
  }
  // The answer once it has come; a request that is never answered fails the test.
  MediaResponse wait() {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state_->response.has_value(); })) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return std::move(*state_->response);
  }
  std::string thread() {
    std::lock_guard lock(state_->mutex);
    return state_->thread;
  }
  int answers() {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<MediaResponse> response;
    std::string thread;
    int answers = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline std::string header(const MediaResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<none>";
}

// Everything an opened file holds, read from its start without moving its
// offset, as the shell's stream will read it.
inline std::string read_opened(const UniqueFd& fd) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, at);
    if (n <= 0) {
      EXPECT_EQ(n, 0) << "read failed";
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// The body as the page would receive it: the streamed file's bytes included.
inline std::string body_of(const MediaResponse& r) { return r.file ? read_opened(r.file) : r.body; }

// Percent-encodes every byte outside the unreserved set.
inline std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

inline constexpr std::string_view kPngBytes = "\x89PNG\r\n\x1A\nstored";
inline constexpr std::string_view kJpegBytes = "\xFF\xD8\xFF\xE0stored";

}  // namespace kavix::media::testing
