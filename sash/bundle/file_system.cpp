#include "sash/bundle/file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace sash::bundle {

namespace fs = std::filesystem;

std::error_code FileSystem::create_directory(const fs::path& dir) {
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
  return fs::exists(fs::symlink_status(target, ec));
}

FileSystem& real_file_system() {
  static FileSystem system;
  return system;
}

}  // namespace sash::bundle
