// The directory an update replaces: the application bundle around the
// running executable.
#pragma once

#include <filesystem>
#include <string_view>

#include "sash/base/result.h"

namespace sash::bundle {

inline constexpr std::string_view kNoInstallLocation = "Failed to determine updater package extract path.";

// `executable` is the recorded path of the running executable (an error when
// the path went through a symbolic link; that error is passed on). For
// <bundle>/Contents/MacOS/<exe> the result is <bundle>; an executable outside
// a bundle has no install location (kNoInstallLocation), so an update never
// replaces a directory the application does not own.
Result<std::filesystem::path> install_location(const Result<std::filesystem::path>& executable);

}  // namespace sash::bundle
