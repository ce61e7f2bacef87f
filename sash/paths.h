// The per-user directories of the application, resolved the XDG way.
// Pure functions of their lookups, so they are testable without a session.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sash/base/result.h"

namespace sash::paths {

// Looks up an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The home directory in the user database; nothing when there is none.
using PasswdHome = std::function<std::optional<std::string>()>;

enum class UserDir { Config, Data, Cache };

// The process's own environment and user database.
EnvLookup process_env();
PasswdHome process_passwd_home();

// $HOME when set and not empty, else the user database's entry; else
// Error("unknown path").
Result<std::filesystem::path> home_dir(const EnvLookup& env, const PasswdHome& passwd);

// The base directory of `kind`: $XDG_CONFIG_HOME / $XDG_DATA_HOME /
// $XDG_CACHE_HOME when set and absolute, else the home directory joined with
// ".config" / ".local/share" / ".cache".
Result<std::filesystem::path> base_dir(UserDir kind, const EnvLookup& env, const PasswdHome& passwd);

// base_dir(kind) joined with the application identifier.
Result<std::filesystem::path> app_dir(UserDir kind, std::string_view identifier, const EnvLookup& env,
                                      const PasswdHome& passwd);

}  // namespace sash::paths
