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

// Sets `name` in this process's environment for the process's own use, unless
// it is set already (a value the user set stays theirs). Programs started for
// the user (child_environment) do not see a value set here. Call before any
// other thread starts: setenv is not safe beside another thread's getenv.
void set_own_environment_variable(const char* name, const char* value);

// This process's environment as "NAME=value" entries, less what
// set_own_environment_variable added: what a program started on the user's
// behalf gets, as if it had been started beside us.
std::vector<std::string> child_environment();

}  // namespace sash
