// The web-platform-tests URL data, each case a test of its own.
#include <gtest/gtest.h>

#include <map>

#include "sash/url/url.h"
#include "wpt_cases.h"

namespace sash::url {
namespace {

using testing::load_wpt_cases;
using testing::text_field;
using testing::WptCase;

// Cases that cannot pass here, with the reason. Each one still runs: a
// listed case that starts to pass fails, so the list cannot go stale.
const std::map<std::string, std::string> kCannotPass = {};

// The getters of the URL API, from our accessors.
std::string wpt_port(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }
std::string wpt_host(const Url& u) {
  std::string host(u.host());
  if (u.port()) host += ":" + wpt_port(u);
  return host;
}
std::string prefixed(std::optional<std::string_view> part, char mark) {
  return part && !part->empty() ? std::string(1, mark) + std::string(*part) : "";
}

// What differs from the case's expectation; empty when nothing does.
std::string mismatch_of_url_case(const nlohmann::json& c) {
  const std::string input = c.at("input").get<std::string>();
  const std::optional<std::string> base_text = text_field(c, "base");
  std::optional<Url> base;
  if (base_text) {
    auto b = Url::parse(*base_text);
    if (!b) {
      // An unparsable base makes the whole parse fail.
      return c.contains("failure") ? "" : "base does not parse: " + b.error().message;
    }
    base = *b;
  }
  auto parsed = Url::parse(input, base ? &*base : nullptr);
  if (c.contains("failure")) {
    return parsed ? "parsed as " + parsed->href() + " but should fail" : "";
  }
  if (!parsed) return "failed: " + parsed.error().message;
  const Url& u = *parsed;
  std::string diff;
  auto expect = [&](const char* key, const std::string& got) {
    if (auto want = text_field(c, key); want && *want != got) {
      diff += std::string(key) + ": want \"" + *want + "\" got \"" + got + "\"\n";
    }
  };
  expect("href", u.href());
  expect("protocol", std::string(u.scheme()) + ":");
  expect("username", std::string(u.username()));
  expect("password", std::string(u.password()));
  expect("host", wpt_host(u));
  expect("hostname", std::string(u.host()));
  expect("port", wpt_port(u));
  expect("pathname", std::string(u.path()));
  expect("search", prefixed(u.query(), '?'));
  expect("hash", prefixed(u.fragment(), '#'));
  expect("origin", u.origin());
  // Parsing the serialisation again gives the same serialisation.
  auto again = Url::parse(u.href());
  if (!again) {
    diff += "href does not parse again: " + again.error().message + "\n";
  } else if (again->href() != u.href()) {
    diff += "href parses again as \"" + again->href() + "\"\n";
  }
  return diff;
}

// A host case: "https://" + input + "/x" has the expected host, or fails.
std::string mismatch_of_host_case(const nlohmann::json& c) {
  const std::string input = c.at("input").get<std::string>();
  const std::optional<std::string> want = text_field(c, "output");
  auto parsed = Url::parse("https://" + input + "/x");
  if (!want) return parsed ? "parsed with host \"" + std::string(parsed->host()) + "\" but should fail" : "";
  if (!parsed) return "failed: " + parsed.error().message;
  std::string diff;
  if (parsed->host() != *want) diff += "host: want \"" + *want + "\" got \"" + std::string(parsed->host()) + "\"\n";
  if (parsed->path() != "/x") diff += "path: got \"" + std::string(parsed->path()) + "\"\n";
  if (parsed->href() != "https://" + *want + "/x") diff += "href: got \"" + parsed->href() + "\"\n";
  return diff;
}

void check(const WptCase& tc, const std::string& file, std::string (*mismatch_of)(const nlohmann::json&)) {
  ASSERT_FALSE(tc.data.contains("load_error")) << tc.data["load_error"].get<std::string>();
  const std::string input = tc.data.at("input").get<std::string>();
  const std::string diff = mismatch_of(tc.data);
  if (auto listed = kCannotPass.find(file + ":" + input); listed != kCannotPass.end()) {
    if (diff.empty()) FAIL() << "passes now; take it off the cannot-pass list";
    GTEST_SKIP() << listed->second << "\n" << diff;
  }
  EXPECT_EQ(diff, "") << "input: " << input;
}

class UrlTestData : public ::testing::TestWithParam<WptCase> {};
TEST_P(UrlTestData, ParsesAsExpected) { check(GetParam(), "urltestdata.json", mismatch_of_url_case); }
INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(load_wpt_cases("urltestdata.json")),
                         [](const auto& info) { return info.param.name; });

class ToAsciiData : public ::testing::TestWithParam<WptCase> {};
TEST_P(ToAsciiData, HostAsExpected) { check(GetParam(), "toascii.json", mismatch_of_host_case); }
INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, ::testing::ValuesIn(load_wpt_cases("toascii.json")),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sash::url
