#include "sash/bundle/bundle_install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "sash/base/os_error.h"
#include "sash/bundle/archive_unpack.h"
#include "sash/bundle/bundle_info.h"
#include "sash/bundle/temp_dir.h"

namespace sash::bundle {

namespace fs = std::filesystem;

namespace {

Error os_error(const std::error_code& ec) { return Error(os_error_text(ec.value())); }

// Refreshes the bundle's modification time so that the desktop notices the
// new version; the outcome does not matter.
void touch(const fs::path& target) { ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0); }

// Puts the old bundle back after a failed replacement. Whatever a failed
// step left at the install location goes first.
Result<void> restore(FileSystem& fs, const fs::path& old_bundle, const fs::path& install_location) {
  std::error_code ec = fs.rename(old_bundle, install_location);
  if (!ec) return success();
  fs.remove_all(install_location);
  ec = fs.rename(old_bundle, install_location);
  if (!ec) return success();
  return os_error(ec);
}

}  // namespace

Result<void> install_bundle(std::span<const std::uint8_t> archive, const fs::path& install_location,
                            const PrivilegedRunner& run_privileged, FileSystem& fs) {
  // The old bundle is moved into the backup directory, and the new one out
  // of the extraction directory, by renames, which cannot leave a file
  // system: when TMPDIR is on another one than the bundle (/tmp on a tmpfs),
  // both directories go beside the bundle if its folder takes them.
  const fs::path folder = install_location.parent_path();
  const bool folder_writable = fs.writable(folder);
  fs::path root = temp_root();
  if (folder_writable && fs.on_other_file_systems(root, install_location)) root = folder;
  for (;;) {
    auto backup_dir = make_temp_dir(root, kBackupPrefix, fs);
    if (!backup_dir) return backup_dir.take_error();
    TempDir backup(*backup_dir, fs);
    auto extract_dir = make_temp_dir(root, kExtractPrefix, fs);
    if (!extract_dir) return extract_dir.take_error();
    TempDir extracted(*extract_dir, fs);

    if (auto unpacked = unpack_bundle_archive(archive, extracted.path()); !unpacked) return unpacked.take_error();
    // A signed archive can still be a wrong one (an empty or stale release
    // file): never put something that cannot start in the old bundle's place.
    if (auto runnable = check_runnable_bundle(extracted.path()); !runnable)
      return Error(std::string(kNoBundleInArchive) + runnable.error().message);

    const fs::path old_bundle = backup.path() / "current_app";
    if (std::error_code ec = fs.rename(install_location, old_bundle)) {
      // The same file system can still be another mount (a bind mount of
      // TMPDIR's): start again beside the bundle, where a rename leads.
      if (ec.value() == EXDEV && folder_writable && root != folder) {
        root = folder;
        continue;
      }
      // Refused, or across file systems from a folder the user may not write
      // to: administrator rights move it, through a folder of root's beside
      // the bundle.
      const bool privileged =
          ec.value() == EACCES || ec.value() == EPERM || (ec.value() == EXDEV && !folder_writable);
      if (!privileged) return os_error(ec);
      // Not even root replaces a bundle on a read-only mount: say so rather
      // than ask for a password in vain.
      if (fs.read_only(install_location) || fs.read_only(folder)) return os_error({EROFS, std::generic_category()});
      if (auto moved = run_privileged(privileged_move_command(extracted.path(), install_location)); !moved) {
        // What the privileged programs said, if anything, after our own words.
        std::string text(kPrivilegedMoveFailed);
        if (!moved.error().message.empty()) text += ": " + moved.error().message;
        return Error(std::move(text));
      }
      // The extraction directory is gone with the move; it is removed all
      // the same should anything of it be left.
    } else {
      std::error_code step;
      if (fs.exists(install_location)) step = fs.remove_all(install_location);
      if (!step) step = fs.rename(extracted.path(), install_location);
      if (step) {
        if (auto back = restore(fs, old_bundle, install_location); !back) {
          // Keep the only copy of the old bundle rather than delete it with
          // the backup directory.
          backup.release();
          return Error(os_error_text(step.value()) + "; the previous version could not be moved back (" +
                       back.error().message + ") and is kept at " + old_bundle.string());
        }
        return os_error(step);
      }
      extracted.release();
    }
    touch(install_location);
    return success();
  }
}

}  // namespace sash::bundle
