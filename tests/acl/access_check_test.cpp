/*
 * Tests check_access against a small PermissionAuthority built by fill. Each case gives an origin,
 * a command, a window and a web view, and states whether the call gets through. For calls that get
 * through, the test also checks the scope ids of the grants returned, in order. Every refusal must
 * carry the message "Command <cmd> not allowed by ACL", with the command quoted byte for byte.
 * Further tests cover classify_origin, which decides from a page address whether the page counts
 * as local or remote.
 */
#include "sash/acl/access_check.h"

#include <gtest/gtest.h>

#include <string>

#include "test_names.h"

namespace sash::acl {
namespace {

using quilo::testing::case_name;

LabelPattern pattern(const char* text) {
  auto p = LabelPattern::compile(text);
  EXPECT_TRUE(p.ok()) << text;
  return std::move(p).value();
}

// Builds a grant for local pages only, with window and web-view patterns compiled from text and an
// optional scope id.
CommandGrant local_grant(std::vector<const char*> windows, std::vector<const char*> webviews = {},
                         std::optional<std::uint64_t> scope = std::nullopt) {
  CommandGrant g;
  g.allowed_origin = LocalOrigin{};
  for (auto w : windows) g.window_patterns.push_back(pattern(w));
  for (auto v : webviews) g.webview_patterns.push_back(pattern(v));
  g.scope_id = scope;
  return g;
}

CommandGrant remote_grant(const char* url_pattern, std::vector<const char*> windows) {
  // Reuses the local grant's patterns, then replaces the allowed origin with a URL pattern for
  // remote pages.
  CommandGrant g = local_grant(std::move(windows));
  g.allowed_origin = RemoteOrigin{url_pattern};
  return g;
}

// A small authority that has every kind of entry the check distinguishes.
void fill(PermissionAuthority& a) {
  // table[key] creates the list on first use and each call appends to it, so the order of put
  // calls is the list order the check returns.
  auto put = [](auto& table, const char* key, CommandGrant g) { table[key].push_back(std::move(g)); };
  put(a.allowed, "plugin:window|title", local_grant({"main"}));
  put(a.allowed, "plugin:x|remote", remote_grant("https://*.example.test/*", {"*"}));
  put(a.allowed, "plugin:x|panel", local_grant({"never"}, {"panel"}));
  // These three grants differ only in window pattern and scope. The window "main" fits scopes 1
  // ("main") and 2 ("m*"); the window "mast" fits only scope 2.
  put(a.allowed, "plugin:x|two", local_grant({"main"}, {}, 1));
  put(a.allowed, "plugin:x|two", local_grant({"m*"}, {}, 2));
  put(a.allowed, "plugin:x|two", local_grant({"other"}, {}, 3));
  put(a.allowed, "plugin:x|denied", local_grant({"main"}));
  // The same grant in the deny table refuses the call, even though the allow table has it.
  put(a.denied, "plugin:x|denied", local_grant({"main"}));
  put(a.allowed, "plugin:x|denied-elsewhere", local_grant({"*"}));
  // This deny entry covers only the window "secondary", so calls from "main" still get through.
  put(a.denied, "plugin:x|denied-elsewhere", local_grant({"secondary"}));
}

const CommandOrigin kLocal = CommandOrigin::local("sash://localhost/index.html");
const CommandOrigin kRemote = CommandOrigin::remote("https://acme.example.test/page");

struct Case {
  const char* name;
  CommandOrigin origin;
  const char* command;
  const char* window;
  const char* webview;
  bool let_through;
  std::vector<std::uint64_t> scopes;  // of the grants kept, in order
};

class AccessCheck : public ::testing::TestWithParam<Case> {};

TEST_P(AccessCheck, DecidesAsTheTablesSay) {
  const auto& c = GetParam();
  PermissionAuthority a;
  fill(a);
  auto verdict = check_access(a, c.command, c.origin, c.window, c.webview);
  ASSERT_EQ(verdict.ok(), c.let_through) << c.name;
  if (!verdict.ok()) {
    EXPECT_EQ(verdict.error().message, std::string("Command ") + c.command + " not allowed by ACL");
    return;
  }
  std::vector<std::uint64_t> scopes;
  // A grant without a scope id counts as 0, so {0} means exactly one unscoped grant was kept.
  for (const CommandGrant* g : *verdict) scopes.push_back(g->scope_id.value_or(0));
  EXPECT_EQ(scopes, c.scopes) << c.name;
}

// Some outcomes depend on the command's form: the channel fetch command and unprefixed commands
// from local pages get through with no grants (an empty list), while an unprefixed command from a
// remote page is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessCheck,
    ::testing::Values(
        Case{"local grant, local page in main", kLocal, "plugin:window|title", "main", "main", true, {0}},
        Case{"local grant, remote page", kRemote, "plugin:window|title", "main", "main", false, {}},
        Case{"local grant, other window", kLocal, "plugin:window|title", "other", "main", false, {}},
        Case{"no key", kLocal, "plugin:window|close", "main", "main", false, {}},
        Case{"remote grant, matching address", kRemote, "plugin:x|remote", "any", "any", true, {0}},
        Case{"remote grant, other address", CommandOrigin::remote("https://example.test/page"), "plugin:x|remote",
             "any", "any", false, {}},
        Case{"remote grant, local page", kLocal, "plugin:x|remote", "any", "any", false, {}},
        Case{"web-view pattern matches", kLocal, "plugin:x|panel", "main", "panel", true, {0}},
        Case{"neither pattern matches", kLocal, "plugin:x|panel", "main", "main", false, {}},
        Case{"matching grants kept in list order", kLocal, "plugin:x|two", "main", "main", true, {1, 2}},
        Case{"one of three grants fits", kLocal, "plugin:x|two", "mast", "mast", true, {2}},
        Case{"deny list wins over allow list", kLocal, "plugin:x|denied", "main", "main", false, {}},
        Case{"deny entry that does not fit refuses nothing", kLocal, "plugin:x|denied-elsewhere", "main", "main",
             true, {0}},
        Case{"deny entry that fits", kLocal, "plugin:x|denied-elsewhere", "secondary", "secondary", false, {}},
        Case{"channel fetch, remote page", kRemote, "plugin:__SASH_CHANNEL__|fetch", "main", "main", true, {}},
        Case{"local page, command of its own", kLocal, "do_something", "any", "any", true, {}},
        Case{"remote page, command without prefix", kRemote, "do_something", "main", "main", false, {}}),
    [](const auto& info) { return case_name(info.index, info.param.name); });

// Setting has_app_manifest makes an unprefixed command from a local page go through the tables
// too, and it has no entry there.
TEST(AccessCheck, AppManifestMakesUnprefixedLocalCallsChecked) {
  PermissionAuthority a;
  fill(a);
  a.has_app_manifest = true;
  auto verdict = check_access(a, "do_something", kLocal, "main", "main");
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(verdict.error().message, "Command do_something not allowed by ACL");
}

// The commands differ from a granted key only by letter case, surrounding white space, a non-ASCII
// segment or emptiness. Each is refused, and the message quotes it exactly as sent.
TEST(AccessCheck, RefusalQuotesTheCommandExactlyAsSent) {
  PermissionAuthority a;
  fill(a);
  for (std::string cmd : {std::string("plugin:Window|title"), std::string(" plugin:window|title"),
                          std::string("plugin:window|title\n"), std::string("plugin:\xE7\xAA\x93|x"), std::string()}) {
    auto verdict = check_access(a, cmd, kRemote, "main", "main");
    ASSERT_FALSE(verdict.ok()) << cmd;
    EXPECT_EQ(verdict.error().message, "Command " + cmd + " not allowed by ACL");
  }
}

struct OriginCase {
  const char* url;
  OriginKind kind;
};

class ClassifyOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ClassifyOrigin, FromThePageAddress) {
  // By the cases below, a local page needs the scheme "sash" with a host exactly "localhost", the
  // same scheme, host and port as the third entry, or the scheme "myapp" with any host. Anything
  // else is remote.
  LocalOrigins local{"sash", "localhost", "http://127.0.0.1:8000", {"myapp"}};
  auto origin = classify_origin(GetParam().url, local);
  EXPECT_EQ(origin.kind, GetParam().kind) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyOrigin,
    ::testing::Values(OriginCase{"sash://localhost/index.html", OriginKind::Local},
                      OriginCase{"sash://localhost", OriginKind::Local},
                      OriginCase{"sash://localhost.evil/index.html", OriginKind::Remote},
                      OriginCase{"sash://other/index.html", OriginKind::Remote},
                      OriginCase{"sash:/index.html", OriginKind::Remote},
                      OriginCase{"http://127.0.0.1:8000/page", OriginKind::Local},
                      OriginCase{"http://127.0.0.1:8001/page", OriginKind::Remote},
                      OriginCase{"https://127.0.0.1:8000/page", OriginKind::Remote},
                      OriginCase{"http://localhost:8000/page", OriginKind::Remote},
                      OriginCase{"myapp://anything/x", OriginKind::Local},
                      OriginCase{"https://quilo.app/dashboard", OriginKind::Remote},
                      OriginCase{"https://localhost/index.html", OriginKind::Remote},
                      OriginCase{"about:blank", OriginKind::Remote},
                      OriginCase{"data:text/html,hi", OriginKind::Remote},
                      OriginCase{"not a url", OriginKind::Remote}),
    [](const auto& info) { return case_name(info.index, info.param.url); });

TEST(ClassifyOrigin, OpaqueOriginsAreNeverTheApplicationsOwn) {
  // The application's own address here has an opaque ("null") origin; pages
  // with other opaque origins must not count as the same origin.
  LocalOrigins local{"sash", "localhost", "sash://localhost", {}};
  for (const char* url : {"data:text/html,x", "about:blank", "blob:null/1234", "other://localhost/"})
    EXPECT_EQ(classify_origin(url, local).kind, OriginKind::Remote) << url;
  EXPECT_EQ(classify_origin("sash://localhost/index.html", local).kind, OriginKind::Local);
}

TEST(ClassifyOrigin, KeepsThePageAddressForRemoteGrants) {
  LocalOrigins local{"sash", "localhost", std::nullopt, {}};
  // The query string is included, to show that the address is kept whole rather than reduced to an
  // origin.
  auto origin = classify_origin("https://acme.quilo.app/x?y=1", local);
  EXPECT_EQ(origin.kind, OriginKind::Remote);
  EXPECT_EQ(origin.url, "https://acme.quilo.app/x?y=1");
}

}  // namespace
}  // namespace sash::acl
