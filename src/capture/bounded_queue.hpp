#pragma once

// A bounded queue with one sender that never waits and one receiver that does.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kavix::capture {

enum class Offer { Accepted, Full, Closed };

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // On Full or Closed the item stays with the caller.
  Offer try_push(T& item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Offer::Closed;
      if (items_.size() >= capacity_) return Offer::Full;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return Offer::Accepted;
  }

  // Waits for the next item; none once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace kavix::capture
