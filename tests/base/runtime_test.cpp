/*
 * Tests sash's runtime. spawn runs a task off the calling thread. spawn_blocking gives each job
 * its own thread and returns a future. A job's exception reaches whoever waits on its future, and
 * the pool keeps working after jobs throw.
 */
#include "sash/base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

TEST(Runtime, SpawnedTaskRunsOnAnotherThread) {
  std::promise<std::thread::id> ran;
  sash::runtime::spawn([&] { ran.set_value(std::this_thread::get_id()); });
  // The five-second wait keeps a task that never runs from hanging the test.
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Runtime, BlockingJobsDoNotWaitForEachOther) {
  // Each job waits until all have started: that only finishes if the pool
  // gives every job a thread of its own.
  constexpr int kJobs = 16;
  std::atomic<int> started{0};
  std::vector<std::future<int>> futures;
  for (int i = 0; i < kJobs; ++i)
    futures.push_back(sash::runtime::spawn_blocking<int>([&, i] {
      ++started;
      while (started < kJobs) std::this_thread::sleep_for(1ms);
      return i;
    }));
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(futures[i].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(futures[i].get(), i);
  }
}

TEST(Runtime, FailedJobReachesTheAwaiterAndThePoolCarriesOn) {
  auto failed = sash::runtime::spawn_blocking<bool>([]() -> bool { throw std::runtime_error("cannot show"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
  // A task started with spawn that throws has no future to carry the exception. The next job must
  // still run.
  sash::runtime::spawn([] { throw 1; });
  auto after = sash::runtime::spawn_blocking<bool>([] { return true; });
  EXPECT_TRUE(after.get());
}
