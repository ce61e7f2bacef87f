/*
 * Tests the helpers that pick and start the program after an update. relaunch_program takes an
 * executable path inside a `.app/Contents/MacOS` directory and returns the sibling named by the
 * string under CFBundleExecutable in `Contents/Info.plist`. It falls back to the given path when
 * the plist is missing, not a property list, lacks the key, holds a non-string or a path, or
 * exceeds 64 KiB; outside that layout the path comes back unchanged. relaunch starts the chosen
 * program with the given arguments and the caller's directory and environment. A shell reporter
 * writes these to a file that the test polls, and a failure to start must return quietly.
 */
#include "sash/bundle/relaunch.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bundle_fixture.h"

namespace {

using namespace bundle_test;
using sash::bundle::relaunch;
using sash::bundle::relaunch_program;

// The body is pasted verbatim inside one top-level dict, so callers pass ready-made key and value
// elements.
std::string plist_with(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// `plist` made `size` bytes long by blanks between its elements.
std::string padded_to(std::string plist, std::size_t size) {
  // Inserts `size - plist.size()` spaces just before `</dict>`, so the result is exactly `size`
  // bytes; a 120-byte plist padded to 65536 gets 65416 blanks. Callers pass a size no smaller than
  // the plist.
  plist.insert(plist.find("</dict>"), size - plist.size(), ' ');
  return plist;
}

TEST(RelaunchProgram, FollowsTheBundlesInfoPlist) {
  Sandbox box;
  struct Case {
    const char* name;
    const char* info_plist;  // nullptr: no Info.plist
    const char* expected;    // file name in MacOS
  };
  const std::string named_next = plist_with("<key>CFBundleExecutable</key><string>quilo-next</string>");
  // Only so much of a file is read: a larger one is no Info.plist.
  const std::string at_limit = padded_to(named_next, 64 * 1024);
  // Together with `at_limit` this pins the boundary: 65536 bytes is still read and 65537 falls
  // back.
  const std::string over_limit = padded_to(named_next, 64 * 1024 + 1);
  const Case cases[] = {
      {"another executable", named_next.c_str(), "quilo-next"},
      {"no Info.plist", nullptr, "quilo"},
      {"not a property list", "garbage", "quilo"},
      {"no such key", "<plist><dict><key>CFBundleName</key><string>Q</string></dict></plist>", "quilo"},
      {"not a string", "<plist><dict><key>CFBundleExecutable</key><integer>3</integer></dict></plist>", "quilo"},
      {"a path, not a name", "<plist><dict><key>CFBundleExecutable</key><string>../../evil</string></dict></plist>",
       "quilo"},
      {"64 KiB", at_limit.c_str(), "quilo-next"},
      {"one byte over 64 KiB", over_limit.c_str(), "quilo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory named after the case, so one case's Info.plist never lands
    // in another's bundle; the plist goes in Contents, the parent of MacOS.
    fs::path macos = box.root() / c.name / "Q.app/Contents/MacOS";
    fs::create_directories(macos);
    if (c.info_plist) write_file(macos.parent_path() / "Info.plist", c.info_plist);
    // The requested `quilo` file is never created; only the name is resolved, against the same
    // MacOS directory.
    EXPECT_EQ(relaunch_program(macos / "quilo"), macos / c.expected);
  }
  // Outside a bundle, even beside an Info.plist: the same program.
  write_file(box.root() / "bin/Info.plist", named_next);
  // `bin` has no Contents/MacOS around it, so the neighbouring Info.plist is ignored.
  EXPECT_EQ(relaunch_program(box.root() / "bin/quilo"), box.root() / "bin/quilo");
  write_file(box.root() / "x/Contents/Info.plist", named_next);
  // Here the program sits directly in Contents with no MacOS directory, which is not the bundle
  // layout either.
  EXPECT_EQ(relaunch_program(box.root() / "x/Contents/quilo"), box.root() / "x/Contents/quilo");
}

// A program that writes its arguments, working directory and one variable
// of its environment beside the bundle.
void write_reporter(const fs::path& file, const std::string& tag) {
  // The output path climbs three levels from the script's directory, which is the sandbox root for
  // `X.app/Contents/MacOS`. Brackets make an empty argument visible as `[]`. The report is written
  // to `.part` and then renamed, so the poller never reads a half-written file.
  write_file(file,
             "#!/bin/sh\nout=\"$(dirname \"$0\")/../../../ran.txt\"\n"
             "{ echo " + tag + "; for a in \"$@\"; do echo \"[$a]\"; done; pwd; echo \"$RELAUNCH_MARK\"; } > \"$out.part\"\n"
             "mv \"$out.part\" \"$out\"\n",
             fs::perms(0755));
}

std::string wait_for(const fs::path& file) {
  // Polls for up to 500 × 10 ms, about five seconds, then reads whatever is there; a missing file
  // then fails the comparison.
  for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return read_file(file);
}

TEST(Relaunch, StartsTheNewBundlesExecutableWithTheSameArguments) {
  Sandbox box;
  fs::path app = box.root() / "Quilo.app";
  write_reporter(app / "Contents/MacOS/quilo", "old");
  write_reporter(app / "Contents/MacOS/quilo-next", "new");
  write_file(app / "Contents/Info.plist", plist_with("<key>CFBundleExecutable</key><string>quilo-next</string>"));
  ::setenv("RELAUNCH_MARK", "marked", 1);
  fs::path cwd = fs::current_path();
  fs::create_directories(box.root() / "cwd");
  fs::current_path(box.root() / "cwd");
  // The old executable is passed and the plist must redirect to `quilo-next`. The space, empty
  // string and apostrophe check that each argument arrives separately and intact. Directory and
  // variable are restored right after the call, so the child must have taken them at start.
  relaunch(app / "Contents/MacOS/quilo", {"a b", "--flag", "", "it's"});
  fs::current_path(cwd);
  ::unsetenv("RELAUNCH_MARK");
  EXPECT_EQ(wait_for(box.root() / "ran.txt"),
            "new\n[a b]\n[--flag]\n[]\n[it's]\n" + (box.root() / "cwd").string() + "\nmarked\n");
}

TEST(Relaunch, AFailureToStartIsIgnored) {
  Sandbox box;
  // Neither the directory nor the program exists here.
  relaunch(box.root() / "missing/quilo", {"x"});
  write_file(box.root() / "not-executable", "#!/bin/sh\n", fs::perms(0644));
  // The file exists but has no execute bits.
  relaunch(box.root() / "not-executable", {});
  // Reaching here is the point: no exception, no crash, no wait.
}

}  // namespace
