/*
 * Resolves the user's home, the XDG base directories and the per-application directories. The
 * environment and user-database lookups come in as function objects; process_env and
 * process_passwd_home supply the real ones. app_dir builds on base_dir, which falls back on
 * home_dir, and each passes an Error up unchanged.
 */
#include "sash/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sash::paths {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

PasswdHome process_passwd_home() {
  return []() -> std::optional<std::string> {
    // sysconf returns -1 when the system sets no limit; the buffer then starts at 1024 bytes.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
      passwd entry{};
      passwd* found = nullptr;
      int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
      // ERANGE means the buffer is too small, so it doubles (1024, 2048, …) up to 1 MiB; an ERANGE
      // at that size falls through as a failure.
      if (rc == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      // A missing entry or an empty home counts as none, so home_dir reports an error.
      if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
      return std::string(found->pw_dir);
    }
  };
}

Result<std::filesystem::path> home_dir(const EnvLookup& env, const PasswdHome& passwd) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto home = passwd(); home && !home->empty()) return std::filesystem::path(*home);
  return Error("unknown path");
}

Result<std::filesystem::path> base_dir(UserDir kind, const EnvLookup& env, const PasswdHome& passwd) {
  const char* variable = nullptr;
  const char* fallback = nullptr;
  switch (kind) {
    case UserDir::Config: variable = "XDG_CONFIG_HOME"; fallback = ".config"; break;
    case UserDir::Data: variable = "XDG_DATA_HOME"; fallback = ".local/share"; break;
    case UserDir::Cache: variable = "XDG_CACHE_HOME"; fallback = ".cache"; break;
  }
  // The XDG rules ignore a relative value.
  if (auto value = env(variable); value && !value->empty() && value->front() == '/')
    return std::filesystem::path(*value);
  auto home = home_dir(env, passwd);
  if (!home) return home.take_error();
  // For example, HOME=/home/u with Data gives /home/u/.local/share.
  return *home / fallback;
}

Result<std::filesystem::path> app_dir(UserDir kind, std::string_view identifier, const EnvLookup& env,
                                      const PasswdHome& passwd) {
  auto base = base_dir(kind, env, passwd);
  if (!base) return base.take_error();
  return *base / std::filesystem::path(std::string(identifier));
}

}  // namespace sash::paths
