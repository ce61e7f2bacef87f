#include "sash/window_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sash {
namespace {

TEST(NavigationAllowed, UnparsableAddressesAreAllowedWithoutAsking) {
  int asked = 0;
  NavigationHandler deny_all = [&](const url::Url&) { ++asked; return false; };
  for (const char* address : {"", "not a url", "http://[::1", "https://exa mple.com/"}) {
    EXPECT_TRUE(navigation_allowed(deny_all, address)) << address;
  }
  EXPECT_EQ(asked, 0);
}

TEST(NavigationAllowed, TheHandlerDecidesParsedAddresses) {
  std::vector<std::string> seen;
  NavigationHandler only_https = [&](const url::Url& u) {
    seen.emplace_back(u.href());
    return u.scheme() == "https";
  };
  EXPECT_TRUE(navigation_allowed(only_https, "https://quilo.app/dashboard"));
  EXPECT_FALSE(navigation_allowed(only_https, "mailto:a@b.c"));
  EXPECT_FALSE(navigation_allowed(only_https, "HTTP://Quilo.App"));
  EXPECT_EQ(seen, (std::vector<std::string>{"https://quilo.app/dashboard", "mailto:a@b.c", "http://quilo.app/"}));
}

TEST(NavigationAllowed, NoHandlerAllows) { EXPECT_TRUE(navigation_allowed(nullptr, "mailto:a@b.c")); }

TEST(NewWindowAddress, ParsesOrDenies) {
  EXPECT_FALSE(new_window_address("http://[::1").has_value());
  EXPECT_FALSE(new_window_address("").has_value());
  auto parsed = new_window_address("https://Outside.Example/x?y");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->href(), "https://outside.example/x?y");
}

}  // namespace
}  // namespace sash
