#include "sash/base/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "sash/base/fatal.h"

namespace sash::runtime {
namespace {

// A queue served by threads that are started as work arrives, up to `max`;
// threads above `keep` leave after a while without work.
class Pool {
 public:
  Pool(std::string name, std::size_t keep, std::size_t max) : name_(std::move(name)), keep_(keep), max_(max) {}

  void push(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < max_) {
      ++threads_;
      std::thread([this] { serve(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void serve() {
    detail::set_thread_name(name_, false);
    std::unique_lock lock(mutex_);
    while (true) {
      if (queue_.empty()) {
        ++idle_;
        bool woke = ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke && threads_ > keep_) {
          --threads_;
          return;
        }
        if (!woke) continue;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A failed task ends alone; the run time carries on.
      }
      lock.lock();
    }
  }

  std::string name_;
  std::size_t keep_, max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0, idle_ = 0;
};

// Never destroyed: detached threads may still be serving at process exit.
Pool& workers() {
  static Pool* pool = new Pool("async-worker", std::max(2u, std::thread::hardware_concurrency()),
                               std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool("async-blocking", 0, 512);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().push(std::move(task)); }

void spawn_blocking_raw(std::function<void()> job) { blocking().push(std::move(job)); }

}  // namespace sash::runtime
