/*
 * Checks read_small_file with a 16-byte bound against a table of file kinds made in a fresh
 * temporary folder: each case builds its path, reads it, and compares the status and content. A
 * regular file, reached directly or through a link, is read if it is within the bound and is
 * TooLarge above it. A missing path or a dangling link is Missing, and other kinds are Unreadable.
 * Content stays empty whenever nothing is read.
 */
#include "sash/base/small_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Status = sash::SmallFile::Status;

struct Folder {
  fs::path path;
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX in place, so templ
    // has to be a writable buffer.
    std::string templ = (fs::path(tmp && *tmp ? tmp : "/tmp") / "small-file-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Nothing but a regular file of at most the bound is read, and nothing
// blocks: a FIFO without a writer or an endless device included.
TEST(SmallFile, ReadsOnlyARegularFileWithinTheBound) {
  Folder folder;
  const fs::path dir = folder.path;
  constexpr std::size_t kLimit = 16;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    Status status;
    std::string content;
  };
  const Case cases[] = {
      {"empty", [](auto& p) { write(p, ""); }, Status::Read, ""},
      {"at the bound", [](auto& p) { write(p, std::string(kLimit, 'a')); }, Status::Read, std::string(kLimit, 'a')},
      {"one byte over", [](auto& p) { write(p, std::string(kLimit + 1, 'a')); }, Status::TooLarge, ""},
      {"a link to a file", [&](auto& p) { write(dir / "target", "linked"); fs::create_symlink(dir / "target", p); },
       Status::Read, "linked"},
      {"nothing there", [](auto&) {}, Status::Missing, ""},
      {"a dangling link", [](auto& p) { fs::create_symlink("gone", p); }, Status::Missing, ""},
      {"a directory", [](auto& p) { fs::create_directory(p); }, Status::Unreadable, ""},
      {"a FIFO", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Status::Unreadable, ""},
      {"an endless device", [](auto& p) { fs::create_symlink("/dev/zero", p); }, Status::Unreadable, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered name, so nothing one case made is seen by the next; "nothing
    // there" relies on this.
    const fs::path file = dir / ("case-" + std::to_string(++n));
    c.make(file);
    const sash::SmallFile got = sash::read_small_file(file, kLimit);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.content, c.content);
  }
  // Below something that is no directory.
  write(dir / "plain", "x");
  // A regular file used as a directory component counts as Missing, not Unreadable.
  EXPECT_EQ(sash::read_small_file(dir / "plain" / "below", kLimit).status, Status::Missing);
}

}  // namespace
