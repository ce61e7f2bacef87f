/*
 * Tests sash::Opener by standing in small shell scripts for the system's opener and checking what
 * each one received and how the outcome came back. Each test starts open_url, or the free function
 * open_with, and then turns the GLib main context until the completion callback has run, because
 * the outcome is delivered there and not by the call itself. The cases cover passing the address
 * as one untouched argument, returning before the program ends, limiting the child to the standard
 * streams and the user's variables, a HandOverGate that drops requests silently, and the exact
 * text of each failure.
 */
#include "sash/opener.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sash/base/process.h"
#include "sash/hand_over_gate.h"

#include "src/open_in_browser.h"
#include "tests/shell/temp_dir.h"
#include "tests/shell/url_helpers.h"

namespace quilo {
namespace {

using testing::TempDir;
using testing::read_file;

// Stand-ins for the system's opener: shell scripts that record what they got.
class OpenerTest : public ::testing::Test {
 protected:
  // The script's path is dir_ plus name, and mode 0755 lets the opener execute it directly. The
  // returned path string is what the tests hand to sash::Opener.
  std::string program(std::string_view name, std::string_view body) {
    const auto path = dir_ / name;
    testing::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // The script writes its argument count, each argument prefixed with "arg:", and the targets of
  // its descriptors 0 to 2 into dir_/record. It then prints "noise" on standard output and
  // standard error and exits with exit_code, so a test can show that this output never reaches the
  // test's own streams.
  std::string recorder(std::string_view name, int exit_code) {
    // The descriptor targets are read before the braced block's redirection into the record file
    // takes effect; read inside the block, fd 1 would show the record file.
    return program(name, "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                         "{ echo \"$#\"; for a in \"$@\"; do echo \"arg:$a\"; done; echo \"$streams\"; } > '" +
                             (dir_ / "record").string() + "'\necho noise; echo noise >&2\nexit " +
                             std::to_string(exit_code));
  }
  TempDir dir_;
};

// Runs the main loop until `done` is set (or a generous deadline passes).
void run_until(const bool& done) {
  // The deadline is checked only after each iteration returns. With may_block TRUE, an iteration
  // waits until some source is dispatched.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // A failing ASSERT here returns only from run_until; the failure is still recorded against the
  // calling test.
  ASSERT_TRUE(done) << "the opener's outcome never arrived";
}

// Starts the opener on `address` and waits on the main loop for its outcome.
sash::Result<void> open_and_wait(const sash::Opener& opener, std::string_view address) {
  // If the callback never ran, outcome stays empty and the function returns an Error with the text
  // "no outcome", so the test fails on the message rather than on an empty optional.
  std::optional<sash::Result<void>> outcome;
  bool done = false;
  opener.open_url(address, [&](sash::Result<void> r) {
    outcome.emplace(std::move(r));
    done = true;
  });
  run_until(done);
  return outcome ? std::move(*outcome) : sash::Result<void>(sash::Error("no outcome"));
}

TEST_F(OpenerTest, RunsTheProgramWithTheAddressAsItsOneArgument) {
  sash::Opener opener(recorder("open-ok", 0));
  // The space, $HOME, semicolon and backticks would be split or expanded if a shell interpreted
  // the address. A record showing one argument with the literal text proves they were not.
  auto opened = open_and_wait(opener, "https://example.com/a b?c=$HOME;`x`");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // Written before the script exited: the outcome came after it ended.
  EXPECT_EQ(read_file(dir_ / "record"),
            "1\narg:https://example.com/a b?c=$HOME;`x`\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(OpenerTest, ReturnsAtOnceWhileTheProgramStillRuns) {
  // The program waits until the test lets it go: open_url must not wait for it.
  const auto gate_file = dir_ / "go";
  // The script polls every 0.01 s for the gate file, so it cannot end before the test creates that
  // file.
  sash::Opener opener(program("open-slow", "while [ ! -e '" + gate_file.string() + "' ]; do sleep 0.01; done"));
  bool done = false;
  opener.open_url("mailto:a@b.c", [&](sash::Result<void> r) {
    EXPECT_TRUE(r.ok());
    done = true;
  });
  // The main loop has not been turned yet, and the gate file does not exist, so done must still be
  // false if open_url returned without waiting for the program.
  EXPECT_FALSE(done) << "open_url returned only after the program ended";
  testing::write_file(gate_file, "");
  run_until(done);
}

TEST_F(OpenerTest, TheProgramGetsOnlyTheStandardStreamsAndNoneOfOurVariables) {
  // A descriptor of ours without close-on-exec, as libraries leave them.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // A number of 3 or more is a descriptor beyond the standard streams, one that a child could
  // inherit unless the opener closes it.
  ASSERT_GE(leaked, 3);
  ::unsetenv("QUILO_TEST_OWN_VARIABLE");
  // This variable is set through sash's own function, not setenv. The test expects it to be absent
  // from the child's environment yet still set in this process.
  sash::set_own_environment_variable("QUILO_TEST_OWN_VARIABLE", "ours");
  ::setenv("QUILO_TEST_USER_VARIABLE", "theirs", 1);
  const auto vars = dir_ / "vars";
  const auto pid_file = dir_ / "pid";
  const auto go = dir_ / "go";
  // The program tells its number once it has nothing open for itself (the
  // pipeline and the redirection before are done, and mv is a program of its
  // own), then waits while the test looks at its descriptors.
  const std::string probe =
      program("open-probe", "env | grep '^QUILO_TEST_' > '" + vars.string() + "'\necho $$ > '" + pid_file.string() +
                                ".new'\nmv '" + pid_file.string() + ".new' '" + pid_file.string() +
                                "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done");
  sash::Opener opener(probe);
  bool done = false;
  opener.open_url("https://example.com/", [&](sash::Result<void> r) {
    EXPECT_TRUE(r.ok());
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The script writes its pid into a temporary name and then renames it, so once the pid file
  // exists it holds the whole number.
  while (!std::filesystem::exists(pid_file)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string pid = read_file(pid_file).substr(0, read_file(pid_file).find('\n'));
  // Every descriptor the shell holds but the one it reads its script from.
  std::vector<int> numbers;
  // The descriptors are listed while the script is still waiting on the gate, so they are those of
  // the running shell.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    // An entry whose link cannot be read is still counted. Only the descriptor open on the script
    // file itself is dropped, because the shell holds that one to read its commands.
    if (ec || target.string() != probe) numbers.push_back(std::stoi(entry.path().filename().string()));
  }
  testing::write_file(go, "");
  run_until(done);
  ::close(leaked);
  ASSERT_STREQ(std::getenv("QUILO_TEST_OWN_VARIABLE"), "ours") << "the process itself keeps its own setting";
  std::sort(numbers.begin(), numbers.end());
  std::string inherited;
  for (int fd : numbers) inherited += std::to_string(fd) + " ";
  // Only 0, 1 and 2 may remain. The leaked descriptor, and any other the test process holds, must
  // be closed in the child.
  EXPECT_EQ(inherited, "0 1 2 ");
  // The grep keeps every QUILO_TEST_ variable. Only the one set with setenv may reach the child.
  EXPECT_EQ(read_file(vars), "QUILO_TEST_USER_VARIABLE=theirs\n");
  ::unsetenv("QUILO_TEST_USER_VARIABLE");
}

// The first request is made before user_input() has been called, so it must neither start the
// script nor run its callback. The second request is made after user input and goes through, and
// the record file then holds only its address.
TEST_F(OpenerTest, AGateDropsWhatItDoesNotAdmitWithoutAWord) {
  auto gate = std::make_shared<sash::HandOverGate>();
  const auto record = dir_ / "calls";
  sash::Opener opener(program("open-count", "echo \"$1\" >> '" + record.string() + "'"), gate);
  bool called = false;
  {
    // No user input yet: nothing starts and nothing is reported.
    sash::HandOverGate::Request request(*gate, true);
    // This callback is checked only at the end, after the main loop has run for the second
    // request, which gives a late delivery of the first a chance to show.
    opener.open_url("mailto:a@b.c", [&](sash::Result<void>) { called = true; });
  }
  gate->user_input();
  bool done = false;
  {
    sash::HandOverGate::Request request(*gate, true);
    opener.open_url("mailto:b@b.c", [&](sash::Result<void> r) {
      EXPECT_TRUE(r.ok());
      done = true;
    });
  }
  run_until(done);
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(record), "mailto:b@b.c\n");
}

TEST_F(OpenerTest, ReportsTheRawWaitStatusOfAFailedLauncher) {
  struct Case {
    std::string body;
    int status;
  };
  // These are raw wait statuses. An exit code n appears shifted left by 8 bits, so exit 1 gives
  // 256 and exit 4 gives 1024, while death by signal 9 gives 9.
  for (const Case& c : {Case{"exit 1", 256}, Case{"exit 4", 1024}, Case{"kill -9 $$", 9}}) {
    // The same script name is rewritten in each round; write_file truncates it.
    const std::string path = program("open-fails", c.body);
    auto opened = open_and_wait(sash::Opener(path), "mailto:help@quilo.app");
    ASSERT_FALSE(opened.ok()) << c.body;
    EXPECT_EQ(opened.error().message, "Launcher \"" + path +
                                          "\" \"mailto:help@quilo.app\" failed with ExitStatus(unix_wait_status(" +
                                          std::to_string(c.status) + "))");
  }
}

TEST_F(OpenerTest, QuotesTheCommandAsADebugFormDoes) {
  const std::string path = program("say\"so\\", "exit 1");
  auto opened = open_and_wait(sash::Opener(path), "x:\"q\"\\");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "Launcher \"" + dir_.path().string() +
                                        "/say\\\"so\\\\\" \"x:\\\"q\\\"\\\\\" failed with ExitStatus(unix_wait_status(256))");
}

TEST_F(OpenerTest, AProgramThatCannotStartGivesTheOsText) {
  // Failing to start gives the system's error text followed by "(os error N)". A missing file
  // gives error 2.
  auto missing = open_and_wait(sash::Opener((dir_ / "no-such-opener").string()), "https://example.com/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  testing::write_file(dir_ / "not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod((dir_ / "not-executable").c_str(), 0644);
  auto denied = open_and_wait(sash::Opener((dir_ / "not-executable").string()), "https://example.com/");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
}

TEST_F(OpenerTest, OpenWithWritesOneLineOnlyOnFailure) {
  const auto address = testing::url("https://example.com/path?q=1");
  // open_with takes a completion that receives no result. Standard error is captured from the call
  // until that completion has run.
  const auto reported = [&](const sash::Opener& opener) {
    ::testing::internal::CaptureStderr();
    bool done = false;
    open_with(opener, address, [&] { done = true; });
    run_until(done);
    return ::testing::internal::GetCapturedStderr();
  };
  // On success nothing is written, and the recorder's own "noise" does not appear because its
  // streams are the null device.
  EXPECT_EQ(reported(sash::Opener(recorder("open-ok", 0))), "") << "the launcher's own output goes to the null device";

  const std::string failing = recorder("open-fails", 1);
  // On failure open_with writes one line: a fixed prefix, the address in parentheses, a colon, and
  // the same Launcher message that open_url reports.
  EXPECT_EQ(reported(sash::Opener(failing)),
            "外部ブラウザで開けませんでした(https://example.com/path?q=1): Launcher \"" + failing +
                "\" \"https://example.com/path?q=1\" failed with ExitStatus(unix_wait_status(256))\n");

  // A program that cannot start puts the system's error text after the same prefix.
  EXPECT_EQ(reported(sash::Opener((dir_ / "gone").string())),
            "外部ブラウザで開けませんでした(https://example.com/path?q=1): No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace quilo
