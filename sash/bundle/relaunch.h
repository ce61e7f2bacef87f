// Starting the application anew after an update.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sash::bundle {

// The program a relaunch starts: for <bundle>/Contents/MacOS/<exe>, the file
// in that MacOS directory named by CFBundleExecutable in
// <bundle>/Contents/Info.plist (the new bundle may name another executable);
// otherwise, or when that key cannot be read, `executable` itself.
std::filesystem::path relaunch_program(const std::filesystem::path& executable);

// Starts relaunch_program(executable) with `args` (without the program name),
// this process's environment, working directory and standard streams, and
// does not wait for it. A failure to start is ignored.
void relaunch(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace sash::bundle
