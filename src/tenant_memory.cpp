#include "src/tenant_memory.h"

#include <fcntl.h>
#include <signal.h>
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

// Opens a fresh temporary file beside `target`, 0666 before the
// file-creation mask, named after the target and this process. -1 with errno
// set when none can be made.
int open_temporary(const fs::path& target, fs::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target;
    temporary += std::string(kTemporaryInfix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Removes what a write of `target` that was killed half-way left beside it:
// temporary files of processes that have ended (or of an earlier process
// that had our number). Those of a process that still runs are its own.
void remove_ended_temporaries(const fs::path& target) {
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
    const std::string_view digits = rest.substr(0, dash);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    const bool ended = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
    if (ended) ::unlink(it->path().c_str());
  }
}

// What became of replacing the file by a temporary one.
enum class Replaced {
  done,
  not_here,  // the directory takes no new file, or refuses the swap: rewrite in place
  failed,    // `error` tells; the old file is as it was
};

// Whether an error number says that this directory does not let us make or
// swap in a file (its permissions, a read-only mount), rather than that the
// data could not be stored.
bool refused_here(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// Replaces the regular file `target` (or makes it) by a temporary file
// renamed over it, so that a reader never sees a partial origin. `mode`:
// the existing file's permission bits, kept. Nothing is left behind when a
// step fails.
Replaced replace_file(const fs::path& target, std::optional<mode_t> mode, std::string_view origin, int& error) {
  remove_ended_temporaries(target);
  fs::path temporary;
  int fd = open_temporary(target, temporary);
  if (fd < 0) {
    error = errno;
    return refused_here(error) ? Replaced::not_here : Replaced::failed;
  }
  error = 0;
  if (mode && ::fchmod(fd, *mode) != 0) error = errno;
  if (error == 0) error = write_all(fd, origin);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    // A sticky directory lets us make a file but not swap it for one that is
    // not ours: the data was stored once, so it fits in place too.
    return refused_here(error) ? Replaced::not_here : Replaced::failed;
  }
  if (error == 0) return Replaced::done;
  ::unlink(temporary.c_str());
  return Replaced::failed;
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
          // A full disk, a quota, a size limit: rewriting in place would
          // truncate the old origin first and then fail as well.
          return os_error(error_number);
        case Replaced::not_here:
          break;
      }
    }
  }
  // The directory takes no file of ours (its permissions, a read-only
  // mount), or the target is no regular file: rewrite the file itself, which
  // works wherever the file is writable.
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
