#include "src/tenant_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// Opens a fresh temporary file beside `path` (same permission bits as the
// file itself would get: 0666 before the file-creation mask).
int open_temporary(const fs::path& path, fs::path& temporary, int& error_number) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  error_number = errno;
  return -1;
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
  fs::path temporary;
  int error_number = 0;
  int fd = open_temporary(path, temporary, error_number);
  if (fd < 0) return os_error(error_number);
  error_number = write_all(fd, origin);
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(temporary.c_str());
    return os_error(error_number);
  }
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
