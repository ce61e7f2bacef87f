// The asynchronous run time: a pool of worker threads for tasks and a
// blocking pool for jobs that wait (a dialog's answer, a child process).
// Both are created on first use and live until the process ends.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace sash::runtime {

// Runs `task` on a worker thread; nobody waits for it. An exception that
// escapes the task ends that task only.
void spawn(std::function<void()> task);

// Runs `job` on a thread of the blocking pool. The future holds the job's
// result, or its exception when the job failed.
void spawn_blocking_raw(std::function<void()> job);

template <typename T>
std::future<T> spawn_blocking(std::function<T()> job) {
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
  auto future = task->get_future();
  spawn_blocking_raw([task] { (*task)(); });
  return future;
}

}  // namespace sash::runtime
