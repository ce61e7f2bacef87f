#include "sash/bundle/privileged_move.h"

#include <gtest/gtest.h>

#include "bundle_fixture.h"

namespace {

using namespace sash::bundle;
using namespace bundle_test;
namespace fs = std::filesystem;

TEST(ShellQuote, SingleQuotesEveryPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"/opt/Quilo.app", "'/opt/Quilo.app'"}, Case{"", "''"},
                        Case{"it's", "'it'\\''s'"}, Case{"''", "''\\'''\\'''"},
                        Case{"a \"b\" $HOME `x` \\n", "'a \"b\" $HOME `x` \\n'"}})
    EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

// The command run by a plain sh on directories whose names hold quotes and
// other characters a shell would act on: exactly those directories move.
class PrivilegedCommand : public testing::TestWithParam<const char*> {};

TEST_P(PrivilegedCommand, MovesExactlyTheNamedDirectories) {
  Sandbox box;
  const fs::path parent = box.root() / GetParam();
  const fs::path install = make_bundle(parent, "Quilo.app", "old");
  const fs::path extracted = make_bundle(parent / "new", "unpacked", "new");
  const fs::path backup_dir = parent / "backup";
  fs::create_directories(backup_dir);
  // Near-namesakes that a badly quoted command would hit.
  write_file(box.root() / "Quilo.app/marker", "keep");
  write_file(box.root() / "a/marker", "keep");
  const auto expected_new = snapshot(extracted);

  // In the sandbox, so that a command gone wrong hits only the markers.
  ASSERT_EQ(sh("cd " + q(box.root()) + " && /bin/sh -c " +
               q(privileged_move_command(extracted, install, backup_dir / "current_app"))),
            0);
  EXPECT_EQ(snapshot(install), expected_new);
  EXPECT_FALSE(fs::exists(extracted));
  EXPECT_FALSE(fs::exists(backup_dir / "current_app"));
  EXPECT_TRUE(fs::exists(box.root() / "Quilo.app/marker"));
  EXPECT_TRUE(fs::exists(box.root() / "a/marker"));
  EXPECT_FALSE(fs::exists(box.root() / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(Names, PrivilegedCommand,
                         testing::Values("plain", "it's here", "say \"hi\"", "a'; rm -rf a; '",
                                         "$(touch pwned) `x` \\ *", "-rf"));

TEST(PrivilegedCommand, FailedMoveLeavesTheOldBundleInPlace) {
  Sandbox box;
  const fs::path install = make_bundle(box.root() / "apps", "Quilo.app", "old");
  const auto before = snapshot(install);
  const fs::path backup_dir = box.root() / "backup";
  fs::create_directories(backup_dir);
  // The new bundle is missing, so the second move fails.
  int rc = sh("/bin/sh -c " + q(privileged_move_command(box.root() / "gone", install, backup_dir / "current_app")) +
              " 2>/dev/null");
  EXPECT_NE(rc, 0);
  EXPECT_EQ(snapshot(install), before);
  EXPECT_FALSE(fs::exists(backup_dir / "current_app"));
}

TEST(RunAndWait, TrueOnlyForExitStatusZero) {
  Sandbox box;
  EXPECT_TRUE(run_and_wait({"/bin/sh", "-c", "echo ran > " + q(box.root() / "ran")}));
  EXPECT_EQ(read_file(box.root() / "ran"), "ran\n");  // waited for it
  EXPECT_TRUE(run_and_wait({"true"}));                 // found in PATH
  EXPECT_FALSE(run_and_wait({"/bin/sh", "-c", "exit 3"}));
  EXPECT_FALSE(run_and_wait({"/bin/sh", "-c", "kill -9 $$"}));
  EXPECT_FALSE(run_and_wait({(box.root() / "missing").string()}));
  EXPECT_FALSE(run_and_wait({}));
}

TEST(PrivilegedCommand, FailedFirstMoveChangesNothing) {
  Sandbox box;
  const fs::path install = make_bundle(box.root() / "apps", "Quilo.app", "old");
  const fs::path extracted = make_bundle(box.root() / "new", "unpacked", "new");
  const auto before = snapshot(box.root());
  // The backup's parent directory does not exist.
  int rc = sh("/bin/sh -c " + q(privileged_move_command(extracted, install, box.root() / "nope/current_app")) +
              " 2>/dev/null");
  EXPECT_NE(rc, 0);
  EXPECT_EQ(snapshot(box.root()), before);
}

}  // namespace
