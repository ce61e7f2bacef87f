// The access check over the product's own tables.
#include <gtest/gtest.h>

#include <string>

#include "config/permissions/permissions.h"
#include "sash/acl/access_check.h"
#include "test_names.h"

namespace quilo {
namespace {

using sash::acl::CommandOrigin;

// Built once on first use from the product's manifests and grants and never deleted, so the
// returned reference stays valid for the rest of the run.
const sash::acl::PermissionAuthority& authority() {
  static const auto* a = [] {
    auto* p = new sash::acl::PermissionAuthority;
    p->manifests = build_manifests();
    // The grants are built from the manifests already stored in p, then moved into the authority.
    auto g = build_grants(p->manifests);
    p->allowed = std::move(g.allowed);
    p->denied = std::move(g.denied);
    return p;
  }();
  return *a;
}

// One local page and two remote ones: the service and a tenant subdomain.
const CommandOrigin kLocal = CommandOrigin::local("sash://localhost/index.html");
const CommandOrigin kService = CommandOrigin::remote("https://quilo.app/dashboard");
const CommandOrigin kTenant = CommandOrigin::remote("https://acme.quilo.app/dashboard");

struct Case {
  CommandOrigin origin;
  const char* command;
  const char* window;
  // let_through says whether access is granted; grants is how many matching grants a granted
  // verdict carries.
  bool let_through;
  std::size_t grants;
};

class ProductAccess : public ::testing::TestWithParam<Case> {};

TEST_P(ProductAccess, Decides) {
  const Case& c = GetParam();
  // The same label is passed as both the window and the web-view label; the test below separates
  // the two.
  auto verdict = sash::acl::check_access(authority(), c.command, c.origin, c.window, c.window);
  ASSERT_EQ(verdict.ok(), c.let_through) << c.command << " from " << c.origin.url << " in " << c.window;
  // A granted verdict holds the grants that matched; a refusal carries a message naming the
  // command.
  if (verdict.ok())
    EXPECT_EQ(verdict->size(), c.grants) << c.command;
  else
    EXPECT_EQ(verdict.error().message, std::string("Command ") + c.command + " not allowed by ACL");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProductAccess,
    ::testing::Values(
        // Service pages are remote: every command is refused.
        Case{kService, "plugin:window|title", "main", false, 0}, Case{kTenant, "plugin:app|version", "main", false, 0},
        Case{kService, "plugin:dialog|message", "main", false, 0},
        Case{kService, "plugin:dialog|confirm", "main", false, 0},
        Case{kService, "anything", "main", false, 0},
        // Local pages in "main": the 92 keys and nothing else.
        Case{kLocal, "plugin:window|title", "main", true, 1}, Case{kLocal, "plugin:app|version", "main", true, 1},
        Case{kLocal, "plugin:app|sash_version", "main", true, 1},
        Case{kLocal, "plugin:resources|close", "main", true, 1},
        Case{kLocal, "plugin:tray|new", "main", true, 1},
        Case{kLocal, "plugin:webview|print", "main", false, 0},
        Case{kLocal, "plugin:dialog|message", "main", false, 0},
        Case{kLocal, "plugin:dialog|confirm", "main", false, 0},
        Case{kLocal, "plugin:window|close", "main", false, 0},
        // Keys and labels are exact.
        Case{kLocal, "plugin:Window|title", "main", false, 0}, Case{kLocal, "plugin:window|Title", "main", false, 0},
        Case{kLocal, "plugin:core:window|title", "main", false, 0},
        Case{kLocal, "plugin:window|title ", "main", false, 0}, Case{kLocal, "plugin:window|title", "Main", false, 0},
        Case{kLocal, "plugin:window|title", "main2", false, 0}, Case{kLocal, "plugin:window|title", "mai", false, 0},
        Case{kLocal, "plugin:window|title", "", false, 0},
        // The bridge's channel fetch is not checked; nor is a local page's
        // command without the prefix (the application has no manifest).
        Case{kService, "plugin:__SASH_CHANNEL__|fetch", "main", true, 0},
        Case{kLocal, "plugin:__SASH_CHANNEL__|fetch", "other", true, 0},
        Case{kLocal, "my_command", "main", true, 0}),
    [](const auto& info) {
      // Names each case from its index, origin URL, command and window through the shared
      // case_name helper.
      return testing::case_name(info.index,
                                info.param.origin.url + " " + info.param.command + " " + info.param.window);
    });

TEST(ProductAccess, WebViewLabelAloneDoesNotGrant) {
  // No grant has a web-view pattern: a view labelled "main" in another
  // window is refused.
  auto verdict = sash::acl::check_access(authority(), "plugin:window|title", kLocal, "other", "main");
  EXPECT_FALSE(verdict.ok());
}

TEST(ProductAccess, EveryKeyLetThroughLocallyAndRefusedRemotely) {
  for (const auto& [key, list] : authority().allowed) {
    auto local = sash::acl::check_access(authority(), key, kLocal, "main", "main");
    ASSERT_TRUE(local.ok()) << key;
    ASSERT_EQ(local->size(), 1u);
    // The grant returned is the very element in the authority's list, not a copy.
    EXPECT_EQ(local->front(), &list.front());
    // The tenant subdomain is remote too, so every key is refused there.
    EXPECT_FALSE(sash::acl::check_access(authority(), key, kTenant, "main", "main").ok()) << key;
  }
}

}  // namespace
}  // namespace quilo
