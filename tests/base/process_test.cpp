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

// The signals the C library keeps for itself: it refuses to let them be
// ignored or blocked, and itself leaves them ignored across a spawn.
bool reserved_by_the_c_library(int signal_number) { return signal_number >= 32 && signal_number < SIGRTMIN; }

// The signal numbers in `set`, for a message.
std::string numbers(std::uint64_t set) {
  std::string out;
  for (int n = 1; n <= 64; ++n)
    if (set & bit(n)) out += std::to_string(n) + " ";
  return out;
}

// The test thread ignores and blocks every signal it may, for the length of
// the test: more than a GUI process does (GTK ignores SIGPIPE, GLib's worker
// threads block most), so that none is left to chance.
class SpawnedSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= SIGRTMAX; ++n) {
      if (n == SIGKILL || n == SIGSTOP || reserved_by_the_c_library(n)) continue;
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ASSERT_EQ(::sigaction(n, &ignore, &saved_[n]), 0) << n;
      changed_ |= bit(n);
    }
    sigset_t all;
    sigfillset(&all);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &all, &saved_mask_), 0);
  }
  void TearDown() override {
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    for (int n = 1; n <= SIGRTMAX; ++n)
      if (changed_ & bit(n)) ::sigaction(n, &saved_[n], nullptr);
  }

  // What this thread ignores and blocks now.
  static SignalState own_state() {
    SignalState state;
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int n = 1; n <= SIGRTMAX; ++n) {
      struct sigaction action {};
      if (::sigaction(n, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) state.ignored |= bit(n);
      if (sigismember(&mask, n) == 1) state.blocked |= bit(n);
    }
    return state;
  }

  struct sigaction saved_[65] {};
  std::uint64_t changed_ = 0;
  sigset_t saved_mask_{};
};

TEST_F(SpawnedSignals, StartWithEverySignalAtItsDefaultAndNoneBlocked) {
  // Every signal but those that cannot be: what the program must not get.
  std::uint64_t every = 0;
  for (int n = 1; n <= SIGRTMAX; ++n)
    if (n != SIGKILL && n != SIGSTOP && !reserved_by_the_c_library(n)) every |= bit(n);
  const SignalState own = own_state();
  ASSERT_EQ(own.ignored & every, every) << "not ignored here: " << numbers(every & ~own.ignored);
  ASSERT_EQ(own.blocked & every, every) << "not blocked here: " << numbers(every & ~own.blocked);

  const CleanSpawnAttributes attributes;
  ASSERT_EQ(attributes.error(), 0);
  const SignalState state = spawned_state(attributes.get());
  EXPECT_EQ(state.blocked, 0u) << "blocked: " << numbers(state.blocked);
  std::uint64_t reserved = 0;
  for (int n = 1; n <= SIGRTMAX; ++n)
    if (reserved_by_the_c_library(n)) reserved |= bit(n);
  EXPECT_EQ(state.ignored & ~reserved, 0u) << "ignored: " << numbers(state.ignored & ~reserved);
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
