// Installing a verified update archive in place of the running bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "sash/base/result.h"
#include "sash/bundle/file_system.h"
#include "sash/bundle/privileged_move.h"

namespace sash::bundle {

inline constexpr std::string_view kPrivilegedMoveFailed = "Failed to move the new app into place";
// Followed by what is missing, e.g. "Contents/Info.plist is missing".
inline constexpr std::string_view kNoBundleInArchive = "the update archive holds no application bundle: ";

// Replaces the bundle at `install_location` with the archive's content:
// unpacks it into a temporary extraction directory, checks that it is a
// bundle that can start (kNoBundleInArchive otherwise), moves the old bundle to a
// temporary backup directory as "current_app" and the new one into its
// place. The temporary directories are made in temp_root(), or beside the
// bundle when the bundle's folder is writable and that is on another file
// system, or a rename from there meets another mount (EXDEV). When the user
// may not move the old bundle (or, from a folder that is not writable, not
// across file systems), `run_privileged` runs privileged_move_command() with
// administrator rights; its refusal or failure is kPrivilegedMoveFailed,
// then ": " and the last line its programs wrote when there is one. A
// bundle on a read-only file system fails with that error's text before
// anyone is asked. After any failure the old bundle is at
// `install_location` (if even moving it back fails, the error says where it
// is kept); both temporary directories are gone in every other case.
Result<void> install_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& install_location,
                            const PrivilegedRunner& run_privileged = run_with_pkexec,
                            FileSystem& fs = real_file_system());

}  // namespace sash::bundle
