/*
 * Frees replaced library states away from the caller's thread. release_in_background moves the
 * state into a heap copy and posts it to one function-local releaser, whose worker thread is
 * started by the first post. The worker frees queued states one at a time in order, outside the
 * lock, and calls release_free_memory after each. On destruction the worker drains the queue
 * before it exits.
 */
#include "library/library_state.hpp"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace kavix::library {

void release_free_memory() { ::malloc_trim(0); }

namespace {

// One thread frees the replaced states in turn; it starts with the first.
class StateReleaser {
 public:
  ~StateReleaser() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void post(std::unique_ptr<LibraryState> state) {
    std::unique_lock lock(mutex_);
    // The thread is started under the lock, so two posters cannot both start one.
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to hand it to: freed here instead.
        lock.unlock();
        state.reset();
        return;
      }
    }
    queue_.push_back(std::move(state));
    lock.unlock();
    ready_.notify_one();
  }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "kavix-release");
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // It returns only when stopping with an empty queue, so states posted before shutdown are
      // still freed.
      if (queue_.empty()) return;
      std::unique_ptr<LibraryState> state = std::move(queue_.front());
      queue_.pop_front();
      // The free runs unlocked, so posters are not held up by a large state.
      lock.unlock();
      state.reset();
      release_free_memory();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<LibraryState>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void release_in_background(LibraryState&& state) {
  static StateReleaser releaser;
  releaser.post(std::make_unique<LibraryState>(std::move(state)));
}
}  // namespace kavix::library
