// What the process was started with, recorded once at start: the executable's
// path (for the update's install location and the relaunch) and the arguments.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sash/base/result.h"

namespace sash {

// Call first thing in main().
void record_process(int argc, char** argv);

// The running executable's canonical path, or an error saying that the path
// contains a symbolic link (then there is no relaunch either).
const Result<std::filesystem::path>& executable_path();

// The command-line arguments without the program name.
const std::vector<std::string>& process_arguments();

}  // namespace sash
