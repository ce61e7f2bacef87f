#include "src/tenant_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include "sash/base/os_error.h"
#include "sash/base/small_file.h"
#include "src/error_line.h"
#include "src/utf8.h"

namespace quilo {
namespace {

namespace fs = std::filesystem;

sash::Error os_error(int error_number) { return sash::Error(sash::os_error_text(error_number)); }

// Writes all of `data` to `fd`, or gives the errno of the failure.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// An origin is a few hundred bytes: a longer file is no tenant origin, and
// start-up must not wait for it.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// Where writing `path` really goes: its symbolic links followed to the final
// target (which need not exist yet, as with a plain create through a
// dangling link). None when the links cannot be followed (a loop, a
// directory that cannot be searched): the in-place write then reports it.
std::optional<fs::path> final_target(const fs::path& path) {
  fs::path current = path;
  for (int links = 0; links <= 40; ++links) {  // the kernel's own limit
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    fs::path text = fs::read_symlink(current, ec);
    if (ec) return std::nullopt;
    current = text.is_absolute() ? text : current.parent_path() / text;
  }
  return std::nullopt;
}

constexpr std::string_view kTemporaryInfix = ".tmp-";

// Whether `fd` is still the file named `path` (no one removed or replaced
// it in between).
bool still_named(int fd, const fs::path& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

// A writer holds its temporary file locked (flock) from just after making
// it until it is renamed over the target or removed, and the clean-up
// removes only temporary files whose lock it can take. Process numbers in
// the names tell nothing here: instances in other PID namespaces share the
// folder and may carry our number, or one of no process we can see.

// Opens a fresh temporary file beside `target`, locked, 0666 before the
// file-creation mask, named after the target and this process. -1 with errno
// set when none can be made.
int open_temporary(const fs::path& target, fs::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target;
    temporary += std::string(kTemporaryInfix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error_number = errno;
      ::close(fd);
      // Another writer's clean-up found it before we locked it and is
      // removing it: take another name.
      if (error_number == EWOULDBLOCK) continue;
      // No lock can be taken here at all, so no clean-up removes it either.
      ::unlink(temporary.c_str());
      errno = error_number;
      return -1;
    }
    // Found and removed before we locked it: what we hold has no name.
    if (!still_named(fd, temporary)) {
      ::close(fd);
      continue;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Removes the temporary files beside `target` that no writer holds: those
// of a write that was killed half-way, and those of earlier versions, which
// did not lock them (named <target>.tmp-<pid>-<n> as well).
void remove_abandoned_temporaries(const fs::path& target) {
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = target.filename().string() + std::string(kTemporaryInfix);
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // <prefix><pid>-<counter>
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) continue;
    if (rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) continue;
    // Only regular files are opened: opening a device or a FIFO can act.
    const fs::path path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);  // its mode copied from a write-only file
    if (fd < 0) continue;
    // Holding the lock, the name cannot change under us: a writer makes a
    // fresh name only where none is, and removes only what it holds.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path)) ::unlink(path.c_str());
    ::close(fd);
  }
}

// What became of replacing the file by a temporary one.
enum class Replaced {
  done,
  in_place,  // the temporary file could not be made or put in place there: rewrite the file itself
  failed,    // `error` tells; the old file is as it was
};

// Whether an error number says that the data does not fit (a full disk, a
// quota, a file-size limit) or that the device failed. After these the old
// file is kept: rewriting it in place would truncate the old origin first
// and then most likely fail the same way. Any other failure of the
// temporary file (the folder refuses a new file or the swap, a bind-mounted
// file, a name too long for the suffix) says nothing about the file itself.
bool data_does_not_fit_or_device_failed(int error_number) {
  return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG || error_number == EIO;
}

Replaced after_failure(int error_number) {
  return data_does_not_fit_or_device_failed(error_number) ? Replaced::failed : Replaced::in_place;
}

// Replaces the regular file `target` (or makes it) by a temporary file
// renamed over it, so that a reader never sees a partial origin. `mode`:
// the existing file's permission bits, kept. Nothing is left behind when a
// step fails.
Replaced replace_file(const fs::path& target, std::optional<mode_t> mode, std::string_view origin, int& error) {
  remove_abandoned_temporaries(target);
  fs::path temporary;
  const int fd = open_temporary(target, temporary);
  if (fd < 0) {
    error = errno;
    return after_failure(error);
  }
  error = 0;
  if (mode && ::fchmod(fd, *mode) != 0) error = errno;
  if (error == 0) error = write_all(fd, origin);
  if (error == 0) {
    // Closing a duplicate reports what closing the file would (a network
    // file system's late write error), while `fd` keeps the lock until the
    // file is in place.
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0 || ::close(duplicate) != 0) error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());  // still ours: we hold it
  ::close(fd);
  if (error == 0) return Replaced::done;
  return after_failure(error);
}

// Truncates and writes `path` where it is, through its links. Non-blocking,
// so that a FIFO without a reader fails at once instead of holding the
// window.
int write_in_place(const fs::path& path, std::string_view origin) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  int error_number = write_all(fd, origin);
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  return error_number;
}

}  // namespace

std::optional<std::string> read_tenant_file(const fs::path& path) {
  // Only a regular file of bounded size: a FIFO would block the open or the
  // read, a device may never end.
  sash::SmallFile file = sash::read_small_file(path, kMaxFileSize);
  if (file.status != sash::SmallFile::Status::Read) return std::nullopt;
  if (!is_valid_utf8(file.content)) return std::nullopt;
  std::string_view value = trim_unicode_white_space(file.content);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

sash::Result<void> write_tenant_file(const fs::path& path, std::string_view origin) {
  const fs::path directory = path.parent_path();
  if (!directory.empty()) {
    std::error_code ec;
    fs::create_directories(directory, ec);  // 0777 before the mask
    if (ec) return os_error(ec.value());
  }
  // A link stays a link: the file it leads to is replaced, in its own
  // directory. Only a regular file (or none yet) is replaced; anything else
  // there (a FIFO, a device) is written as it is, never swapped for a file.
  if (std::optional<fs::path> target = final_target(path)) {
    struct stat st {};
    const bool exists = ::lstat(target->c_str(), &st) == 0;
    if (!exists || S_ISREG(st.st_mode)) {
      int error_number = 0;
      switch (replace_file(*target, exists ? std::optional<mode_t>(st.st_mode & 07777) : std::nullopt, origin,
                           error_number)) {
        case Replaced::done:
          return sash::success();
        case Replaced::failed:
          return os_error(error_number);
        case Replaced::in_place:
          break;
      }
    }
  }
  // No temporary file could be made or put in place there, or the target is
  // no regular file: rewrite the file itself, which works wherever the file
  // is writable.
  if (int error_number = write_in_place(path, origin); error_number != 0) return os_error(error_number);
  return sash::success();
}

sash::Result<void> delete_tenant_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return sash::success();
}

void remember_tenant(TenantMemory& memory, std::optional<std::string> value) {
  auto guard = memory.last.lock();
  if (!guard) return;
  if (**guard == value) return;
  if (memory.file) {
    auto done = value ? write_tenant_file(*memory.file, *value) : delete_tenant_file(*memory.file);
    if (!done) {
      write_error_line("前回のテナントを記録できませんでした(" + to_utf8_lossy(memory.file->native()) +
                       "): " + done.error().message);
    }
  }
  // Also after a failed file operation: the same origin is not retried until
  // the value changes again.
  **guard = std::move(value);
}

}  // namespace quilo
