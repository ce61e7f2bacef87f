#include "sash/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_names.h"

namespace sash::url {
namespace {

using namespace std::string_literals;

// What the accessors give for one address.
struct Parts {
  std::string input;
  std::string href;
  std::string scheme;
  std::string username, password;
  bool has_host;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query, fragment;
  bool opaque_path, special;
};

void PrintTo(const Parts& p, std::ostream* os) { *os << p.input; }

class Accessors : public ::testing::TestWithParam<Parts> {};

TEST_P(Accessors, GiveEachComponentOfTheSerialisation) {
  const Parts& want = GetParam();
  auto parsed = Url::parse(want.input);
  ASSERT_TRUE(parsed) << parsed.error().message;
  const Url& u = *parsed;
  EXPECT_EQ(u.href(), want.href);
  EXPECT_EQ(u.scheme(), want.scheme);
  EXPECT_EQ(u.username(), want.username);
  EXPECT_EQ(u.password(), want.password);
  EXPECT_EQ(u.has_host(), want.has_host);
  EXPECT_EQ(u.host(), want.host);
  EXPECT_EQ(u.port(), want.port);
  EXPECT_EQ(u.path(), want.path);
  EXPECT_EQ(u.query(), want.query);
  EXPECT_EQ(u.fragment(), want.fragment);
  EXPECT_EQ(u.has_opaque_path(), want.opaque_path);
  EXPECT_EQ(u.is_special(), want.special);
  // A copy is the same URL, and so is its serialisation parsed again.
  const Url copy = u;
  EXPECT_EQ(copy, u);
  EXPECT_EQ(copy.host(), want.host);
  auto again = Url::parse(u.href());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, u);
}

const std::optional<std::string> kNone;

INSTANTIATE_TEST_SUITE_P(
    Url, Accessors,
    ::testing::Values(
        Parts{"HTTPS://User:Pa%20ss@Tenant.Quilo.APP:8443/a/../b?q=1#frag",
              "https://User:Pa%20ss@tenant.quilo.app:8443/b?q=1#frag", "https", "User", "Pa%20ss", true,
              "tenant.quilo.app", 8443, "/b", "q=1"s, "frag"s, false, true},
        Parts{"https://quilo.app:443/dashboard", "https://quilo.app/dashboard", "https", "", "", true, "quilo.app",
              std::nullopt, "/dashboard", kNone, kNone, false, true},
        Parts{"http://user@h:0/", "http://user@h:0/", "http", "user", "", true, "h", 0, "/", kNone, kNone, false,
              true},
        Parts{"http://:secret@h/", "http://:secret@h/", "http", "", "secret", true, "h", std::nullopt, "/", kNone,
              kNone, false, true},
        Parts{"http://[0:0::1]:8080/x", "http://[::1]:8080/x", "http", "", "", true, "[::1]", 8080, "/x", kNone,
              kNone, false, true},
        Parts{"http://0x7f.1/", "http://127.0.0.1/", "http", "", "", true, "127.0.0.1", std::nullopt, "/", kNone,
              kNone, false, true},
        Parts{"https://B\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "https", "", "", true,
              "xn--bcher-kva.example", std::nullopt, "/", kNone, kNone, false, true},
        Parts{"http://h?#", "http://h/?#", "http", "", "", true, "h", std::nullopt, "/", ""s, ""s, false, true},
        Parts{"mailto:Someone@Example.com?subject=hi", "mailto:Someone@Example.com?subject=hi", "mailto", "", "",
              false, "", std::nullopt, "Someone@Example.com", "subject=hi"s, kNone, true, false},
        Parts{"about:blank", "about:blank", "about", "", "", false, "", std::nullopt, "blank", kNone, kNone, true,
              false},
        Parts{"data:text/plain,a b", "data:text/plain,a b", "data", "", "", false, "", std::nullopt,
              "text/plain,a b", kNone, kNone, true, false},
        Parts{"quilo-app://Tenant.Quilo.App:80/x y", "quilo-app://Tenant.Quilo.App:80/x%20y", "quilo-app", "", "",
              true, "Tenant.Quilo.App", 80, "/x%20y", kNone, kNone, false, false},
        Parts{"file:///C|/dir/../f", "file:///C:/f", "file", "", "", true, "", std::nullopt, "/C:/f", kNone, kNone,
              false, true},
        Parts{"web+x:/.//p", "web+x:/.//p", "web+x", "", "", false, "", std::nullopt, "//p", kNone, kNone, false,
              false}),
    [](const auto& info) { return quilo::testing::case_name(info.index, info.param.input); });

// Failures carry the texts that the update check's failure line shows.
struct Failure {
  std::string input;
  std::optional<std::string> base;
  std::string message;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.input; }

class Failures : public ::testing::TestWithParam<Failure> {};

TEST_P(Failures, NameTheFault) {
  const Failure& f = GetParam();
  std::optional<Url> base;
  if (f.base) base = Url::parse(*f.base).value();
  auto parsed = Url::parse(f.input, base ? &*base : nullptr);
  ASSERT_FALSE(parsed) << "parsed as " << parsed->href();
  EXPECT_EQ(parsed.error().message, f.message);
}

INSTANTIATE_TEST_SUITE_P(
    Url, Failures,
    ::testing::Values(Failure{"/desktop/latest.json", std::nullopt, "relative URL without a base"},
                      Failure{"", std::nullopt, "relative URL without a base"},
                      Failure{"x", "mailto:a@b"s, "relative URL with a cannot-be-a-base base"},
                      Failure{"https://", std::nullopt, "empty host"},
                      Failure{"https://user@/x", std::nullopt, "empty host"},
                      Failure{"https://:443/", std::nullopt, "empty host"},
                      Failure{"https://a b.example/", std::nullopt, "invalid domain character"},
                      Failure{"https://a%25b.example/", std::nullopt, "invalid domain character"},
                      Failure{"https://a\x01" "b/", std::nullopt, "invalid domain character"},
                      Failure{"quilo-app://a<b/", std::nullopt, "invalid host character"},
                      Failure{"https://h:65536/", std::nullopt, "invalid port number"},
                      Failure{"https://h:99999999999999999999/", std::nullopt, "invalid port number"},
                      Failure{"https://h:44x/", std::nullopt, "invalid port number"},
                      Failure{"https://1.2.3.256/", std::nullopt, "invalid IPv4 address"},
                      Failure{"https://0x100000000/", std::nullopt, "invalid IPv4 address"},
                      Failure{"https://1.2.3.4.5/", std::nullopt, "invalid IPv4 address"},
                      Failure{"https://[1::2::3]/", std::nullopt, "invalid IPv6 address"},
                      Failure{"https://[::1/", std::nullopt, "invalid IPv6 address"},
                      Failure{"https://[::1.2.3]/", std::nullopt, "invalid IPv6 address"},
                      Failure{"https://\xE2\x80\x8D.example/", std::nullopt, "invalid international domain name"},
                      Failure{"https://xn--a.\xC3\x9F/", std::nullopt, "invalid international domain name"}),
    [](const auto& info) { return quilo::testing::case_name(info.index, info.param.input); });

TEST(Url, IllFormedUtf8BecomesTheReplacementCharacter) {
  auto path = Url::parse("https://h/\xFF\xC3");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->path(), "/%EF%BF%BD%EF%BF%BD");
  // A surrogate's three bytes are one ill-formed sequence each byte long.
  auto query = Url::parse("https://h/?\xED\xA0\x80");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->query(), "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // In a host, U+FFFD is no valid domain character.
  EXPECT_FALSE(Url::parse("https://a\xFF.example/"));
  EXPECT_FALSE(Url::parse("https://a%FF.example/"));
}

TEST(Url, EmbeddedNulIsPartOfTheInput) {
  const std::string input("https://h/a\0b", 13);
  auto u = Url::parse(input);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://h/a%00b");
  EXPECT_FALSE(Url::parse(std::string("https://a\0b/", 12)));
}

TEST(Url, ResolvesAgainstTheBase) {
  const Url base = Url::parse("https://tenant.quilo.app/dashboard/view?x=1#top").value();
  const std::pair<const char*, const char*> cases[] = {
      {"", "https://tenant.quilo.app/dashboard/view?x=1"},
      {"#other", "https://tenant.quilo.app/dashboard/view?x=1#other"},
      {"?y=2", "https://tenant.quilo.app/dashboard/view?y=2"},
      {"../a/./b", "https://tenant.quilo.app/a/b"},
      {"/root", "https://tenant.quilo.app/root"},
      {"//other.example", "https://other.example/"},
      {"http:rel", "http://rel/"},
      {"https:rel", "https://tenant.quilo.app/dashboard/rel"},
      {"mailto:a@b", "mailto:a@b"},
  };
  for (const auto& [input, want] : cases) {
    auto u = Url::parse(input, &base);
    ASSERT_TRUE(u) << input << ": " << u.error().message;
    EXPECT_EQ(u->href(), want) << input;
  }
}

struct OriginCase {
  const char* input;
  const char* origin;
};

TEST(Url, OriginSerialisation) {
  const OriginCase cases[] = {
      {"https://user:pw@tenant.quilo.app:443/p?q#f", "https://tenant.quilo.app"},
      {"https://tenant.quilo.app:8443/", "https://tenant.quilo.app:8443"},
      {"http://quilo.app:80/", "http://quilo.app"},
      {"http://quilo.app:443/", "http://quilo.app:443"},
      {"ws://h:80/", "ws://h"},
      {"wss://h:443/", "wss://h"},
      {"wss://h:80/", "wss://h:80"},
      {"ftp://h:21/", "ftp://h"},
      {"ftp://h:22/", "ftp://h:22"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"file:///etc/hosts", "null"},
      {"quilo-app://tenant.quilo.app/", "null"},
      {"mailto:a@quilo.app", "null"},
      {"data:text/plain,x", "null"},
      {"about:blank", "null"},
      {"javascript:alert(1)", "null"},
      {"blob:https://tenant.quilo.app:444/0f3c", "https://tenant.quilo.app:444"},
      {"blob:http://h/x", "http://h"},
      {"blob:ws://h/x", "null"},
      {"blob:blob:https://h/x", "null"},
      {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", "null"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

TEST(DomainToAscii, LowerCasesAsciiAndEncodesTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tenant.QUILO.app", "tenant.quilo.app"},
      {"B\xC3\xBC" "cher.Example", "xn--bcher-kva.example"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // non-transitional: ß stays
      {"\xE2\x98\x83.net", "xn--n3h.net"},
      {"a\xE3\x80\x82" "b", "a.b"},  // the ideographic full stop separates labels
      {"-lead.x--y.trail-", "-lead.x--y.trail-"},
  };
  for (const auto& [input, want] : cases) {
    auto a = domain_to_ascii(input);
    ASSERT_TRUE(a) << input << ": " << a.error().message;
    EXPECT_EQ(*a, want) << input;
  }
  EXPECT_EQ(domain_to_ascii("a b").error().message, "invalid domain character");
  EXPECT_EQ(domain_to_ascii("\xC2\xAD").error().message, "empty host");  // a soft hyphen maps to nothing
  EXPECT_EQ(domain_to_ascii("\xD9\x8A" "a").error().message, "invalid international domain name");  // bidi rule
}

// No label is too long for the URL parser, and a host of many labels costs
// time in proportion to its length (timed in bench/url_bench.cpp).
TEST(DomainToAscii, LongLabelsAndManyLabels) {
  std::string e1001;
  for (int i = 0; i < 1001; ++i) e1001 += "\xC3\xA9";
  auto long_label = Url::parse("http://" + e1001 + "/");
  ASSERT_TRUE(long_label) << long_label.error().message;
  // The first é is delta 105 ("9c", then "a" for the end of the number); every
  // later one is delta 0, "a".
  EXPECT_EQ(long_label->host(), "xn--9ca" + std::string(1000, 'a'));
  EXPECT_EQ(long_label->href(), "http://xn--9ca" + std::string(1000, 'a') + "/");
  auto again = Url::parse(long_label->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->href(), long_label->href());
  EXPECT_FALSE(domain_to_ascii(e1001, true)) << "a label over 63 is still an error when strict";

  std::string many, want;
  while (many.size() < (std::size_t{1} << 20)) {
    many += "\xC3\xA9.";
    want += "xn--9ca.";
  }
  auto many_labels = Url::parse("http://" + many + "/");
  ASSERT_TRUE(many_labels) << many_labels.error().message;
  EXPECT_EQ(many_labels->host().size(), want.size());
  EXPECT_EQ(many_labels->host(), want);
}

TEST(DomainToAscii, StrictAddsTheStd3AndDnsLengthRules) {
  const std::string label63(63, 'a'), label64(64, 'a');
  EXPECT_TRUE(domain_to_ascii(label64 + ".example"));
  EXPECT_TRUE(domain_to_ascii(label63 + ".example", true));
  EXPECT_FALSE(domain_to_ascii(label64 + ".example", true));
  EXPECT_TRUE(domain_to_ascii("a_b.example"));
  EXPECT_FALSE(domain_to_ascii("a_b.example", true));
  EXPECT_FALSE(domain_to_ascii("a..example", true));
  EXPECT_EQ(*domain_to_ascii("Ex.Ample", true), "ex.ample");
}

}  // namespace
}  // namespace sash::url
