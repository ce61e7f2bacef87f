// Temporary directories of the installation: the backup of the old bundle and
// the new bundle's extraction place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "sash/base/result.h"
#include "sash/bundle/file_system.h"

namespace sash::bundle {

// The 17-character name prefixes that mark the two directories as ours.
inline constexpr std::string_view kBackupPrefix = "quilo-upd-backup-";
inline constexpr std::string_view kExtractPrefix = "quilo-upd-unpack-";

// Where temporary directories go: $TMPDIR (made absolute) when set and not
// empty, else "/tmp".
std::filesystem::path temp_root();

// Six characters from A-Z, a-z and 0-9, from the operating system's random source.
std::string random_suffix();

// Makes `parent`/`prefix` + suffix with a fresh suffix from `suffix` until a
// name is free. Errors: the operating system's text, or
// "too many temporary files exist" when every name tried was taken.
Result<std::filesystem::path> make_temp_dir(const std::filesystem::path& parent, std::string_view prefix,
                                            FileSystem& fs = real_file_system(),
                                            const std::function<std::string()>& suffix = random_suffix);

// A temporary directory removed with its content when this goes out of scope,
// unless release() was called.
class TempDir {
 public:
  TempDir(std::filesystem::path path, FileSystem& fs) : path_(std::move(path)), fs_(&fs) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) fs_->remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
  FileSystem* fs_;
};

}  // namespace sash::bundle
