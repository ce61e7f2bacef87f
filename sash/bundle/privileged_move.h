// The installation's privileged step: when the old bundle may not be moved
// by the user, one shell command run with administrator rights (pkexec)
// puts the new bundle in its place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sash/base/result.h"

namespace sash::bundle {

// Runs a /bin/sh command with administrator rights and waits; success when it
// ran and succeeded, an error on refusal, cancellation or failure, whose text
// is the last line its programs wrote (empty when they wrote none).
using PrivilegedRunner = std::function<Result<void>(const std::string& shell_command)>;

// `text` as one single-quoted shell word: each ' becomes '\''.
std::string shell_quote(std::string_view text);

// The command that replaces the bundle at `install_location` with
// `extracted` through a folder of root's beside it (named like a backup
// directory): it makes that folder, moves `extracted` into it (the one move
// that may cross file systems, as a copy), gives it there (recursively) the
// owner and group of `install_location`, then only renames within the file
// system: the old bundle into the folder as "current_app", the new one into
// its place; and it removes the folder. The old bundle never leaves its file
// system, and nothing of the user's can swap what root moves. When a step
// fails it removes the folder and exits non-zero with the old bundle at
// `install_location`; when even the old bundle's rename back fails, it keeps
// it in the folder and its last line says where. `extracted`, the user's
// until it is moved, is never changed in place. Every path is quoted with
// shell_quote.
std::string privileged_move_command(const std::filesystem::path& extracted,
                                    const std::filesystem::path& install_location);

// The default runner: `pkexec /bin/sh -c <command>`, waiting for it.
Result<void> run_with_pkexec(const std::string& shell_command);

// Starts `argv` (the program looked up in PATH) with its input on /dev/null
// and its output and error output read here, and waits; success when it
// exited with status 0. Otherwise the error's text is the last line of its
// output that holds something, without control characters and surrounding
// blanks (empty when there is none), or "<program>: <the system's text>" when
// it cannot be started.
Result<void> run_and_wait(const std::vector<std::string>& argv);

}  // namespace sash::bundle
