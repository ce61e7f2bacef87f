#include "sash/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

extern char** environ;

namespace sash {
namespace {

struct SignalState {
  std::uint64_t blocked = 0;
  std::uint64_t ignored = 0;
};

std::uint64_t bit(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }

// Starts cat on its own /proc status with `attributes` and reads the blocked
// and ignored signal sets from it.
SignalState spawned_state(const posix_spawnattr_t* attributes) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char program[] = "/bin/cat";
  char file[] = "/proc/self/status";
  char* argv[] = {program, file, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program, &actions, attributes, argv, environ), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  SignalState state;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigBlk:")) state.blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigIgn:")) state.ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  return state;
}

// The test thread ignores and blocks what a GUI process typically does, for
// the length of the test.
class SpawnedSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    ::sigaction(SIGPIPE, nullptr, &saved_pipe_);
    ::sigaction(SIGHUP, nullptr, &saved_hup_);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved_mask_);
  }
  void TearDown() override {
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
    ::sigaction(SIGHUP, &saved_hup_, nullptr);
  }

  struct sigaction saved_pipe_ {};
  struct sigaction saved_hup_ {};
  sigset_t saved_mask_{};
};

TEST_F(SpawnedSignals, PassOnWhatThisProcessIgnoresAndBlocksWithoutCleanAttributes) {
  // The fault the clean attributes are for, shown on this machine.
  const SignalState state = spawned_state(nullptr);
  EXPECT_TRUE(state.ignored & bit(SIGPIPE));
  EXPECT_TRUE(state.blocked & bit(SIGUSR1));
}

TEST_F(SpawnedSignals, StartWithDefaultsAndNoneBlockedWithCleanAttributes) {
  const CleanSpawnAttributes attributes;
  ASSERT_EQ(attributes.error(), 0);
  const SignalState state = spawned_state(attributes.get());
  EXPECT_EQ(state.blocked, 0u);
  // The C library keeps its two internal signals ignored across a spawn.
  EXPECT_EQ(state.ignored & ~(bit(32) | bit(33)), 0u) << std::hex << state.ignored;
}

// A stream that cannot be set up is an error to start nothing with, never a
// program started with what this process holds on that number.
TEST(StandardStreamsOnly, ReportsAStreamThatCannotBeSetUp) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int beyond_the_limit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
  const SpawnStream fine[] = {SpawnStream::inherited(), SpawnStream::null_device(),
                              SpawnStream::descriptor(STDERR_FILENO)};
  for (const SpawnStream& other : fine) {
    for (const int bad : {-1, beyond_the_limit}) {
      for (int number = 0; number <= 2; ++number) {
        SpawnStream streams[] = {other, other, other};
        streams[number] = SpawnStream::descriptor(bad);
        const StandardStreamsOnly actions(streams[0], streams[1], streams[2]);
        EXPECT_EQ(actions.error(), EBADF) << "descriptor " << bad << " as stream " << number;
      }
    }
    const StandardStreamsOnly actions(other, other, other);
    EXPECT_EQ(actions.error(), 0);
  }
}

}  // namespace
}  // namespace sash
