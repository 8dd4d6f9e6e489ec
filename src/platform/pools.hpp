#pragma once

// Small thread pools over std::jthread: fixed pools of named threads for the
// media kinds, the task pool of the command runtime, and its blocking pool,
// which starts threads only as jobs need them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavix::platform {

using Job = std::move_only_function<void()>;

// The name given to the calling thread by a pool ("" elsewhere): the full
// name, where the system's copy is cut to 15 bytes.
const std::string& current_thread_name();

// Gives the calling thread its name: kept whole for diagnostics, cut to
// 15 bytes for the system.
void set_current_thread_name(std::string_view name);

class ThreadPool {
 public:
  struct Options {
    // Thread name; numbered pools append the thread's index in decimal.
    std::string name;
    bool numbered = false;
    size_t threads = 1;
    // Start threads one at a time, when a job finds every started thread busy.
    bool lazy = false;
  };

  // Starts the pool (all threads at once unless lazy); fails when a thread
  // cannot be started, after stopping the ones that did.
  static Result<std::unique_ptr<ThreadPool>> start(Options options);

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Runs what is queued, then joins every thread.
  ~ThreadPool();

  // Queues a job; false once the pool is shutting down (the job is dropped).
  // A job that throws is logged and the thread carries on, but jobs are
  // expected to turn their own failures into answers.
  [[nodiscard]] bool submit(Job job);
  // Refuses every later job, as a pool shutting down does; what is queued
  // still runs, and the destructor still joins.
  void close();

  const std::string& name() const;
  size_t max_threads() const;
  // Threads started so far.
  size_t started_threads() const;

 private:
  struct Shared;
  explicit ThreadPool(std::shared_ptr<Shared> shared);
  static Result<void> spawn_locked(const std::shared_ptr<Shared>& shared);
  static void worker(const std::shared_ptr<Shared>& shared, const std::string& name);

  // Threads hold the shared part themselves: the last owner of what a job
  // captured may be the pool's owner, so the pool can be destroyed on one of
  // its own threads, which then leaves on its own.
  std::shared_ptr<Shared> shared_;
};

}  // namespace kavix::platform
