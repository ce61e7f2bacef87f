/*
 * Tests how app_dir picks a per-user directory for an application id. Each Case supplies a fake
 * environment and a fake user-database home; the test wraps them as EnvLookup and PasswdHome
 * callbacks and passes them to app_dir. When a path is expected it must match exactly, and when
 * none is expected app_dir must fail with "unknown path". A separate test checks the
 * process-backed lookups against the real environment and user database.
 */
#include "sash/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace sash::paths {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  // nullopt means the user-database callback reports no home at all.
  std::optional<std::string> passwd_home;
  UserDir kind;
  std::optional<std::string> expected;  // nothing: "unknown path"
};

// Lets gtest print only the case's name when a case fails, rather than the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AppDirTest : public ::testing::TestWithParam<Case> {};

TEST_P(AppDirTest, Resolves) {
  const Case& c = GetParam();
  // A name missing from the map reads as unset, while a name mapped to "" is returned as an empty
  // value; ConfigEmptyXdgIgnored relies on that difference.
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  PasswdHome passwd = [&] { return c.passwd_home; };
  auto dir = app_dir(c.kind, "com.example.quilo.desktop", env, passwd);
  if (c.expected) {
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(dir->string(), *c.expected);
  } else {
    // The message is only built when the assertion fails, that is when dir holds a path, so
    // dereferencing it there is valid.
    ASSERT_FALSE(dir.ok()) << dir->string();
    EXPECT_EQ(dir.error().message, "unknown path");
  }
}

// Must match the id passed to app_dir above, since every expected path ends with it.
const std::string kId = "com.example.quilo.desktop";

// The cases fix the fallback order. A relative or empty XDG variable is ignored in favour of HOME,
// an empty HOME falls back to the passwd home, and an empty passwd home counts as none. An
// absolute XDG variable resolves even without any home, and Data never looks at XDG_CONFIG_HOME.
INSTANTIATE_TEST_SUITE_P(
    Dirs, AppDirTest,
    ::testing::Values(
        Case{"ConfigFromXdg", {{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}}, "/pw", UserDir::Config,
             "/x/conf/" + kId},
        Case{"ConfigRelativeXdgIgnored", {{"XDG_CONFIG_HOME", "rel/conf"}, {"HOME", "/home/u"}}, "/pw",
             UserDir::Config, "/home/u/.config/" + kId},
        Case{"ConfigEmptyXdgIgnored", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, std::nullopt, UserDir::Config,
             "/home/u/.config/" + kId},
        Case{"ConfigFromHome", {{"HOME", "/home/u"}}, "/pw", UserDir::Config, "/home/u/.config/" + kId},
        Case{"ConfigEmptyHomeUsesPasswd", {{"HOME", ""}}, "/pw/u", UserDir::Config, "/pw/u/.config/" + kId},
        Case{"ConfigNoHomeUsesPasswd", {}, "/pw/u", UserDir::Config, "/pw/u/.config/" + kId},
        Case{"ConfigNoHomeAnywhere", {}, std::nullopt, UserDir::Config, std::nullopt},
        Case{"ConfigEmptyPasswdHome", {}, "", UserDir::Config, std::nullopt},
        Case{"XdgWithoutHomeStillResolves", {{"XDG_CONFIG_HOME", "/x/conf"}}, std::nullopt, UserDir::Config,
             "/x/conf/" + kId},
        Case{"DataFromXdg", {{"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/conf"}}, "/pw", UserDir::Data,
             "/x/data/" + kId},
        Case{"DataFromHome", {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x/conf"}}, "/pw", UserDir::Data,
             "/home/u/.local/share/" + kId},
        Case{"CacheFromXdg", {{"XDG_CACHE_HOME", "/x/cache"}}, "/pw", UserDir::Cache, "/x/cache/" + kId},
        Case{"CacheFromHome", {{"HOME", "/home/u"}}, "/pw", UserDir::Cache, "/home/u/.cache/" + kId},
        Case{"DataNoHomeAnywhere", {{"XDG_CONFIG_HOME", "/x/conf"}}, std::nullopt, UserDir::Data, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that process_env reads the environment at each call: the same lookup sees the value, then
// nothing once it is unset.
TEST(ProcessLookups, ReadTheRealEnvironment) {
  ::setenv("SASH_PATHS_TEST_VALUE", "/some/where", 1);
  EXPECT_EQ(process_env()("SASH_PATHS_TEST_VALUE"), std::optional<std::string>("/some/where"));
  ::unsetenv("SASH_PATHS_TEST_VALUE");
  EXPECT_EQ(process_env()("SASH_PATHS_TEST_VALUE"), std::nullopt);
  // Every account this runs under has a user-database entry with a home.
  auto home = process_passwd_home()();
  ASSERT_TRUE(home.has_value());
  // The home must be an absolute path.
  EXPECT_EQ(home->front(), '/');
}

}  // namespace
}  // namespace sash::paths
