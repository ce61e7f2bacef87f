#include "src/tenant_memory.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "src/poison_mutex.h"
#include "tests/shell/temp_dir.h"

namespace quilo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Poisons `mutex` the way a failing holder does.
template <typename T>
void poison(PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonMutex, KeepsValuesAcrossLocksUntilAHolderFails) {
  PoisonMutex<int> mutex(1);
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, 1);
    **guard = 2;
  }
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, 2);
  }
  poison(mutex);
  EXPECT_FALSE(mutex.lock().has_value());
  EXPECT_FALSE(mutex.lock().has_value()) << "poisoning lasts";
}

// A lock taken and released normally while another exception is already
// unwinding (inside a destructor) is no failure of its holder.
TEST(PoisonMutex, CleanUseDuringUnwindingDoesNotPoison) {
  PoisonMutex<int> mutex(0);
  struct UsesLockOnUnwind {
    PoisonMutex<int>* m;
    ~UsesLockOnUnwind() {
      if (auto guard = m->lock()) **guard = 7;
    }
  };
  try {
    UsesLockOnUnwind user{&mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  auto guard = mutex.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 7);
}

TEST(PoisonMutex, PoisonedLockIsReleasedForTheNextCaller) {
  PoisonMutex<int> mutex(0);
  poison(mutex);
  // Would deadlock if the poisoned lock() kept the mutex.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(mutex.lock());
}

struct ReadCase {
  const char* name;
  std::string content;
  std::optional<std::string> value;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTenantFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTenantFile, TrimsAndValidates) {
  TempDir dir;
  write_file(dir / "last-tenant", GetParam().content);
  EXPECT_EQ(read_tenant_file(dir / "last-tenant"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ReadTenantFile,
    ::testing::Values(
        ReadCase{"plain", "https://acme.quilo.app", "https://acme.quilo.app"},
        ReadCase{"blanks_and_crlf", "  https://acme.quilo.app \r\n", "https://acme.quilo.app"},
        ReadCase{"unicode_white_space", "\u3000\u00a0https://acme.quilo.app\u2028\u0085", "https://acme.quilo.app"},
        ReadCase{"inner_blank_kept", " a b ", "a b"},
        ReadCase{"non_ascii_kept", "https://b\u00fccher.quilo.app", "https://b\u00fccher.quilo.app"},
        // U+FEFF is not white space: the mark stays and the value is unusable later.
        ReadCase{"byte_order_mark_kept", "\xef\xbb\xbfhttps://acme.quilo.app", "\ufeffhttps://acme.quilo.app"},
        ReadCase{"empty", "", std::nullopt},
        ReadCase{"only_white_space", " \t\r\n\u3000", std::nullopt},
        ReadCase{"invalid_byte", "https://acme.quilo.app\xff", std::nullopt},
        ReadCase{"truncated_sequence", "https://acme.quilo.app\xc3", std::nullopt},
        ReadCase{"overlong_slash", "https:\xc0\xaf\xc0\xaf" "acme.quilo.app", std::nullopt},
        ReadCase{"surrogate", "\xed\xa0\x80", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTenantFile, MissingGivesNothing) {
  TempDir dir;
  EXPECT_EQ(read_tenant_file(dir / "last-tenant"), std::nullopt);
}

// Whatever sits at "last-tenant" that is not a regular file of a sane size
// gives no value at once: start-up must never wait on it.
struct KindCase {
  const char* name;
  void (*make)(const fs::path& file);
  std::optional<std::string> value;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kReadLimit = 64 * 1024;
const std::string kOrigin = "https://acme.quilo.app";

// A usable origin padded with blanks to `size` bytes: trimmed, it is valid.
std::string padded_origin(std::size_t size) { return kOrigin + std::string(size - kOrigin.size(), ' '); }

class ReadTenantFileKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ReadTenantFileKinds, ReadsOnlyARegularFileOfBoundedSize) {
  TempDir dir;
  const fs::path file = dir / "last-tenant";
  GetParam().make(file);

  // If the read blocks on a FIFO, a late writer ends it, so that a fault
  // shows as a wrong value rather than a hung test.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread rescue([&] {
    std::unique_lock lock(mutex);
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
    int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, "https://late.quilo.app", 22);
    ::close(fd);
  });
  auto value = read_tenant_file(file);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_one();
  rescue.join();
  EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadTenantFileKinds,
    ::testing::Values(
        KindCase{"fifo_without_writer", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
                 std::nullopt},
        KindCase{"link_to_endless_device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
                 std::nullopt},
        KindCase{"link_to_empty_device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); },
                 std::nullopt},
        KindCase{"directory", [](const fs::path& f) { fs::create_directory(f); }, std::nullopt},
        KindCase{"largest_readable", [](const fs::path& f) { write_file(f, padded_origin(kReadLimit)); },
                 kOrigin},
        KindCase{"one_byte_too_long", [](const fs::path& f) { write_file(f, padded_origin(kReadLimit + 1)); },
                 std::nullopt},
        KindCase{"sparse_gigabyte",
                 [](const fs::path& f) {
                   write_file(f, kOrigin);
                   fs::resize_file(f, std::uintmax_t{1} << 30);
                 },
                 std::nullopt},
        KindCase{"link_to_regular_file",
                 [](const fs::path& f) {
                   write_file(f.parent_path() / "real", kOrigin + "\n");
                   fs::create_symlink("real", f);
                 },
                 kOrigin}),
    [](const auto& info) { return std::string(info.param.name); });

// The user the permission cases run as when the tests run as root.
constexpr uid_t kUnprivileged = 65534;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class TenantFileWrite : public ::testing::Test {
 protected:
  void SetUp() override { saved_mask_ = ::umask(022); }
  void TearDown() override { ::umask(saved_mask_); }

  // Every entry of `directory` but `keep`: left-over temporary files.
  static std::vector<std::string> others(const fs::path& directory, std::string_view keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      if (entry.path().filename() != keep) names.push_back(entry.path().filename());
    return names;
  }

  TempDir dir_;
  mode_t saved_mask_ = 0;
};

TEST_F(TenantFileWrite, WritesTheOriginWholeWithoutLineEnd) {
  const fs::path file = dir_ / "last-tenant";
  ASSERT_TRUE(write_tenant_file(file, "https://acme.quilo.app").ok());
  EXPECT_EQ(read_file(file), "https://acme.quilo.app");
  // A shorter origin replaces a longer one completely.
  ASSERT_TRUE(write_tenant_file(file, "https://b.quilo.app").ok());
  EXPECT_EQ(read_file(file), "https://b.quilo.app");
  EXPECT_EQ(mode_of(file), 0644u) << "0666 before the mask 022";
  EXPECT_TRUE(others(dir_.path(), "last-tenant").empty());
}

TEST_F(TenantFileWrite, CreatesMissingAncestorsWithTheMask) {
  ::umask(0);
  const fs::path file = dir_ / "a/b/c/last-tenant";
  ASSERT_TRUE(write_tenant_file(file, "https://acme.quilo.app").ok());
  EXPECT_EQ(read_file(file), "https://acme.quilo.app");
  EXPECT_EQ(mode_of(dir_ / "a"), 0777u);
  EXPECT_EQ(mode_of(dir_ / "a/b/c"), 0777u);
  EXPECT_EQ(mode_of(file), 0666u);
}

TEST_F(TenantFileWrite, ReplacesByRenameSoReadersNeverSeeAPartialFile) {
  const fs::path file = dir_ / "last-tenant";
  write_file(file, "https://old.quilo.app");
  // A hard link keeps the old inode: an in-place rewrite would change it too.
  fs::create_hard_link(file, dir_ / "old-inode");
  ASSERT_TRUE(write_tenant_file(file, "https://new.quilo.app").ok());
  EXPECT_EQ(read_file(file), "https://new.quilo.app");
  EXPECT_EQ(read_file(dir_ / "old-inode"), "https://old.quilo.app");
}

TEST_F(TenantFileWrite, FailuresGiveTheOsTextAndLeaveNothingBehind) {
  // As root, permission bits do not stop a write; a regular file where a
  // directory should be, and a directory where the file should be, do.
  write_file(dir_ / "plain-file", "x");
  auto under_file = write_tenant_file(dir_ / "plain-file/last-tenant", "https://acme.quilo.app");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().message, "Not a directory (os error 20)");

  fs::create_directory(dir_ / "last-tenant");
  auto over_directory = write_tenant_file(dir_ / "last-tenant", "https://acme.quilo.app");
  ASSERT_FALSE(over_directory.ok());
  EXPECT_EQ(over_directory.error().message, "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir_ / "last-tenant"));
  EXPECT_EQ(others(dir_.path(), "last-tenant"), std::vector<std::string>{"plain-file"});
}

TEST_F(TenantFileWrite, KeepsTheModeOfAnExistingFile) {
  const fs::path file = dir_ / "last-tenant";
  for (mode_t mode : {0600, 0640, 0444, 0660}) {
    write_file(file, "https://old.quilo.app");
    fs::permissions(file, static_cast<fs::perms>(mode));
    ASSERT_TRUE(write_tenant_file(file, "https://acme.quilo.app").ok());
    EXPECT_EQ(read_file(file), "https://acme.quilo.app");
    EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
    fs::remove(file);
  }
  // A new file gets 0666 before the mask.
  ::umask(077);
  ASSERT_TRUE(write_tenant_file(file, "https://acme.quilo.app").ok());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(others(dir_.path(), "last-tenant").empty());
}

// "last-tenant" as a symbolic link: the data goes to the link's final target,
// replaced in the target's own directory; the links stay as they were.
struct LinkCase {
  const char* name;
  // Links to make, in order: where (under the test directory), and the link
  // text ("@" at the start stands for the test directory).
  std::vector<std::pair<std::string, std::string>> links;
  // Where the data must land (under the test directory); empty on failure.
  std::string target;
  // The target's mode before (it exists), or none (it does not).
  std::optional<mode_t> existing;
  // The error text, or empty for success.
  std::string error;
  mode_t mode;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class TenantFileWriteThroughLink : public TenantFileWrite,
                                   public ::testing::WithParamInterface<LinkCase> {};

TEST_P(TenantFileWriteThroughLink, WritesTheFinalTarget) {
  const LinkCase& c = GetParam();
  fs::create_directory(dir_ / "conf");
  fs::create_directory(dir_ / "data");
  if (c.existing) {
    write_file(dir_ / c.target, "https://old.quilo.app");
    fs::permissions(dir_ / c.target, static_cast<fs::perms>(*c.existing));
  }
  auto text = [&](const std::string& link) {
    return link.starts_with("@") ? dir_.path().string() + link.substr(1) : link;
  };
  for (const auto& [where, to] : c.links) fs::create_symlink(text(to), dir_ / where);

  auto done = write_tenant_file(dir_ / "conf/last-tenant", "https://acme.quilo.app");
  if (c.error.empty()) {
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(read_file(dir_ / c.target), "https://acme.quilo.app");
    EXPECT_EQ(mode_of(dir_ / c.target), c.mode) << std::oct << mode_of(dir_ / c.target);
  } else {
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, c.error);
  }
  for (const auto& [where, to] : c.links) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(dir_ / where, ec), text(to)) << where << " is still the same link";
  }
  // Nothing left behind: only the links and the target.
  std::vector<std::string> expected, found;
  for (const auto& [where, to] : c.links) expected.push_back(where);
  if (!c.target.empty() && (c.existing || c.error.empty())) expected.push_back(c.target);
  for (const char* sub : {"conf", "data"})
    for (const auto& entry : fs::directory_iterator(dir_ / sub))
      found.push_back(std::string(sub) + "/" + entry.path().filename().string());
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Links, TenantFileWriteThroughLink,
    ::testing::Values(
        LinkCase{"relative_link_to_another_directory", {{"conf/last-tenant", "../data/real"}}, "data/real", 0600,
                 "", 0600},
        LinkCase{"chain_of_absolute_and_relative_links",
                 {{"data/real-link", "real"}, {"conf/hop", "@/data/real-link"}, {"conf/last-tenant", "hop"}},
                 "data/real",
                 0640,
                 "",
                 0640},
        // A dangling link: the target is made, as a plain create through the
        // link would make it.
        LinkCase{"dangling_link", {{"conf/last-tenant", "@/data/new"}}, "data/new", std::nullopt, "", 0644},
        LinkCase{"link_into_a_missing_directory", {{"conf/last-tenant", "../nowhere/new"}}, "", std::nullopt,
                 "No such file or directory (os error 2)", 0},
        LinkCase{"link_loop", {{"conf/a", "last-tenant"}, {"conf/last-tenant", "a"}}, "", std::nullopt,
                 "Too many levels of symbolic links (os error 40)", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Something that is not a regular file is written in place, never replaced:
// a link to a FIFO or a device must not swap the node for a file. A FIFO
// without a reader fails at once instead of blocking the window.
TEST_F(TenantFileWrite, OtherKindsOfFileAreWrittenInPlaceWithoutBlocking) {
  fs::create_directory(dir_ / "data");
  ASSERT_EQ(::mkfifo((dir_ / "data/fifo").c_str(), 0600), 0);
  fs::create_symlink("data/fifo", dir_ / "last-tenant");
  auto fifo = write_tenant_file(dir_ / "last-tenant", "https://acme.quilo.app");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message, "No such device or address (os error 6)");
  EXPECT_TRUE(fs::is_fifo(dir_ / "data/fifo"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "last-tenant"));

  // With a reader, the origin goes through the FIFO.
  int reader = ::open((dir_ / "data/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_tenant_file(dir_ / "last-tenant", "https://acme.quilo.app").ok());
  char buffer[64] = {};
  ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "https://acme.quilo.app");
  EXPECT_TRUE(fs::is_fifo(dir_ / "data/fifo"));
  EXPECT_EQ(others(dir_ / "data", "fifo"), std::vector<std::string>{});
}

// Runs `body` in a child process and gives what it returned, or "child
// failed". `set_up`, run first in the child, changes what the child may do
// (its user, limits, mounts); false from it fails the child.
std::string in_child(const std::function<bool()>& set_up, const std::function<std::string()>& body) {
  return testing_support::output_of_child(set_up, body).value_or("child failed");
}

// Runs `body` in a child process as a user without special rights (root
// ignores permission bits, and the cases below are about them) and gives
// what it returned.
std::string as_unprivileged(const std::function<std::string()>& body) {
  return in_child(
      [] {
        return ::geteuid() != 0 ||
               (::setgroups(0, nullptr) == 0 && ::setgid(kUnprivileged) == 0 && ::setuid(kUnprivileged) == 0);
      },
      body);
}

// Where the temporary file cannot be made or cannot replace the file, the
// file is rewritten in place, as long as the file itself is writable.
struct PermissionCase {
  const char* name;
  mode_t directory_mode;
  bool file_is_the_writers;  // else the directory owner's
  mode_t file_mode;
  std::string error;         // empty: success
  bool needs_second_user;
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class TenantFileWritePermissions : public TenantFileWrite,
                                   public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(TenantFileWritePermissions, FallsBackToWritingInPlace) {
  const PermissionCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (c.needs_second_user && !root) GTEST_SKIP() << "needs a file owned by another user: run as root";
  const uid_t writer = root ? kUnprivileged : ::geteuid();
  const fs::path directory = dir_ / "conf";
  const fs::path file = directory / "last-tenant";
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
  fs::create_directory(directory);
  write_file(file, "https://old.quilo.app");
  if (c.file_is_the_writers) {
    ASSERT_EQ(::chown(file.c_str(), writer, writer), 0);
  }
  fs::permissions(file, static_cast<fs::perms>(c.file_mode));
  fs::permissions(directory, static_cast<fs::perms>(c.directory_mode));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  std::string result = as_unprivileged([&] {
    auto done = write_tenant_file(file, "https://acme.quilo.app");
    return done.ok() ? std::string("ok") : done.error().message;
  });
  fs::permissions(directory, static_cast<fs::perms>(0755));

  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  if (c.error.empty()) {
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(read_file(file), "https://acme.quilo.app");
  } else {
    EXPECT_EQ(result, c.error);
    EXPECT_EQ(read_file(file), "https://old.quilo.app");
  }
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, c.file_mode);
  EXPECT_TRUE(others(directory, "last-tenant").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, TenantFileWritePermissions,
    ::testing::Values(
        PermissionCase{"directory_read_only_file_writable", 0555, true, 0600, "", false},
        // In a sticky directory the temporary file is made, but may not
        // replace a file of the directory's owner.
        PermissionCase{"sticky_directory_refuses_the_rename", 01777, false, 0666, "", true},
        PermissionCase{"neither_writable", 0555, true, 0444, "Permission denied (os error 13)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails after the temporary file was made (a full disk, a
// quota, a file-size limit) leaves the old file exactly as it was: rewriting
// it in place would truncate it first and then fail too.
struct WriteFailureCase {
  const char* name;
  // Run in the child before the old file is written into `directory`.
  std::function<bool(const fs::path& directory)> before;
  // Run in the child after the old file is there.
  std::function<bool(const fs::path& directory)> exhaust;
  std::string error;
  bool needs_root;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class TenantFileWriteFailure : public TenantFileWrite, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(TenantFileWriteFailure, LeavesTheOldFileAsItWas) {
  const WriteFailureCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs a file system of its own: run as root";
  const fs::path directory = dir_ / "conf";
  fs::create_directory(directory);
  const std::string seen = in_child([&] { return c.before(directory); },
                                    [&] {
                                      const fs::path file = directory / "last-tenant";
                                      write_file(file, "https://old.quilo.app");
                                      struct stat before {};
                                      ::stat(file.c_str(), &before);
                                      if (!c.exhaust(directory)) return std::string("exhaust failed");
                                      auto done = write_tenant_file(file, "https://acme.quilo.app");
                                      struct stat after {};
                                      ::stat(file.c_str(), &after);
                                      std::string out = done.ok() ? "ok" : done.error().message;
                                      out += "|" + read_file(file);
                                      out += after.st_ino == before.st_ino ? "|same inode" : "|new inode";
                                      for (const auto& name : others(directory, "last-tenant"))
                                        if (name != "filler") out += "|left " + name;
                                      return out;
                                    });
  EXPECT_EQ(seen, c.error + "|https://old.quilo.app|same inode");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TenantFileWriteFailure,
    ::testing::Values(
        WriteFailureCase{"file_size_limit",
                         [](const fs::path&) {
                           // The limit signals SIGXFSZ, which would end the process.
                           ::signal(SIGXFSZ, SIG_IGN);
                           return true;
                         },
                         [](const fs::path&) {
                           const rlimit limit{10, 10};
                           return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
                         },
                         "File too large (os error 27)", false},
        WriteFailureCase{"full_disk",
                         [](const fs::path& directory) {
                           return ::unshare(CLONE_NEWNS) == 0 &&
                                  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                  ::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=64k") == 0;
                         },
                         [](const fs::path& directory) {
                           // Every block taken; inodes are left, so the
                           // temporary file is made and its write fails.
                           int fd = ::open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                           if (fd < 0) return false;
                           const std::string block(4096, 'x');
                           while (::write(fd, block.data(), block.size()) > 0) {
                           }
                           const bool full = errno == ENOSPC;
                           ::close(fd);
                           return full;
                         },
                         "No space left on device (os error 28)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A temporary file of a write that was killed half-way is removed by the next
// write; one of a process that still runs is its own.
TEST_F(TenantFileWrite, RemovesTemporaryFilesOfEndedWrites) {
  const fs::path file = dir_ / "last-tenant";
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = "last-tenant.tmp-" + std::to_string(ended) + "-0";
  const std::string own_earlier = "last-tenant.tmp-" + std::to_string(::getpid()) + "-999999";
  const std::string running = "last-tenant.tmp-" + std::to_string(::getppid()) + "-3";
  for (const std::string& name : {dead, own_earlier, running, std::string("other.tmp-1-1"),
                                  std::string("last-tenant.tmp-notapid")})
    write_file(dir_ / name, "https://half");
  write_file(file, "https://old.quilo.app");

  ASSERT_TRUE(write_tenant_file(file, "https://acme.quilo.app").ok());
  EXPECT_EQ(read_file(file), "https://acme.quilo.app");
  auto left = others(dir_.path(), "last-tenant");
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept = {running, "last-tenant.tmp-notapid", "other.tmp-1-1"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
}

TEST_F(TenantFileWrite, DeleteTreatsAMissingFileAsDeleted) {
  const fs::path file = dir_ / "last-tenant";
  write_file(file, "https://acme.quilo.app");
  EXPECT_TRUE(delete_tenant_file(file).ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(delete_tenant_file(file).ok());
  EXPECT_TRUE(delete_tenant_file(dir_ / "no/such/dir/last-tenant").ok());

  fs::create_directory(file);
  auto directory = delete_tenant_file(file);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");
}

// The error line and the value that follows anyway.
class RememberTenant : public ::testing::Test {
 protected:
  std::optional<std::string> last(TenantMemory& memory) {
    auto guard = memory.last.lock();
    EXPECT_TRUE(guard);
    return guard ? **guard : std::nullopt;
  }
  // Runs remember_tenant and gives what it wrote on standard error.
  std::string remember(TenantMemory& memory, std::optional<std::string> value) {
    ::testing::internal::CaptureStderr();
    remember_tenant(memory, std::move(value));
    return ::testing::internal::GetCapturedStderr();
  }
  TempDir dir_;
};

TEST_F(RememberTenant, WritesOnlyOnChange) {
  const fs::path file = dir_ / "last-tenant";
  TenantMemory memory(file, std::nullopt);
  EXPECT_EQ(remember(memory, "https://acme.quilo.app"), "");
  EXPECT_EQ(read_file(file), "https://acme.quilo.app");

  // The same value again writes nothing: a marker put in the file survives.
  write_file(file, "marker");
  EXPECT_EQ(remember(memory, "https://acme.quilo.app"), "");
  EXPECT_EQ(read_file(file), "marker");

  EXPECT_EQ(remember(memory, "https://beta.quilo.app"), "");
  EXPECT_EQ(read_file(file), "https://beta.quilo.app");

  EXPECT_EQ(remember(memory, std::nullopt), "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(last(memory), std::nullopt);
}

TEST_F(RememberTenant, ForgettingNothingLeavesTheFileAlone) {
  // A file that gave no value (blank, not UTF-8) stays until the next change.
  const fs::path file = dir_ / "last-tenant";
  write_file(file, "\xff\xfe");
  TenantMemory memory(file, std::nullopt);
  EXPECT_EQ(remember(memory, std::nullopt), "");
  EXPECT_EQ(read_file(file), "\xff\xfe");
}

TEST_F(RememberTenant, ForgettingADeletedFileIsSilent) {
  TenantMemory memory(dir_ / "last-tenant", "https://acme.quilo.app");
  EXPECT_EQ(remember(memory, std::nullopt), "");
  EXPECT_EQ(last(memory), std::nullopt);
}

TEST_F(RememberTenant, FailedFileOperationsGiveOneLinePerChangeAndTheValueFollows) {
  write_file(dir_ / "config", "a regular file where the directory should be");
  const fs::path file = dir_ / "config/last-tenant";
  const std::string line = "前回のテナントを記録できませんでした(" + file.string() + "): Not a directory (os error 20)\n";
  TenantMemory memory(file, std::nullopt);

  EXPECT_EQ(remember(memory, "https://acme.quilo.app"), line);
  EXPECT_EQ(last(memory), "https://acme.quilo.app");
  EXPECT_EQ(remember(memory, "https://acme.quilo.app"), "") << "no change, no retry";
  EXPECT_EQ(remember(memory, "https://beta.quilo.app:8443"), line);
  EXPECT_EQ(last(memory), "https://beta.quilo.app:8443");
  EXPECT_EQ(remember(memory, std::nullopt), line) << "deleting under a file fails too";
  EXPECT_EQ(last(memory), std::nullopt);
}

TEST_F(RememberTenant, ErrorLineShowsAPathThatIsNotUtf8WithReplacementCharacters) {
  const fs::path parent = dir_.path() / "caf\xe9";
  write_file(parent, "x");
  TenantMemory memory(parent / "last-tenant", std::nullopt);
  EXPECT_EQ(remember(memory, "https://acme.quilo.app"),
            "前回のテナントを記録できませんでした(" + dir_.path().string() +
                "/caf\ufffd/last-tenant): Not a directory (os error 20)\n");
}

TEST_F(RememberTenant, WithoutAFileTheMemoryLivesInMemoryOnly) {
  TenantMemory memory(std::nullopt, std::nullopt);
  EXPECT_EQ(remember(memory, "https://acme.quilo.app"), "");
  EXPECT_EQ(last(memory), "https://acme.quilo.app");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(RememberTenant, PoisonedMemoryIsSkippedSilently) {
  const fs::path file = dir_ / "last-tenant";
  TenantMemory memory(file, "https://acme.quilo.app");
  poison(memory.last);
  EXPECT_EQ(remember(memory, "https://beta.quilo.app"), "");
  EXPECT_EQ(remember(memory, std::nullopt), "");
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace quilo
