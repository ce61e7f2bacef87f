#include "sash/base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sash {

SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit) {
  using Status = SmallFile::Status;
  // Checked before opening, since opening a device can act by itself, and
  // again on what was opened, non-blocking in case a FIFO took its place.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return {errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable, {}};
  if (!S_ISREG(st.st_mode)) return {Status::Unreadable, {}};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {Status::Unreadable, {}};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {Status::Unreadable, {}};
  }
  // One byte more than the bound tells a file that is too long.
  SmallFile out{Status::Read, std::string(limit + 1, '\0')};
  std::size_t size = 0;
  while (size < out.content.size()) {
    const ssize_t n = ::read(fd, out.content.data() + size, out.content.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {Status::Unreadable, {}};
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (size > limit) return {Status::TooLarge, {}};
  out.content.resize(size);
  return out;
}

}  // namespace sash
