#include "sash/opener.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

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
  std::string program(std::string_view name, std::string_view body) {
    const auto path = dir_ / name;
    testing::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  std::string recorder(std::string_view name, int exit_code) {
    return program(name, "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                         "{ echo \"$#\"; for a in \"$@\"; do echo \"arg:$a\"; done; echo \"$streams\"; } > '" +
                             (dir_ / "record").string() + "'\necho noise; echo noise >&2\nexit " +
                             std::to_string(exit_code));
  }
  TempDir dir_;
};

TEST_F(OpenerTest, RunsTheProgramWithTheAddressAsItsOneArgumentAndWaits) {
  sash::Opener opener(recorder("open-ok", 0));
  auto opened = opener.open_url("https://example.com/a b?c=$HOME;`x`");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // Written before the script exited: the call waited for it.
  EXPECT_EQ(read_file(dir_ / "record"),
            "1\narg:https://example.com/a b?c=$HOME;`x`\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(OpenerTest, ReportsTheRawWaitStatusOfAFailedLauncher) {
  struct Case {
    std::string body;
    int status;
  };
  for (const Case& c : {Case{"exit 1", 256}, Case{"exit 4", 1024}, Case{"kill -9 $$", 9}}) {
    const std::string path = program("open-fails", c.body);
    auto opened = sash::Opener(path).open_url("mailto:help@quilo.app");
    ASSERT_FALSE(opened.ok()) << c.body;
    EXPECT_EQ(opened.error().message, "Launcher \"" + path +
                                          "\" \"mailto:help@quilo.app\" failed with ExitStatus(unix_wait_status(" +
                                          std::to_string(c.status) + "))");
  }
}

TEST_F(OpenerTest, QuotesTheCommandAsADebugFormDoes) {
  const std::string path = program("say\"so\\", "exit 1");
  auto opened = sash::Opener(path).open_url("x:\"q\"\\");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "Launcher \"" + dir_.path().string() +
                                        "/say\\\"so\\\\\" \"x:\\\"q\\\"\\\\\" failed with ExitStatus(unix_wait_status(256))");
}

TEST_F(OpenerTest, AProgramThatCannotStartGivesTheOsText) {
  auto missing = sash::Opener((dir_ / "no-such-opener").string()).open_url("https://example.com/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  testing::write_file(dir_ / "not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod((dir_ / "not-executable").c_str(), 0644);
  auto denied = sash::Opener((dir_ / "not-executable").string()).open_url("https://example.com/");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
}

TEST_F(OpenerTest, OpenWithWritesOneLineOnlyOnFailure) {
  const auto address = testing::url("https://example.com/path?q=1");
  ::testing::internal::CaptureStderr();
  open_with(sash::Opener(recorder("open-ok", 0)), address);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the launcher's own output goes to the null device";

  const std::string failing = recorder("open-fails", 1);
  ::testing::internal::CaptureStderr();
  open_with(sash::Opener(failing), address);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "外部ブラウザで開けませんでした(https://example.com/path?q=1): Launcher \"" + failing +
                "\" \"https://example.com/path?q=1\" failed with ExitStatus(unix_wait_status(256))\n");

  ::testing::internal::CaptureStderr();
  open_with(sash::Opener((dir_ / "gone").string()), address);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "外部ブラウザで開けませんでした(https://example.com/path?q=1): No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace quilo
