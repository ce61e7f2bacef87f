#include "sash/base/fatal.h"

#include <gtest/gtest.h>

#include "sash/base/os_error.h"
#include "sash/base/thread.h"

TEST(FatalDeathTest, MainThreadReportsAndExits101) {
  // EXPECT_EXIT runs the block in a child process, so the exit does not end the test run.
  EXPECT_EXIT(
      {
        sash::init_main_thread();
        sash::fatal("入口 URL にホストが含まれていません");
      },
      ::testing::ExitedWithCode(101), "thread 'main' stopped at .*fatal_test.cpp:[0-9]+:[0-9]+:\n入口 URL にホストが含まれていません\n");
}

TEST(NamedThread, ReturnsTheJobsValue) {
  // 8 << 20 is an 8 MiB stack. The job returns 42 only if it runs under the given thread name.
  auto t = sash::spawn_named_thread<int>("context-builder", 8 << 20, [] { return sash::current_thread_name() == "context-builder" ? 42 : 0; });
  ASSERT_TRUE(t);
  EXPECT_EQ(t->join(), 42);
}

TEST(NamedThread, FatalStopEndsOnlyThatThread) {
  testing::internal::CaptureStderr();
  auto t = sash::spawn_named_thread<int>("context-builder", 8 << 20, []() -> int { sash::fatal("bad entry"); });
  ASSERT_TRUE(t);
  // A thread stopped by fatal yields no value when joined, rather than ending the process.
  EXPECT_EQ(t->join(), std::nullopt);
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("thread 'context-builder' stopped at "), std::string::npos) << err;
  EXPECT_NE(err.find(":\nbad entry\n"), std::string::npos) << err;
}

TEST(NamedThread, StartFailureIsTheOsErrorInDebugForm) {
  // A stack far beyond the address space cannot be had.
  auto t = sash::spawn_named_thread<int>("huge", std::size_t(1) << 62, [] { return 1; });
  ASSERT_FALSE(t);
  // rfind with position 0 returning 0 means the message starts with the debug form of the OS
  // error.
  EXPECT_EQ(t.error().message.rfind("Os { code: ", 0), 0u) << t.error().message;
}

TEST(OsError, TextAndDebugForms) {
  EXPECT_EQ(sash::os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(sash::os_error_debug(2), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
}
