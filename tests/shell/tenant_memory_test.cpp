#include "src/tenant_memory.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "sash/base/os_error.h"
#include "src/poison_mutex.h"
#include "syscall_fault.h"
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
                                        if (!name.starts_with("filler")) out += "|left " + name;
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
                           return testing_support::enter_private_tmpfs(directory, "size=64k");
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
                         "No space left on device (os error 28)", true},
        WriteFailureCase{"no_inodes_left",
                         [](const fs::path& directory) {
                           return testing_support::enter_private_tmpfs(directory, "size=1m,nr_inodes=8");
                         },
                         [](const fs::path& directory) {
                           // Blocks are left, inodes are not: the temporary
                           // file cannot be made at all.
                           for (int i = 0;; ++i) {
                             const fs::path filler = directory / ("filler-" + std::to_string(i));
                             int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                             if (fd < 0) return errno == ENOSPC;
                             ::close(fd);
                           }
                         },
                         "No space left on device (os error 28)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The in-place write is skipped for exactly the errors that say the data
// does not fit or the device failed. Every other way the temporary file can
// fail (made, locked, given the old mode, written, closed, put in place)
// leaves the data to be written in place. Cases the file systems here make
// for real follow; this table makes each step fail with each kind of error
// in the kernel, which covers what no file system here gives on that step (a
// quota, a device error, a failing close).
enum class Step { create, lock, fchmod, write, close, rename };

const char* step_name(Step step) {
  switch (step) {
    case Step::create: return "create";
    case Step::lock: return "lock";
    case Step::fchmod: return "fchmod";
    case Step::write: return "write";
    case Step::close: return "close";
    case Step::rename: return "rename";
  }
  return "?";
}

void PrintTo(Step step, std::ostream* os) { *os << step_name(step); }

const std::string kNewOrigin = "https://acme.quilo.app";

// The system calls of `step` on the temporary file. `first_new`: the lowest
// number a file opened from now on gets; writes and closes on lower ones
// (the test's own output) pass, and so do writes of another length (the
// sanitizers' own probes).
std::vector<testing_support::SyscallFault> calls_of(Step step, int first_new) {
  using Fault = testing_support::SyscallFault;
  using Test = Fault::Test;
  const Fault::Argument new_descriptor{Test::at_least, 0, static_cast<std::uint32_t>(first_new)};
  switch (step) {
    case Step::create:
      // The in-place open does not ask for a fresh file.
      return {Fault{SYS_openat, {{Test::bits_set, 2, O_EXCL}}}};
    case Step::lock:
      return {Fault{SYS_flock}};
    case Step::fchmod:
      return {Fault{SYS_fchmod}};
    case Step::write:
      return {Fault{SYS_write, {new_descriptor, {Test::equal, 2, static_cast<std::uint32_t>(kNewOrigin.size())}}}};
    case Step::close:
      return {Fault{SYS_close, {new_descriptor}}};
    case Step::rename:
      return {
#ifdef SYS_rename
          Fault{SYS_rename},
#endif
          Fault{SYS_renameat}, Fault{SYS_renameat2}};
  }
  return {};
}

struct Errno {
  int number;
  const char* name;
};

void PrintTo(const Errno& e, std::ostream* os) { *os << e.name; }

// The data does not fit, or the device failed.
const Errno kKeepTheOldFile[] = {{ENOSPC, "ENOSPC"}, {EDQUOT, "EDQUOT"}, {EFBIG, "EFBIG"}, {EIO, "EIO"}};
// Anything else: the place refuses the temporary file or the swap.
const Errno kWriteInPlace[] = {
    {EACCES, "EACCES"},   {EPERM, "EPERM"},   {EROFS, "EROFS"},           {EBUSY, "EBUSY"},
    {ENAMETOOLONG, "ENAMETOOLONG"}, {EXDEV, "EXDEV"}, {ENOENT, "ENOENT"}, {EINVAL, "EINVAL"},
    {EMLINK, "EMLINK"},   {ENOLCK, "ENOLCK"}, {EOPNOTSUPP, "EOPNOTSUPP"}, {EOVERFLOW, "EOVERFLOW"},
};

bool keeps_the_old_file(int error_number) {
  return std::any_of(std::begin(kKeepTheOldFile), std::end(kKeepTheOldFile),
                     [&](const Errno& e) { return e.number == error_number; });
}

class TenantFileWriteStepFailure : public TenantFileWrite,
                                   public ::testing::WithParamInterface<std::tuple<Step, Errno>> {};

TEST_P(TenantFileWriteStepFailure, WritesInPlaceUnlessTheDataDoesNotFit) {
  const auto [step, error] = GetParam();
  if (testing_support::kAuditArch == 0) GTEST_SKIP() << "no system call filter for this machine";
  const fs::path file = dir_ / "last-tenant";
  const std::string seen = in_child([] { return true; }, [&, step = step, error = error] {
    write_file(file, "https://old.quilo.app");
    fs::permissions(file, static_cast<fs::perms>(0640));  // an existing mode: the fchmod step runs
    struct stat before {};
    ::stat(file.c_str(), &before);
    if (!testing_support::install_fault(calls_of(step, testing_support::first_new_descriptor()), error.number))
      return std::string("no filter");
    auto done = write_tenant_file(file, kNewOrigin);
    struct stat after {};
    ::stat(file.c_str(), &after);
    std::string out = done.ok() ? "ok" : done.error().message;
    out += "|" + read_file(file);
    out += after.st_ino == before.st_ino ? "|same inode" : "|new inode";
    for (const auto& name : others(dir_.path(), "last-tenant")) out += "|left " + name;
    return out;
  });
  const std::string text = sash::os_error_text(error.number);
  std::string expected;
  if (keeps_the_old_file(error.number)) {
    expected = text + "|https://old.quilo.app|same inode";
  } else if (step == Step::write) {
    // The in-place write fails the same way, after its truncation.
    expected = text + "||same inode";
  } else if (step == Step::close) {
    // Written in place, whose close fails the same way.
    expected = text + "|https://acme.quilo.app|same inode";
  } else {
    expected = "ok|https://acme.quilo.app|same inode";
  }
  EXPECT_EQ(seen, expected);
}

std::string step_fault_name(const ::testing::TestParamInfo<std::tuple<Step, Errno>>& info) {
  return std::string(step_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

constexpr Step kSteps[] = {Step::create, Step::lock, Step::fchmod, Step::write, Step::close, Step::rename};

INSTANTIATE_TEST_SUITE_P(KeepTheOldFile, TenantFileWriteStepFailure,
                         ::testing::Combine(::testing::ValuesIn(kSteps), ::testing::ValuesIn(kKeepTheOldFile)),
                         step_fault_name);
INSTANTIATE_TEST_SUITE_P(WriteInPlace, TenantFileWriteStepFailure,
                         ::testing::Combine(::testing::ValuesIn(kSteps), ::testing::ValuesIn(kWriteInPlace)),
                         step_fault_name);

// Runs `body` in a child process with a mount namespace of its own and a
// fresh tmpfs on `root`, so that mounts and file attributes made there go
// with the child.
std::string in_private_tmpfs(const fs::path& root, const std::function<std::string()>& body) {
  return in_child(
      [&] { return testing_support::enter_private_tmpfs(root, "size=1m"); },
      body);
}

bool bind(const fs::path& from, const fs::path& onto, unsigned long flags = 0) {
  if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return flags == 0 || ::mount(nullptr, onto.c_str(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) == 0;
}

// Real places that take no temporary file or no swap, though the file there
// is writable: the file is written in place, with no error.
struct InPlaceCase {
  const char* name;
  // Makes `root`/conf/last-tenant lead to a file that holds the old origin;
  // gives that file, or nothing when the arrangement failed.
  std::function<std::optional<fs::path>(const fs::path& root)> arrange;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class TenantFileWriteInPlace : public TenantFileWrite, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(TenantFileWriteInPlace, UpdatesTheFileWithoutAnErrorLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs mounts of its own: run as root";
  const fs::path root = dir_.path();
  const std::string seen = in_private_tmpfs(root, [&] {
    fs::create_directory(root / "conf");
    const std::optional<fs::path> data = GetParam().arrange(root);
    if (!data) return std::string("arrange failed");
    struct stat before {};
    ::stat(data->c_str(), &before);
    const fs::path file = root / "conf/last-tenant";
    TenantMemory memory(file, "https://old.quilo.app");
    ::testing::internal::CaptureStderr();
    remember_tenant(memory, "https://acme.quilo.app");
    std::string out = "line: " + ::testing::internal::GetCapturedStderr();
    struct stat after {};
    ::stat(data->c_str(), &after);
    out += "|" + read_file(*data) + "|" + read_file(file);
    out += after.st_ino == before.st_ino ? "|same inode" : "|new inode";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().find(".tmp-") != std::string::npos) out += "|left " + it->path().string();
    return out;
  });
  EXPECT_EQ(seen, "line: |https://acme.quilo.app|https://acme.quilo.app|same inode");
}

INSTANTIATE_TEST_SUITE_P(
    Places, TenantFileWriteInPlace,
    ::testing::Values(
        // As containers mount single files: the rename over a mount point
        // is refused (EBUSY).
        InPlaceCase{"bind_mounted_file",
                    [](const fs::path& root) -> std::optional<fs::path> {
                      fs::create_directory(root / "outside");
                      write_file(root / "outside/last-tenant", "https://old.quilo.app");
                      write_file(root / "conf/last-tenant", "");
                      if (!bind(root / "outside/last-tenant", root / "conf/last-tenant")) return std::nullopt;
                      return root / "outside/last-tenant";
                    }},
        // The temporary name, the target's and a suffix, is longer than a
        // name may be (ENAMETOOLONG).
        InPlaceCase{"link_to_a_long_name",
                    [](const fs::path& root) -> std::optional<fs::path> {
                      fs::create_directory(root / "data");
                      const fs::path target = root / "data" / std::string(NAME_MAX - 7, 'n');
                      write_file(target, "https://old.quilo.app");
                      fs::create_symlink(target, root / "conf/last-tenant");
                      return target;
                    }},
        // The folder is a read-only mount, the file a writable one (EROFS).
        InPlaceCase{"read_only_folder_writable_file",
                    [](const fs::path& root) -> std::optional<fs::path> {
                      fs::create_directory(root / "outside");
                      write_file(root / "outside/last-tenant", "https://old.quilo.app");
                      write_file(root / "conf/last-tenant", "");
                      if (!bind(root / "conf", root / "conf", MS_RDONLY) ||
                          !bind(root / "outside/last-tenant", root / "conf/last-tenant"))
                        return std::nullopt;
                      return root / "outside/last-tenant";
                    }},
        // An immutable folder takes no new name; its file stays writable
        // (EPERM).
        InPlaceCase{"immutable_folder",
                    [](const fs::path& root) -> std::optional<fs::path> {
                      write_file(root / "conf/last-tenant", "https://old.quilo.app");
                      const int fd = ::open((root / "conf").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                      int flags = 0;
                      const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                                       (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
                      if (fd >= 0) ::close(fd);
                      if (!set) return std::nullopt;
                      return root / "conf/last-tenant";
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A process that holds temporary files beside "last-tenant" locked, as a
// writer does while it writes, until it is released.
class TemporaryHolder {
 public:
  explicit TemporaryHolder(const std::vector<fs::path>& files) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      for (const fs::path& file : files) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "https://half", 12) != 12 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      char c;
      while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c;
    ssize_t n;
    while ((n = ::read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    holding_ = n == 1;
  }
  ~TemporaryHolder() { end(); }

  bool holding() const { return holding_; }

  // Lets the holder end and waits for it: its locks are gone.
  void end() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// A temporary file is removed only when no writer holds it. The number in
// its name says nothing: a writer in another PID namespace may carry ours,
// or one of no process here.
TEST_F(TenantFileWrite, RemovesOnlyTemporaryFilesNoWriterHolds) {
  const fs::path file = dir_ / "last-tenant";
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  auto temporary = [](pid_t pid, int n) {
    return "last-tenant.tmp-" + std::to_string(pid) + "-" + std::to_string(n);
  };
  const std::vector<std::string> held = {temporary(::getpid(), 0), temporary(ended, 0)};
  // Left by writes that were killed half-way, or by a version that did not
  // lock them: no one holds them, whatever their number.
  const std::vector<std::string> stale = {temporary(::getpid(), 1), temporary(ended, 1), temporary(::getppid(), 3),
                                          temporary(1, 0)};
  const std::vector<std::string> not_ours = {"other.tmp-1-1", "last-tenant.tmp-notapid", "last-tenant.tmp--1"};
  for (const std::string& name : stale) write_file(dir_ / name, "https://half");
  for (const std::string& name : not_ours) write_file(dir_ / name, "https://half");
  write_file(file, "https://old.quilo.app");
  std::vector<fs::path> held_paths;
  for (const std::string& name : held) held_paths.push_back(dir_ / name);
  TemporaryHolder holder(held_paths);
  ASSERT_TRUE(holder.holding());

  auto left = [&] {
    auto names = others(dir_.path(), "last-tenant");
    std::sort(names.begin(), names.end());
    return names;
  };
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };

  ASSERT_TRUE(write_tenant_file(file, "https://acme.quilo.app").ok());
  EXPECT_EQ(read_file(file), "https://acme.quilo.app");
  std::vector<std::string> kept = not_ours;
  kept.insert(kept.end(), held.begin(), held.end());
  EXPECT_EQ(left(), sorted(kept)) << "the held ones stay, the stale ones go";
  for (const std::string& name : held) EXPECT_EQ(read_file(dir_ / name), "https://half") << name;

  // Once their writer is gone, no one holds them.
  holder.end();
  ASSERT_TRUE(write_tenant_file(file, "https://beta.quilo.app").ok());
  EXPECT_EQ(read_file(file), "https://beta.quilo.app");
  EXPECT_EQ(left(), sorted(not_ours));
}

// Two instances that share the configuration folder, each in a PID
// namespace of its own, so both have the same process number: each one's
// clean-up must leave the other's temporary file alone while it writes.
TEST_F(TenantFileWrite, WritersInOtherPidNamespacesKeepTheirTemporaryFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs PID namespaces: run as root";
  const fs::path file = dir_ / "last-tenant";
  const std::string origins[] = {"https://acme.quilo.app", "https://beta.quilo.app"};
  constexpr int kWrites = 500;
  write_file(file, origins[0]);
  int start[2];
  ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> instances;
  for (const std::string& origin : origins) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      if (::unshare(CLONE_NEWPID) != 0) ::_exit(100);
      const pid_t first = ::fork();  // process number 1 of its namespace
      if (first == 0) {
        char c;
        while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
        }
        int failures = 0;
        for (int i = 0; i < kWrites; ++i)
          if (!write_tenant_file(file, origin).ok()) ++failures;
        ::_exit(::getpid() == 1 ? std::min(failures, 99) : 101);
      }
      int status = 0;
      if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) ::_exit(102);
      ::_exit(WEXITSTATUS(status));
    }
    ASSERT_GT(pid, 0);
    instances.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // both start together
  // A reader meanwhile sees one whole origin or the other, never a partial
  // one, as long as each write is a swap: a write in place (after a
  // temporary file was taken away) would show an empty file for a moment.
  std::map<std::string, int> seen;
  std::vector<int> statuses;
  while (statuses.size() < instances.size()) {
    seen[read_file(file)]++;
    for (pid_t& pid : instances) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        statuses.push_back(status);
        pid = -1;
      }
    }
  }
  for (int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes (100 and above: the namespace could not be made)";
  }
  for (const auto& [content, times] : seen)
    EXPECT_TRUE(content == origins[0] || content == origins[1]) << "read " << times << " times: \"" << content << "\"";
  EXPECT_TRUE(others(dir_.path(), "last-tenant").empty());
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
