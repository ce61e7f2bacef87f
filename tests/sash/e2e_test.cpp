// End to end: the window shell's scenarios (scenario.cpp) in a virtual X
// display of their own, with HOME, the XDG directories and TMPDIR in a
// temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the file cannot be opened. The restart test relies on this to treat a
// marker that is not there yet as not written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at '\n' without keeping it. A final newline adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Position of the first line equal to `line`, or -1 when there is none. The order checks compare
// these first occurrences.
long index_of(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : it - lines.begin();
}

struct Outcome {
  int status = -1;  // exit status, or -1 when killed
  std::vector<std::string> out;
  // Kept whole, not split into lines, because the tests look for messages that span a newline.
  std::string err;
};

// Each test gets its own temporary root under /tmp and its own Xvfb server. The scenario's output
// files are written into that root.
class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so `tmpl` then holds the created directory's path.
    char tmpl[] = "/tmp/sash-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* dir : {"home", "config", "data", "cache", "tmp", "work", "runtime"}) fs::create_directories(root_ / dir);
    // Only the owner may use the runtime directory (0700), as the XDG base directory rules require
    // of XDG_RUNTIME_DIR.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    start_display();
  }

  void TearDown() override {
    // `xvfb_` is above zero only when fork gave back a child. It is -1 before start_display runs,
    // and fork also returns -1 on failure.
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
    // The root is left in place after a failure, so the scenario's .out and .err files can still
    // be read.
    if (!HasFailure()) fs::remove_all(root_);
  }

  // Xvfb picks a free display number itself and writes it, ending in a newline, to the descriptor
  // passed with -displayfd. The parent reads that number from the pipe.
  void start_display() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = ::fork();
    ASSERT_GE(xvfb_, 0);
    // In the child, Xvfb's output goes to /dev/null. The pipe's write end is inherited and named
    // to Xvfb by its number.
    if (xvfb_ == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
  }

  // Runs one scenario and waits for it (at most `seconds`).
  Outcome run(const std::string& scenario, int seconds = 60) {
    // Named after the scenario and truncated by each run. A second run of the same scenario
    // overwrites the first run's files, which have already been read by then.
    const fs::path out = root_ / (scenario + ".out"), err = root_ / (scenario + ".err");
    pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // Clears the variables the scenario could otherwise inherit from the test's session. The
      // ones set below then point only into the temporary root and the private display.
      for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOWNLOAD_DIR",
                               "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::setenv("HOME", (root_ / "home").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
      ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
      ::setenv("GDK_BACKEND", "x11", 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::execl(SASH_SCENARIO, SASH_SCENARIO, scenario.c_str(), (root_ / "work").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // Checks for the child's end every 20 ms without blocking, so the deadline can be enforced.
    while (true) {
      pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) {
        // A child killed by a signal is recorded as -1, like one the timeout killed.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      // On timeout the whole process group is killed and reaped, and the test is marked failed.
      // The output written so far is still read below.
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ADD_FAILURE() << scenario << " did not end within " << seconds << " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read only after the child has ended, so both files are complete.
    outcome.out = lines_of(read_file(out));
    outcome.err = read_file(err);
    return outcome;
  }

  std::string dump(const Outcome& o) {
    std::string text = "status " + std::to_string(o.status) + "\nstdout:\n";
    for (const auto& line : o.out) text += "  " + line + "\n";
    return text + "stderr:\n" + o.err;
  }

  // Files anywhere under the temporary home tree whose name is `name`.
  std::vector<fs::path> files_named(const std::string& name) {
    std::vector<fs::path> found;
    for (const char* dir : {"home", "tmp", "data", "cache"}) {
      for (auto& entry : fs::recursive_directory_iterator(root_ / dir, fs::directory_options::skip_permission_denied)) {
        if (entry.path().filename().string().find(name) != std::string::npos) found.push_back(entry.path());
      }
    }
    return found;
  }

  fs::path root_;
  std::string display_;
  pid_t xvfb_ = -1;
};

// One launch of the main-window scenario, looked at from every side.
TEST_F(ShellE2E, MainWindowLifecycle) {
  Outcome o = run("window");
  ASSERT_FALSE(o.out.empty()) << dump(o);
  EXPECT_EQ(o.status, 0) << dump(o);
  {
    SCOPED_TRACE("the set-up step runs once, before any other event");
    EXPECT_EQ(o.out.front(), "setup 1") << dump(o);
    // Exactly one line starts with "setup ". Together with the first-line check, this means the
    // step ran once and came before everything else.
    EXPECT_EQ(std::count_if(o.out.begin(), o.out.end(), [](auto& l) { return l.rfind("setup ", 0) == 0; }), 1);
    EXPECT_LT(index_of(o.out, "setup 1"), index_of(o.out, "queued job")) << dump(o);
    EXPECT_LT(index_of(o.out, "setup 1"), index_of(o.out, "queued timeout")) << dump(o);
    EXPECT_LT(index_of(o.out, "setup 1"), index_of(o.out, "event ready")) << dump(o);
  }
  const std::string page = "file://" + (root_ / "work").string();
  {
    SCOPED_TRACE("the first load and the iframe's load reach the navigation handler");
    EXPECT_TRUE(has_line(o.out, "navigation " + page + "/index.html")) << dump(o);
    EXPECT_TRUE(has_line(o.out, "navigation " + page + "/frame.html")) << dump(o);
  }
  {
    SCOPED_TRACE("window.open reaches the new-window handler and yields null; scripts in order");
    EXPECT_TRUE(has_line(o.out, "new-window https://outside.localhost/popup")) << dump(o);
    // The page's report: what window.open returned, and the order in which the injected scripts
    // ran.
    EXPECT_TRUE(has_line(o.out, R"(page {"opened":null,"order":["object","dialog-script"]})")) << dump(o);
  }
  {
    SCOPED_TRACE("title, inner size (the web view's), minimum size, centred");
    EXPECT_TRUE(has_line(o.out, "title Sash Test Window")) << dump(o);
    EXPECT_TRUE(has_line(o.out, "inner 640x480")) << dump(o);
    EXPECT_TRUE(has_line(o.out, "shrunk 400x300")) << dump(o);
    // Each offset must be within 2 pixels of centred. dx and dy start at 99, so a line that sscanf
    // cannot parse fails both checks.
    auto centre = std::find_if(o.out.begin(), o.out.end(), [](auto& l) { return l.rfind("centre-offset ", 0) == 0; });
    ASSERT_NE(centre, o.out.end()) << dump(o);
    int dx = 99, dy = 99;
    std::sscanf(centre->c_str(), "centre-offset %d,%d", &dx, &dy);
    EXPECT_LE(std::abs(dx), 2) << *centre;
    EXPECT_LE(std::abs(dy), 2) << *centre;
  }
  {
    SCOPED_TRACE("a frame document the view cannot show is not saved");
    EXPECT_FALSE(has_line(o.out, "download-saved")) << dump(o);
    EXPECT_TRUE(files_named("data2.bin").empty()) << dump(o);
  }
  {
    SCOPED_TRACE("closing the window ends the process with 0");
    EXPECT_TRUE(has_line(o.out, "event exit-requested 0")) << dump(o);
    EXPECT_TRUE(has_line(o.out, "event exit 0")) << dump(o);
  }
}

TEST_F(ShellE2E, CookiesAndSiteStorageOutliveALaunch) {
  Outcome first = run("persist");
  EXPECT_EQ(first.status, 0) << dump(first);
  EXPECT_TRUE(has_line(first.out, R"(found {"cookie":"served=1","stored":null})")) << dump(first);
  // The cookie store sits under XDG_DATA_HOME, in a folder named after the identifier.
  EXPECT_TRUE(fs::exists(root_ / "data" / "com.example.sash.test" / "cookies.sqlite")) << dump(first);
  Outcome second = run("persist");
  EXPECT_EQ(second.status, 0) << dump(second);
  // The second launch sees the cookie set by script and the stored value from the first launch, so
  // both survived the restart of the process.
  EXPECT_TRUE(has_line(second.out, R"(found {"cookie":"script=2; served=1","stored":"yes"})")) << dump(second);
  // Neither the attachment nor the download started by the program was saved, either time.
  EXPECT_FALSE(has_line(first.out, "download-saved")) << dump(first);
  EXPECT_FALSE(has_line(second.out, "download-saved")) << dump(second);
  EXPECT_TRUE(files_named("report").empty()) << dump(second);
  EXPECT_TRUE(files_named("saved").empty()) << dump(second);
}

TEST_F(ShellE2E, ALinkAskedAboutOnceItLoadsCanStillBeCancelled) {
  Outcome o = run("late-answer");
  EXPECT_EQ(o.status, 0) << dump(o);
  std::string served;
  for (const auto& line : o.out)
    if (line.starts_with("committed ")) served = line.substr(10, line.find('/', 17) - 10);
  ASSERT_FALSE(served.empty()) << dump(o);
  // The blocked link was asked about exactly once and never committed, even though the answer came
  // after loading had begun.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), "navigation " + served + "/blocked"), 1) << dump(o);
  EXPECT_FALSE(has_line(o.out, "committed " + served + "/blocked")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "navigation " + served + "/allowed")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "committed " + served + "/allowed")) << dump(o);
}

TEST_F(ShellE2E, AnAllowedNewWindowIsAWindowOfItsOwn) {
  Outcome o = run("new-window-allow");
  EXPECT_EQ(o.status, 0) << dump(o);
  EXPECT_TRUE(has_line(o.out, "new-window about:blank")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "opened true")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "shown 2")) << dump(o);
  // Closing the first window leaves the application running for the other.
  EXPECT_TRUE(has_line(o.out, "after closing main, shown 1")) << dump(o);
  // The main window's closing did not end the application: the count dropped to one before any
  // exit was requested.
  EXPECT_LT(index_of(o.out, "after closing main, shown 1"), index_of(o.out, "event exit-requested 0")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "event exit 0")) << dump(o);
}

TEST_F(ShellE2E, EntriesMarkedForCreationAreMadeBeforeTheSetupStep) {
  Outcome o = run("configured");
  EXPECT_EQ(o.status, 0) << dump(o);
  EXPECT_TRUE(has_line(o.out, "configured made Made By The Shell")) << dump(o);
  EXPECT_EQ(std::count_if(o.out.begin(), o.out.end(), [](auto& l) { return l.rfind("configured ", 0) == 0; }), 1)
      << dump(o);
}

TEST_F(ShellE2E, SetupFailureIsFatalWith101) {
  Outcome o = run("setup-error");
  // A failing set-up step ends the process with 101, and the message goes to stderr on a line of
  // its own.
  EXPECT_EQ(o.status, 101) << dump(o);
  EXPECT_NE(o.err.find("\nFailed to setup app: error encountered during setup hook: the disk is on fire\n"),
            std::string::npos)
      << dump(o);
  EXPECT_FALSE(has_line(o.out, "event ready")) << dump(o);
}

TEST_F(ShellE2E, WindowBuildErrorsFailTheSetup) {
  Outcome o = run("duplicate-label");
  EXPECT_EQ(o.status, 101) << dump(o);
  EXPECT_NE(o.err.find("Failed to setup app: error encountered during setup hook: a window with the label `main` "
                       "already exists"),
            std::string::npos)
      << dump(o);
}

TEST_F(ShellE2E, ExitRequestFromAWorkerEndsWithItsCode) {
  Outcome o = run("exit-code");
  EXPECT_EQ(o.status, 7) << dump(o);
  EXPECT_TRUE(has_line(o.out, "event exit-requested 7")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "event exit 7")) << dump(o);
}

TEST_F(ShellE2E, RestartFromAWorkerRelaunchesWithTheSameArguments) {
  Outcome o = run("restart");
  EXPECT_EQ(o.status, 0) << dump(o);
  EXPECT_TRUE(has_line(o.out, "restarting")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "event exit-requested 2147483647")) << dump(o);
  const fs::path marker = root_ / "work" / "second-run";
  // Waits up to 600 × 50 ms = 30 s, because the relaunched process may write the marker after the
  // first one has already ended.
  for (int i = 0; i < 600 && read_file(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(marker), "relaunched with restart " + (root_ / "work").string());
}

TEST_F(ShellE2E, DefaultMenuAboutEditAndQuit) {
  Outcome o = run("menu");
  EXPECT_EQ(o.status, 0) << dump(o);
  EXPECT_TRUE(has_line(o.out,
                       "menu |Sash Test[|About Sash Test|-|Quit Sash Test]|Edit[|Undo|Redo|-|Cut|Copy|Paste|Select All]"))
      << dump(o);
  EXPECT_TRUE(has_line(o.out, "about Sash Test 1.2.3")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "clipboard-has-text yes")) << dump(o);
  EXPECT_TRUE(has_line(o.out, "event exit 0")) << dump(o);
}

TEST_F(ShellE2E, ControlQQuits) {
  Outcome o = run("quit-key");
  EXPECT_EQ(o.status, 0) << dump(o);
  EXPECT_TRUE(has_line(o.out, "event exit-requested 0")) << dump(o);
}

TEST_F(ShellE2E, ATouchBeginsAnActionAndADoubleClickIsNoExtraOne) {
  Outcome o = run("input");
  EXPECT_EQ(o.status, 0) << dump(o);
  for (const char* line : {"nothing does not count", "touch-begin counts", "touch-update-and-end does not count",
                           "button-press counts", "double-click does not count"})
    EXPECT_TRUE(has_line(o.out, line)) << line << "\n" << dump(o);
}

// `mode` picks the scenario "dialog-<mode>"; `answer` is the reply the page is expected to log.
struct DialogCase {
  const char* mode;
  const char* answer;
};

// Lets gtest messages show a case by its mode alone.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.mode; }

class DialogE2E : public ShellE2E, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogE2E, Answers) {
  Outcome o = run(std::string("dialog-") + GetParam().mode);
  EXPECT_EQ(o.status, 0) << dump(o);
  EXPECT_TRUE(has_line(o.out, "dialog Update transient=no")) << dump(o);
  EXPECT_TRUE(has_line(o.out, std::string("answer ") + GetParam().answer)) << dump(o);
}

INSTANTIATE_TEST_SUITE_P(Question, DialogE2E,
                         ::testing::Values(DialogCase{"click-ok", "yes"}, DialogCase{"click-cancel", "no"},
                                           DialogCase{"close", "no"}, DialogCase{"return-when-focused", "yes"}),
                         [](const auto& info) {
                           // Hyphens are removed because gtest parameter names may hold only
                           // letters, digits and underscores: "click-ok" becomes "clickok".
                           std::string name = info.param.mode;
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(ShellE2E, AReturnTypedAsTheQuestionAppearsIsNoConsent) {
  Outcome o = run("dialog-return-while-appearing");
  EXPECT_EQ(o.status, 0) << dump(o);
  // The page kept the keyboard: the Return typed into it reached it, the
  // one typed into the dialog did not.
  EXPECT_TRUE(has_line(o.out, "page-enters 1")) << dump(o);
  // The dialog got its Return while it still ignored keys, and it answered
  // only when it was closed.
  EXPECT_TRUE(has_line(o.out, "dialog-key guarded=yes")) << dump(o);
  // Closing the dialog without consent gives "no", even though a Return reached it.
  EXPECT_TRUE(has_line(o.out, "answer no")) << dump(o);
}

}  // namespace
