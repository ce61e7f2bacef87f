// What a bundle's Info.plist says about the program it starts, and whether
// a bundle holds that program.
#pragma once

#include <filesystem>
#include <string>

#include "sash/base/result.h"

namespace sash::bundle {

// The program file name that <bundle>/Contents/Info.plist gives as
// CFBundleExecutable: a plain name in Contents/MacOS, never a path. The
// error says, relative to the bundle, what is missing or wrong.
Result<std::string> bundle_executable_name(const std::filesystem::path& bundle);

// Whether `bundle` can be started: its Info.plist names an executable that
// is there as a regular file with an execute bit (a link to one counts).
// The error says, relative to the bundle, what is missing or wrong.
Result<void> check_runnable_bundle(const std::filesystem::path& bundle);

}  // namespace sash::bundle
