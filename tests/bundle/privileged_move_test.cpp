#include "sash/bundle/privileged_move.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "sash/base/os_error.h"
#include "sash/bundle/temp_dir.h"
#include "test_names.h"

namespace {

using namespace sash::bundle;
using namespace bundle_test;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
  // Near-namesakes that a badly quoted command would hit.
  write_file(box.root() / "Quilo.app/marker", "keep");
  write_file(box.root() / "a/marker", "keep");
  const auto expected_new = snapshot(extracted);

  // In the sandbox, so that a command gone wrong hits only the markers.
  ASSERT_EQ(sh("cd " + q(box.root()) + " && /bin/sh -c " + q(privileged_move_command(extracted, install))), 0);
  EXPECT_EQ(snapshot(install), expected_new);
  EXPECT_FALSE(fs::exists(extracted));
  // Root's folder, made beside the bundle, is gone.
  EXPECT_EQ(names_in(parent), (std::vector<std::string>{"Quilo.app", "new"}));
  EXPECT_TRUE(fs::exists(box.root() / "Quilo.app/marker"));
  EXPECT_TRUE(fs::exists(box.root() / "a/marker"));
  EXPECT_FALSE(fs::exists(box.root() / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(Names, PrivilegedCommand,
                         testing::Values("plain", "it's here", "say \"hi\"", "a'; rm -rf a; '",
                                         "$(touch pwned) `x` \\ *", "-rf"),
                         [](const auto& info) { return quilo::testing::case_name(info.index, info.param); });

// The owner change stays inside the new bundle: a link in it is changed
// itself, never what it points to.
TEST(PrivilegedCommand, GivesTheOldOwnerWithoutFollowingLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  Sandbox box;
  const fs::path install = make_bundle(box.root() / "apps", "Quilo.app", "old");
  const fs::path extracted = make_bundle(box.root() / "new", "unpacked", "new");
  const fs::path outside = box.root() / "outside.txt";
  write_file(outside, "not the bundle's");
  fs::create_symlink(outside, extracted / "Contents/Resources/out-file");
  fs::create_directory_symlink(box.root() / "apps", extracted / "Contents/Resources/out-dir");
  ASSERT_EQ(sh("chown -R -h 4242:4343 " + q(install)), 0);
  ASSERT_EQ(sh("chown -h 0:0 " + q(outside) + " " + q(box.root() / "apps")), 0);
  ASSERT_EQ(sh("/bin/sh -c " + q(privileged_move_command(extracted, install))), 0);
  struct stat st {};
  for (const char* inside : {"", "Contents", "Contents/MacOS/quilo", "Contents/Resources/out-file",
                             "Contents/Resources/out-dir"}) {
    ASSERT_EQ(::lstat((install / inside).c_str(), &st), 0) << inside;
    EXPECT_EQ(st.st_uid, 4242u) << inside;
    EXPECT_EQ(st.st_gid, 4343u) << inside;
  }
  for (const fs::path& other : {outside, box.root() / "apps"}) {
    ASSERT_EQ(::lstat(other.c_str(), &st), 0) << other;
    EXPECT_EQ(st.st_uid, 0u) << other;
    EXPECT_EQ(st.st_gid, 0u) << other;
  }
}

// Each step of the command failing, as the real programs fail (a stand-in
// in PATH that fails, or does part of its work and fails, for the paths
// that matter, and runs the real program otherwise). The old bundle is at
// the install location after every failure, or, when even its rename back
// failed, whole in root's folder, which the last line names; root's folder
// is gone in every other case. The new bundle stays the user's until it is
// in root's folder: a step that fails before leaves it as it was.
TEST(PrivilegedCommand, AFailingStepLeavesTheOldBundleInPlace) {
  enum class At { old_bundle, new_bundle, nothing };
  enum class Kept { nothing, old_bundle, all };  // in root's folder
  struct Case {
    const char* step;
    std::map<std::string, std::string> stand_ins;  // program: the script's lines after its first
    bool new_bundle_gone;                          // before the command runs
    bool succeeds;
    At at_install;
    Kept kept;
    bool new_bundle_unchanged;  // where the user unpacked it
    std::string says;           // what the last line begins with
  };
  // perl is run as: perl -e <script> -- <from> <to>.
  const std::string fail_rename_from = "case \"$4\" in ";
  const std::string failing = ") echo \"cannot move $4: Input/output error\" >&2; exit 1;; esac\n"
                              "exec /usr/bin/perl \"$@\"";
  const Case cases[] = {
      {"moving the new bundle in, which is gone", {}, true, false, At::old_bundle, Kept::nothing, false, "mv: "},
      {"making root's folder",
       {{"mktemp", "echo 'mktemp: failed to create directory: No space left on device' >&2; exit 1"}},
       false, false, At::old_bundle, Kept::nothing, true, "mktemp: failed"},
      {"moving the new bundle in, part-way (a full disk)",
       {{"mv", "case \"$3\" in */unpacked) mkdir -p \"$4/Contents\"; echo 'mv: No space left on device' >&2; "
               "exit 1;; esac\nexec /bin/mv \"$@\""}},
       false, false, At::old_bundle, Kept::nothing, true, "mv: No space left"},
      {"giving the new bundle the old one's owner",
       {{"chown", "echo 'chown: changing ownership: Operation not permitted' >&2; exit 1"}},
       false, false, At::old_bundle, Kept::nothing, false, "chown: changing"},
      {"renaming the old bundle into root's folder",
       {{"perl", fail_rename_from + "*/Quilo.app" + failing}},
       false, false, At::old_bundle, Kept::nothing, false, "cannot move"},
      {"renaming the new bundle into place",
       {{"perl", fail_rename_from + "*/new_app" + failing}},
       false, false, At::old_bundle, Kept::nothing, false, "cannot move"},
      {"renaming the new bundle into place, and the old one back",
       {{"perl", fail_rename_from + "*/new_app|*/current_app" + failing}},
       false, false, At::nothing, Kept::old_bundle, false,
       "the previous version could not be moved back and is kept at "},
      // The new bundle is in place: what cannot be removed stays in root's
      // folder, and the update has succeeded.
      {"removing the old bundle",
       {{"rm", "echo 'rm: cannot remove: Operation not permitted' >&2; exit 1"}},
       false, true, At::new_bundle, Kept::all, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Sandbox box;
    const fs::path apps = box.root() / "apps";
    const fs::path install = make_bundle(apps, "Quilo.app", "old");
    const fs::path extracted = make_bundle(box.root() / "new", "unpacked", "new");
    const auto old_content = snapshot(install);
    const auto new_content = snapshot(extracted);
    if (c.new_bundle_gone) fs::remove_all(extracted);
    for (const auto& [program, script] : c.stand_ins)
      write_file(box.root() / "bin" / program, "#!/bin/sh\n" + script + "\n", fs::perms(0755));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto r = run_and_wait({"/usr/bin/env", "PATH=" + (box.root() / "bin").string() + ":" + path, "/bin/sh", "-c",
                           privileged_move_command(extracted, install)});
    ASSERT_EQ(r.ok(), c.succeeds) << (r.ok() ? "" : r.error().message);
    if (!r.ok()) {
      EXPECT_EQ(r.error().message.rfind(c.says, 0), 0u) << r.error().message;
    }
    switch (c.at_install) {
      case At::old_bundle: EXPECT_EQ(snapshot(install), old_content); break;
      case At::new_bundle: EXPECT_EQ(snapshot(install), new_content); break;
      case At::nothing: EXPECT_FALSE(fs::exists(fs::symlink_status(install))); break;
    }
    std::vector<std::string> beside;
    for (const std::string& name : names_in(apps))
      if (name != "Quilo.app") beside.push_back(name);
    if (c.kept == Kept::nothing) {
      EXPECT_EQ(beside, std::vector<std::string>{});
    } else {
      ASSERT_EQ(beside.size(), 1u);
      EXPECT_EQ(beside[0].rfind(kBackupPrefix, 0), 0u) << beside[0];
      const fs::path root_folder = apps / beside[0];
      EXPECT_EQ(names_in(root_folder), std::vector<std::string>{"current_app"});
      EXPECT_EQ(snapshot(root_folder / "current_app"), old_content);
      if (c.kept == Kept::old_bundle) {
        EXPECT_EQ(r.error().message, c.says + (root_folder / "current_app").string());
      }
    }
    if (c.new_bundle_unchanged) {
      EXPECT_EQ(snapshot(extracted), new_content);
    } else {
      EXPECT_FALSE(fs::exists(extracted));
    }
  }
}

TEST(RunAndWait, SucceedsOnlyForExitStatusZero) {
  Sandbox box;
  EXPECT_TRUE(run_and_wait({"/bin/sh", "-c", "echo ran > " + q(box.root() / "ran")}).ok());
  EXPECT_EQ(read_file(box.root() / "ran"), "ran\n");  // waited for it
  EXPECT_TRUE(run_and_wait({"true"}).ok());            // found in PATH
  EXPECT_FALSE(run_and_wait({"/bin/sh", "-c", "exit 3"}).ok());
  EXPECT_FALSE(run_and_wait({"/bin/sh", "-c", "kill -9 $$"}).ok());
  EXPECT_FALSE(run_and_wait({(box.root() / "missing").string()}).ok());
  EXPECT_FALSE(run_and_wait({}).ok());
}

// What the calling process's descriptors 1 and 2 receive while `run` runs.
template <typename F>
std::string written_to_own_output(F run) {
  Sandbox box;
  const fs::path file = box.root() / "own-output";
  std::fflush(nullptr);
  const int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  run();
  std::fflush(nullptr);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  return read_file(file);
}

// The child's output stays out of ours; a failure's text is the last line
// it wrote that holds something, without control characters.
TEST(RunAndWait, KeepsTheChildsOutputAndReportsItsLastLine) {
  struct Case {
    const char* name;
    std::string script;
    bool ok;
    std::string text;  // the error's text when it fails
  };
  const Case cases[] = {
      {"stderr after stdout", "echo out; echo 'mv: cannot move' >&2; exit 1", false, "mv: cannot move"},
      {"stdout last", "echo err >&2; echo 'the last'; exit 1", false, "the last"},
      {"blank lines at the end", "echo 'Error getting authority: x'; printf '\\n  \\n\\t\\n' >&2; exit 127", false,
       "Error getting authority: x"},
      {"control characters", "printf 'a\\033[31mb\\rc\\007\\n' >&2; exit 1", false, "a[31mbc"},
      {"no line feed at the end", "printf 'first\\nsecond' >&2; exit 1", false, "second"},
      {"nothing written", "exit 1", false, ""},
      {"more than a pipe holds", "head -c 1048576 /dev/zero | tr '\\0' x; echo; echo done >&2; exit 1", false,
       "done"},
      {"success says anything", "echo fine; echo warn >&2", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sash::Result<void> r = sash::success();
    EXPECT_EQ(written_to_own_output([&] { r = run_and_wait({"/bin/sh", "-c", c.script}); }), "");
    ASSERT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().message, c.text);
    }
  }
}

TEST(RunAndWait, GivesTheChildNoInput) {
  // Our own input may be a terminal or the agent's socket, here a pipe with
  // a line waiting in it: never the child's.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::write(in[1], "secret\n", 7), 7);
  const int saved_in = ::dup(STDIN_FILENO);
  ::dup2(in[0], STDIN_FILENO);
  auto r = run_and_wait({"/bin/sh", "-c", "read line; [ -z \"$line\" ] || { echo \"read $line\"; exit 1; }"});
  ::dup2(saved_in, STDIN_FILENO);
  for (int fd : {saved_in, in[0], in[1]}) ::close(fd);
  EXPECT_TRUE(r.ok()) << r.error().message;
}

TEST(RunAndWait, GivesTheChildNoOtherDescriptorOfOurs) {
  // pkexec runs as root: nothing this process holds open without
  // close-on-exec (a file, a pipe, a high number) may reach it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  const int high = ::dup2(file, 150);
  ASSERT_EQ(high, 150);
  for (int fd : {pipe_fds[0], pipe_fds[1], file, high}) {
    auto r = run_and_wait({"/bin/sh", "-c", "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo held || echo none; exit 1"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "none") << "descriptor " << fd;
  }
  for (int fd : {pipe_fds[0], pipe_fds[1], file, high}) ::close(fd);
}

TEST(RunAndWait, AProgramThatCannotStartIsNamed) {
  auto r = run_and_wait({"no-such-program-here"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "no-such-program-here: " + sash::os_error_text(ENOENT));
}

// pkexec as a stand-in in PATH that complains as the real one does without
// a polkit authority: the complaint becomes the error's text, and nothing of
// it reaches our own output.
TEST(RunWithPkexec, CapturesWhatPkexecWrites) {
  Sandbox box;
  write_file(box.root() / "bin/pkexec",
             "#!/bin/sh\n[ \"$1\" = /bin/sh ] && [ \"$2\" = -c ] && [ \"$3\" = 'the command' ] || exit 3\n"
             "echo 'Error getting authority: Error initializing authority: Could not connect' >&2\nexit 127\n",
             fs::perms(0755));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (box.root() / "bin").string().append(":").append(path).c_str(), 1);
  sash::Result<void> r = sash::success();
  const std::string own = written_to_own_output([&] { r = run_with_pkexec("the command"); });
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(own, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Error getting authority: Error initializing authority: Could not connect");
}

}  // namespace
