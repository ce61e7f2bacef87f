// The installation's privileged step: when the old bundle may not be moved
// by the user, one shell command run with administrator rights (pkexec)
// puts the new bundle in its place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sash::bundle {

// Runs a /bin/sh command with administrator rights and waits; true when it
// ran and succeeded, false on refusal, cancellation or failure.
using PrivilegedRunner = std::function<bool(const std::string& shell_command)>;

// `text` as one single-quoted shell word: each ' becomes '\''.
std::string shell_quote(std::string_view text);

// The command that moves the old bundle from `install_location` to `backup`,
// then `extracted` to `install_location`, and only then removes `backup`;
// when the second move fails it moves the old bundle back and exits non-zero.
// Every path is quoted with shell_quote.
std::string privileged_move_command(const std::filesystem::path& extracted,
                                    const std::filesystem::path& install_location,
                                    const std::filesystem::path& backup);

// The default runner: `pkexec /bin/sh -c <command>`, waiting for it.
bool run_with_pkexec(const std::string& shell_command);

// Starts `argv` (the program looked up in PATH) and waits; true when it
// exited with status 0.
bool run_and_wait(const std::vector<std::string>& argv);

}  // namespace sash::bundle
