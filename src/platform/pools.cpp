/*
 * Runs queued jobs on named worker threads that share one block holding the mutex, the condition
 * variable, the job queue, the idle count, the stopping flag and the thread list. start spawns
 * every thread at once, unless the pool is lazy; then submit spawns one whenever queued jobs
 * outnumber the idle workers. Workers wait on the condition variable, take jobs in queue order and
 * run them with the lock released. close and the destructor set stopping, and workers return only
 * once the queue is empty. The destructor then joins each thread, or detaches the thread it is
 * running on.
 */
#include "platform/pools.hpp"

#include "base/log.hpp"
#include "base/try.hpp"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kavix::platform {

namespace {

// Holds the name whole per thread, since the system's copy is cut short.
thread_local std::string t_thread_name;

}  // namespace

const std::string& current_thread_name() { return t_thread_name; }

void set_current_thread_name(std::string_view name) {
  t_thread_name.assign(name);
  // The kernel keeps 15 bytes and a NUL.
  const std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

// Every mutable field is read and written only under mutex.
struct ThreadPool::Shared {
  explicit Shared(Options o) : options(std::move(o)) {}
  const Options options;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> queue;
  // Counts workers waiting in ready.wait. The lazy spawn rule in submit compares it with the queue
  // length.
  size_t idle = 0;
  bool stopping = false;
  std::vector<std::jthread> threads;
};

ThreadPool::ThreadPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

const std::string& ThreadPool::name() const { return shared_->options.name; }
size_t ThreadPool::max_threads() const { return shared_->options.threads; }

Result<std::unique_ptr<ThreadPool>> ThreadPool::start(Options options) {
  // A pool of zero threads would accept jobs and never run them, so it is refused.
  if (options.threads == 0) return fail("a pool needs at least one thread");
  std::unique_ptr<ThreadPool> pool(new ThreadPool(std::make_shared<Shared>(std::move(options))));
  const auto& shared = pool->shared_;
  if (!shared->options.lazy) {
    // spawn_locked changes threads, so the mutex is held throughout, as it is in submit.
    std::lock_guard lock(shared->mutex);
    for (size_t i = 0; i < shared->options.threads; ++i) {
      // On failure the pool's destructor stops the threads already started.
      KAVIX_TRY(spawn_locked(shared));
    }
  }
  return pool;
}

Result<void> ThreadPool::spawn_locked(const std::shared_ptr<Shared>& shared) {
  std::string name = shared->options.name;
  // The index is the thread count before adding, so "io" becomes io0, io1, and so on.
  if (shared->options.numbered) name += std::to_string(shared->threads.size());
  try {
    // Each worker holds its own shared_ptr to Shared, so the block outlives a pool destroyed on
    // one of its workers.
    shared->threads.emplace_back([shared, name] { worker(shared, name); });
  } catch (const std::system_error& e) {
    return fail("cannot start thread " + name + ": " + e.what());
  }
  return {};
}

ThreadPool::~ThreadPool() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    // The list is taken under the lock and joined outside it, because workers need the mutex to
    // drain the queue.
    threads.swap(shared_->threads);
  }
  shared_->ready.notify_all();
  // Workers run what is queued before they leave.
  for (auto& t : threads) {
    // A thread cannot join itself. The worker that runs this destructor is detached and finishes
    // through its own reference to Shared.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

bool ThreadPool::submit(Job job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return false;
    shared_->queue.push_back(std::move(job));
    // For example, 2 started threads, 1 of them idle, and 2 queued jobs start a third thread if
    // the limit allows it.
    if (shared_->options.lazy && shared_->idle < shared_->queue.size() &&
        shared_->threads.size() < shared_->options.threads) {
      // Without a new thread the job still runs once a busy one is free.
      if (auto r = spawn_locked(shared_); !r) log_line(r.error().display());
    }
  }
  // Notifies after unlocking, so the woken worker does not block straight away on the mutex.
  shared_->ready.notify_one();
  return true;
}

void ThreadPool::close() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->ready.notify_all();
}

size_t ThreadPool::started_threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads.size();
}

void ThreadPool::worker(const std::shared_ptr<Shared>& shared, const std::string& name) {
  set_current_thread_name(name);
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // idle covers only the time spent waiting. submit uses it to judge whether a new thread is
    // needed.
    ++shared->idle;
    // The predicate absorbs spurious wakeups.
    shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (shared->queue.empty()) return;  // stopping, and nothing left to run
    Job job = std::move(shared->queue.front());
    shared->queue.pop_front();
    // The job runs unlocked, so other workers and submit carry on while it runs.
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log_line("job on " + name + " failed: " + e.what());
    } catch (...) {
      log_line("job on " + name + " failed");
    }
    // What the job captured goes before the lock is taken again.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace kavix::platform
