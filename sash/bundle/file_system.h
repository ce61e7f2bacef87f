// The few file-system operations the installation performs, behind an
// interface so that tests can make any one of them fail.
#pragma once

#include <filesystem>
#include <system_error>

namespace sash::bundle {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // mkdir with mode 0700; EEXIST when the name is taken.
  virtual std::error_code create_directory(const std::filesystem::path& dir);
  // rename(2): a move within one file system.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes `target` and everything below it; success when nothing is there.
  virtual std::error_code remove_all(const std::filesystem::path& target);
  // Whether anything (a dangling link too) is at `target`.
  virtual bool exists(const std::filesystem::path& target);
  // Whether `a` and `b` lie on different file systems, so that no rename
  // leads from one to the other; false when either cannot be looked at.
  virtual bool on_other_file_systems(const std::filesystem::path& a, const std::filesystem::path& b);
  // Whether this process may make and remove entries in `dir`.
  virtual bool writable(const std::filesystem::path& dir);
  // Whether `target` lies on a file system mounted read-only (statvfs's
  // ST_RDONLY); false when it cannot be looked at.
  virtual bool read_only(const std::filesystem::path& target);
};

// The operating system's own file system.
FileSystem& real_file_system();

}  // namespace sash::bundle
