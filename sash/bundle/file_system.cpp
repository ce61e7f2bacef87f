/*
 * Carries out each FileSystem operation with one POSIX call or std::filesystem function, and turns
 * a failed call's errno into a generic-category std::error_code. The predicates answer false when
 * their call fails. real_file_system hands out a single instance, built on first use.
 */
#include "sash/bundle/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sash::bundle {

namespace fs = std::filesystem;

std::error_code FileSystem::create_directory(const fs::path& dir) {
  // errno is taken right after mkdir fails, so EEXIST reaches make_temp_dir unchanged, and
  // make_temp_dir then tries another name.
  if (::mkdir(dir.c_str(), 0700) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code FileSystem::rename(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code FileSystem::remove_all(const fs::path& target) {
  std::error_code ec;
  fs::remove_all(target, ec);
  return ec;
}

bool FileSystem::exists(const fs::path& target) {
  std::error_code ec;
  // A lookup error gives a status that exists() rejects, so the answer is false.
  return fs::exists(fs::symlink_status(target, ec));
}

bool FileSystem::on_other_file_systems(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

bool FileSystem::writable(const fs::path& dir) {
  // The effective IDs, which are the ones that act.
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool FileSystem::read_only(const fs::path& target) {
  struct statvfs st {};
  return ::statvfs(target.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}

FileSystem& real_file_system() {
  static FileSystem system;
  return system;
}

}  // namespace sash::bundle
