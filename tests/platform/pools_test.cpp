/*
 * Tests ThreadPool: thread names, lazy start up to a bound, jobs that throw, destruction from
 * inside a job, and refusal of zero threads. The helper names_of holds every pool thread inside a
 * job at the same moment, so each thread reports its names exactly once. Each thread reports two
 * names: the pool's own name, and the one the system keeps, which the kernel cuts to 15 bytes.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pools.hpp"

namespace kavix::platform {
namespace {

// Ordered by the full name only, so a sorted result lines up pair by pair with a case's wanted
// list.
struct Names {
  std::string full;
  std::string os;
  friend bool operator<(const Names& a, const Names& b) { return a.full < b.full; }
};

Names here() {
  char buf[64] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return {current_thread_name(), buf};
}

// Holds every thread of the pool inside a job at once, so each reports its name.
std::vector<Names> names_of(ThreadPool& pool, size_t threads) {
  // Each job waits here until one job per thread has arrived, so no thread can run two of these
  // jobs.
  std::latch all_in(static_cast<std::ptrdiff_t>(threads));
  std::mutex m;
  std::vector<Names> seen;
  std::vector<std::future<void>> done;
  for (size_t i = 0; i < threads; ++i) {
    // Held by shared_ptr so that the job lambda, which captures it, stays copyable.
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    EXPECT_TRUE(pool.submit([&, p] {
      all_in.arrive_and_wait();
      std::lock_guard lock(m);
      seen.push_back(here());
      p->set_value();
    }));
  }
  // Waiting on every future keeps the latch, the mutex and seen alive until the last job has used
  // them.
  for (auto& f : done) f.wait();
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST(ThreadPool, ThreadsAreNamedAndTheSystemNameIsCut) {
  struct Case {
    ThreadPool::Options options;
    std::vector<std::pair<std::string, std::string>> want;  // full, system
  };
  // System names keep at most 15 bytes: "kavix-scaled-preview" (20 bytes) becomes
  // "kavix-scaled-pr", and "kavix-blocking-0" (16 bytes) loses its digit.
  const Case cases[] = {
      {{"kavix-thumb-", true, 2, false}, {{"kavix-thumb-0", "kavix-thumb-0"}, {"kavix-thumb-1", "kavix-thumb-1"}}},
      {{"kavix-preview-", true, 2, false},
       {{"kavix-preview-0", "kavix-preview-0"}, {"kavix-preview-1", "kavix-preview-1"}}},
      {{"kavix-scaled-preview", false, 1, false}, {{"kavix-scaled-preview", "kavix-scaled-pr"}}},
      {{"kavix-model", false, 1, false}, {{"kavix-model", "kavix-model"}}},
      {{"kavix-blocking-", true, 3, true},
       {{"kavix-blocking-0", "kavix-blocking-"}, {"kavix-blocking-1", "kavix-blocking-"},
        {"kavix-blocking-2", "kavix-blocking-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.name);
    auto pool = ThreadPool::start(c.options);
    ASSERT_TRUE(pool) << pool.error().display();
    const auto seen = names_of(**pool, c.want.size());
    ASSERT_EQ(seen.size(), c.want.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].full, c.want[i].first);
      EXPECT_EQ(seen[i].os, c.want[i].second);
    }
    // In the lazy case, the jobs blocked in names_of are what started every thread.
    EXPECT_EQ((*pool)->started_threads(), c.want.size());
  }
}

TEST(ThreadPool, LazyPoolStartsThreadsOnDemandAndStaysBounded) {
  auto made = ThreadPool::start({"lazy-", true, 2, true});
  ASSERT_TRUE(made);
  ThreadPool& pool = **made;
  EXPECT_EQ(pool.started_threads(), 0u);
  std::atomic<int> ran{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  ASSERT_TRUE(pool.submit([&, gate] { gate.wait(); ++ran; }));
  // The first job finds no thread running, so exactly one thread is started.
  EXPECT_EQ(pool.started_threads(), 1u);
  // Every started thread is busy: more jobs start threads up to the bound only.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(pool.submit([&, gate] { gate.wait(); ++ran; }));
  // Nine more jobs wait behind the same gate, but the thread count stops at the bound of 2.
  EXPECT_EQ(pool.started_threads(), 2u);
  release.set_value();
  made->reset();  // runs what is queued before joining
  EXPECT_EQ(ran.load(), 10);
}

TEST(ThreadPool, AThrowingJobDoesNotStopTheThread) {
  auto pool = ThreadPool::start({"one", false, 1, false});
  ASSERT_TRUE(pool);
  ASSERT_TRUE((*pool)->submit([] { throw std::runtime_error("job fault"); }));
  ASSERT_TRUE((*pool)->submit([] { throw 1; }));
  std::promise<std::string> after;
  ASSERT_TRUE((*pool)->submit([&] { after.set_value(current_thread_name()); }));
  // Getting "one" back shows the single thread still runs jobs after both throws.
  EXPECT_EQ(after.get_future().get(), "one");
}

// The last owner of a pool may be one of its own jobs (a job holding the
// application state): the pool then goes without joining its own thread.
TEST(ThreadPool, APoolDestroyedOnItsOwnThreadLetsThatThreadLeave) {
  auto made = ThreadPool::start({"self-", true, 2, false});
  ASSERT_TRUE(made);
  // The job gets the only owner, so resetting it inside the job destroys the pool on one of its
  // own threads.
  auto shared = std::shared_ptr<ThreadPool>(std::move(*made));
  std::promise<void> destroyed;
  ThreadPool* raw = shared.get();
  ASSERT_TRUE(raw->submit([owner = std::move(shared), &destroyed]() mutable {
    owner.reset();
    destroyed.set_value();
  }));
  // The test passes only if this returns, which means destruction did not wait on its own thread.
  destroyed.get_future().wait();
}

TEST(ThreadPool, ZeroThreadsIsRefused) { EXPECT_FALSE(ThreadPool::start({"none", false, 0, false})); }

}  // namespace
}  // namespace kavix::platform
