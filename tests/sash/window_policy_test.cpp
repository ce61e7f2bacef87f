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

TEST(CrashRecovery, ReloadsTheShownPageOnceThenTheFirstAddressThenWaits) {
  using Clock = CrashRecovery::Clock;
  const std::string first = "https://quilo.app/dashboard", shown = "https://acme.quilo.app/report";
  const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
  const auto window = CrashRecovery::kWindow;
  CrashRecovery recovery;

  auto load = recovery.after_crash(t0, shown, first);
  EXPECT_EQ(load.address, shown);
  EXPECT_EQ(load.delay, Clock::duration::zero());

  // The page ends the process again as it loads: the first address instead.
  load = recovery.after_crash(t0 + std::chrono::seconds(1), shown, first);
  EXPECT_EQ(load.address, first);
  EXPECT_EQ(load.delay, Clock::duration::zero());

  // And again: the first address, but not before the window has passed.
  load = recovery.after_crash(t0 + std::chrono::seconds(2), first, first);
  EXPECT_EQ(load.address, first);
  EXPECT_EQ(load.delay, std::chrono::seconds(1) + window - std::chrono::seconds(2));

  // Long after: the shown page once more, at once.
  load = recovery.after_crash(t0 + std::chrono::minutes(5), shown, first);
  EXPECT_EQ(load.address, shown);
  EXPECT_EQ(load.delay, Clock::duration::zero());
}

TEST(CrashRecovery, NoCommittedPageLoadsTheFirstAddress) {
  CrashRecovery recovery;
  auto load = recovery.after_crash(CrashRecovery::Clock::now(), "", "https://quilo.app/dashboard");
  EXPECT_EQ(load.address, "https://quilo.app/dashboard");
  EXPECT_EQ(load.delay, CrashRecovery::Clock::duration::zero());
}

TEST(DownloadLinks, OnlyTheLinkJustClickedAsADownloadIsOne) {
  DownloadLinks links;
  EXPECT_FALSE(links.take("https://quilo.app/file")) << "nothing clicked";
  links.clicked("https://quilo.app/file");
  EXPECT_FALSE(links.take("https://quilo.app/other")) << "a plain link clicked after a cancelled download link";
  EXPECT_FALSE(links.take("https://quilo.app/file")) << "forgotten with the link after it";

  links.clicked("https://quilo.app/a");
  links.clicked("https://quilo.app/file");
  EXPECT_TRUE(links.take("https://quilo.app/file"));
  EXPECT_FALSE(links.take("https://quilo.app/file")) << "its request was asked about once";

  links.clicked("https://quilo.app/file");
  links.user_input();
  EXPECT_FALSE(links.take("https://quilo.app/file")) << "the user has acted since";
}

TEST(DownloadLinks, AFloodOfClicksKeepsOnlyTheLatest) {
  DownloadLinks links;
  for (int i = 0; i < 1000; ++i) links.clicked("https://quilo.app/file" + std::to_string(i));
  EXPECT_TRUE(links.take("https://quilo.app/file999"));
  for (int i = 0; i < 1000; ++i) links.clicked("https://quilo.app/file" + std::to_string(i));
  EXPECT_FALSE(links.take("https://quilo.app/file0"));
}

}  // namespace
}  // namespace sash
