#include "src/tenant_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include "sash/base/os_error.h"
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

// Opens a fresh temporary file beside `target`, 0666 before the
// file-creation mask.
int open_temporary(const fs::path& target, fs::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Replaces the regular file `target` (or makes it) by a temporary file
// renamed over it, so that a reader never sees a partial origin. `mode`:
// the existing file's permission bits, kept. False when any step fails;
// nothing is left behind then.
bool replace_file(const fs::path& target, std::optional<mode_t> mode, std::string_view origin) {
  fs::path temporary;
  int fd = open_temporary(target, temporary);
  if (fd < 0) return false;
  bool ok = (!mode || ::fchmod(fd, *mode) == 0) && write_all(fd, origin) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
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
  // Only a regular file: a FIFO would block the open or the read, a device
  // may never end. Checked before opening, since opening a device can act by
  // itself, and again on what was opened, which is opened non-blocking in
  // case a FIFO took the file's place in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // One byte more than the limit tells a file that is too long.
  std::string content(kMaxFileSize + 1, '\0');
  std::size_t size = 0;
  while (size < content.size()) {
    ssize_t n = ::read(fd, content.data() + size, content.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (size > kMaxFileSize) return std::nullopt;
  content.resize(size);
  if (!is_valid_utf8(content)) return std::nullopt;
  std::string_view value = trim_unicode_white_space(content);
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
      if (replace_file(*target, exists ? std::optional<mode_t>(st.st_mode & 07777) : std::nullopt, origin))
        return sash::success();
    }
  }
  // The temporary file could not be made, written or put in place (a
  // directory the user may not write, a sticky directory, a full disk):
  // rewrite the file itself, which works wherever the file is writable.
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
