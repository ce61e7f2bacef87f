#include "sash/window_policy.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "tests/support/test_names.h"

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

struct DownloadCase {
  const char* what;
  bool link_clicked, redirect;
  const char* address;
  std::optional<const char*> referrer;
  bool may_be_download;
};

class MayBecomeDownload : public testing::TestWithParam<DownloadCase> {};

TEST_P(MayBecomeDownload, FollowsTheEnginesOwnRule) {
  const DownloadCase& c = GetParam();
  std::optional<std::string_view> referrer;
  if (c.referrer) referrer = *c.referrer;
  EXPECT_EQ(may_become_download(c.link_clicked, c.redirect, c.address, referrer), c.may_be_download) << c.what;
}

const DownloadCase kDownloadCases[] = {
    {"a link on the page's own origin", true, false, "https://quilo.app/export", "https://quilo.app/dashboard", true},
    {"the same origin named alone", true, false, "https://quilo.app/export", "https://quilo.app/", true},
    {"a fragment of the page itself", true, false, "https://quilo.app/dashboard#x", "https://quilo.app/dashboard",
     true},
    {"another tenant", true, false, "https://beta.quilo.app/b", "https://quilo.app/dashboard", false},
    {"another scheme of the same host", true, false, "http://quilo.app/export", "https://quilo.app/", false},
    {"another port", true, false, "https://quilo.app:8443/export", "https://quilo.app/", false},
    {"a file on a CDN", true, false, "https://cdn.example/file.zip", "https://quilo.app/", false},
    {"a referrer the page withholds", true, false, "https://beta.quilo.app/b", std::nullopt, true},
    {"a referrer that does not parse", true, false, "https://beta.quilo.app/b", "not a url", true},
    {"a data address, from anywhere", true, false, "data:text/plain,hi", "https://quilo.app/", true},
    {"a blob of the page's origin", true, false, "blob:https://quilo.app/0f6f", "https://quilo.app/", true},
    {"a blob of another origin", true, false, "blob:https://beta.quilo.app/0f6f", "https://quilo.app/", false},
    {"an opaque page origin", true, false, "https://quilo.app/x", "data:text/html,<a>", true},
    {"mailto", true, false, "mailto:desk@quilo.app", std::nullopt, false},
    {"a custom scheme", true, false, "quilo://acme.quilo.app/x", "https://quilo.app/", false},
    {"about:blank", true, false, "about:blank", std::nullopt, false},
    {"an address that does not parse", true, false, "https://[::1", std::nullopt, false},
    {"a redirect", true, true, "https://quilo.app/export", "https://quilo.app/", false},
    {"a form, a script or a reload", false, false, "https://quilo.app/export", "https://quilo.app/", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MayBecomeDownload, testing::ValuesIn(kDownloadCases),
                         [](const testing::TestParamInfo<DownloadCase>& info) {
                           return quilo::testing::case_name(info.index, info.param.what);
                         });

TEST(PendingLinks, EachRequestIsTakenOnceOldestFirst) {
  PendingLinks links;
  EXPECT_FALSE(links.take("https://quilo.app/a")) << "nothing pending";
  links.add("https://quilo.app/a", true);
  links.add("https://quilo.app/b", false);
  links.add("https://quilo.app/a", false);
  EXPECT_EQ(links.take("https://quilo.app/b"), false);
  EXPECT_EQ(links.take("https://quilo.app/a"), true) << "the first click on it";
  EXPECT_EQ(links.take("https://quilo.app/a"), false) << "then the second";
  EXPECT_FALSE(links.take("https://quilo.app/a"));
  links.add("https://quilo.app/c", true);
  links.clear();
  EXPECT_FALSE(links.take("https://quilo.app/c"));
}

TEST(PendingLinks, AFloodOfRequestsKeepsOnlyTheLatest) {
  PendingLinks links;
  for (int i = 0; i < 1000; ++i) links.add("https://quilo.app/file" + std::to_string(i), true);
  EXPECT_TRUE(links.take("https://quilo.app/file999"));
  EXPECT_TRUE(links.take("https://quilo.app/file" + std::to_string(1000 - PendingLinks::kKept)));
  EXPECT_FALSE(links.take("https://quilo.app/file" + std::to_string(999 - PendingLinks::kKept)));
}

}  // namespace
}  // namespace sash
