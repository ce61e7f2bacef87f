/*
 * Checks the HTTP client's helpers: the reason-phrase table, case-insensitive header lookup, the
 * User-Agent text, and the rule that refuses address schemes before any request is made.
 */
#include "sash/updater/http_client.h"

#include <gtest/gtest.h>

namespace {

using namespace sash::updater;

TEST(HttpClient, ReasonPhrases) {
  const std::pair<int, const char*> cases[] = {
      {200, "OK"}, {404, "Not Found"}, {418, "I'm a teapot"}, {500, "Internal Server Error"},
      {503, "Service Unavailable"}, {299, "<unknown status code>"}, {0, "<unknown status code>"},
  };
  for (auto [code, phrase] : cases) EXPECT_EQ(reason_phrase(code), phrase) << code;
}

TEST(HttpClient, HeadersAreFoundWithoutRegardToCase) {
  ResponseHead h;
  h.headers = {{"content-length", "12"}, {"Content-Length", "13"}, {"X-A", ""}};
  // Both spellings match "Content-Length", and the first one in the list wins, giving "12" and not
  // "13".
  EXPECT_EQ(h.header("Content-Length"), "12");
  // A header that is present but empty returns "", which differs from the nullopt returned for a
  // missing header.
  EXPECT_EQ(h.header("x-a"), "");
  EXPECT_EQ(h.header("Location"), std::nullopt);
}

TEST(HttpClient, UserAgentNamesTheFacilityAndItsVersion) {
  EXPECT_EQ(user_agent(), "sash-updater/" + std::string(SASH_PROJECT_VERSION));
}

TEST(HttpClient, SchemesOutsideTheTransportRuleAreBuilderErrors) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:1/x", true}, {"ftp://127.0.0.1/x", false}, {"file:///etc/passwd", false}};
  for (auto [address, https_only] : cases) {
    auto u = sash::url::Url::parse(address);
    ASSERT_TRUE(u.ok());
    int heads = 0;
    auto r = HttpClient(HttpOptions{.https_only = https_only}).get(
        *u, {}, [&](const ResponseHead&) { return ++heads, true; }, [](std::string_view) {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "builder error for url (" + u->href() + ")");
    EXPECT_EQ(heads, 0);
  }
}

}  // namespace
