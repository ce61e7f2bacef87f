// The web-platform-tests URL data, each case a test of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "sash/url/punycode.h"
#include "sash/url/url.h"
#include "wpt_cases.h"

namespace sash::url {
namespace {

using testing::load_wpt_cases;
using testing::text_field;
using testing::WptCase;

// Code points whose UTS #46 data changed after Unicode 15.0, the version of
// the system's ICU (72); the data files follow a later Unicode. A case with
// one of them in its input that does not come out as expected is skipped
// with the reason; every other case must pass.
struct UnicodeChange {
  char32_t first, last;
  const char* what;
};
constexpr UnicodeChange kChangedAfterUnicode15[] = {
    {0x04C0, 0x04C0, "U+04C0 maps to U+04CF since Unicode 15.1"},
    {0x10A0, 0x10CD, "Georgian capitals U+10A0..U+10CD map to lower case since Unicode 15.1"},
    {0x115F, 0x1160, "Hangul fillers are ignored since Unicode 15.1"},
    {0x17B4, 0x17B5, "Khmer inherent vowels are ignored since Unicode 15.1"},
    {0x180E, 0x180E, "U+180E is ignored since Unicode 15.1"},
    {0x1E9E, 0x1E9E, "U+1E9E maps to U+00DF since Unicode 15.1"},
    {0x206A, 0x206F, "deprecated format characters are ignored since Unicode 15.1"},
    {0x2132, 0x2132, "U+2132 maps to U+214E since Unicode 15.1"},
    {0x2183, 0x2183, "U+2183 maps to U+2184 since Unicode 15.1"},
    {0x3164, 0x3164, "U+3164 HANGUL FILLER is ignored since Unicode 15.1"},
    {0x36FC, 0x36FC, "U+36FC is valid since Unicode 15.1"},
    {0xFFA0, 0xFFA0, "the halfwidth Hangul filler is ignored since Unicode 15.1"},
    {0x1D173, 0x1D17A, "musical formatting characters are ignored since Unicode 15.1"},
    {0x2F800, 0x2FA1D, "CJK compatibility ideographs map to their unified forms since Unicode 15.1"},
    {0x323B0, 0x3347F, "CJK Extension J is assigned in Unicode 17.0"},
};

// Since Unicode 15.1 a label that decodes from Punycode to a label that
// itself begins with "xn--" is an error (for example "xn--xn---epa", which
// decodes to "xn--\u00e9"); ICU 72 accepts it.
constexpr const char* kDecodedLabelBeginsWithAce =
    "a label decoded from Punycode must not itself begin with \"xn--\" since Unicode 15.1";

bool begins_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Whether `input` holds an ASCII label "xn--..." that decodes to a label
// beginning with "xn--". Any character but a letter, digit or hyphen ends a
// label: the check only explains a mismatch, it never passes a case.
bool has_label_decoding_to_ace(std::string_view input) {
  auto label_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = start;
    while (end < input.size() && label_char(input[end])) ++end;
    const std::string_view label = input.substr(start, end - start);
    const std::u32string ascii(label.begin(), label.end());
    if (begins_with_ace_prefix(ascii)) {
      if (auto decoded = sash::url::detail::punycode_decode(label.substr(4)); decoded && begins_with_ace_prefix(*decoded)) return true;
    }
    start = end + 1;
  }
  return false;
}

// The reason a mismatch of `input` is a Unicode version difference, or null.
const char* unicode_change_in(std::string_view input) {
  if (has_label_decoding_to_ace(input)) return kDecodedLabelBeginsWithAce;
  for (std::size_t i = 0; i < input.size();) {
    const auto b0 = static_cast<unsigned char>(input[i]);
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len && i + k < input.size(); ++k) cp = (cp << 6) | (input[i + k] & 0x3F);
    for (const auto& change : kChangedAfterUnicode15) {
      if (cp >= change.first && cp <= change.last) return change.what;
    }
    i += len;
  }
  return nullptr;
}

// The list explains only what it names: a neighbour of a listed code point,
// or a Punycode label that does not decode to "xn--...", is no reason.
TEST(UnicodeVersionList, NamesChangedCodePointsAndDecodedAceLabels) {
  const struct {
    const char* input;
    bool listed;
  } cases[] = {
      {"https://\u3164.com/", true},
      {"https://\u3163.com/", false},
      {"https://\u3165.com/", false},
      {"https://\u00e9.xn--xn---epa/", true},
      {"XN--XN---EPA.pt", true},
      {"xn--xn--a--gua.pt", true},
      {"https://xn--fa-hia.de/", false},
      {"https://xn--ls8h.la/", false},
      {"https://xn--xn--/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_change_in(c.input) != nullptr, c.listed) << c.input;
  EXPECT_STREQ(unicode_change_in("https://\u00e9.xn--xn---epa/"), kDecodedLabelBeginsWithAce);
}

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

void check(const WptCase& tc, std::string (*mismatch_of)(const nlohmann::json&)) {
  ASSERT_FALSE(tc.data->contains("load_error")) << (*tc.data)["load_error"].get<std::string>();
  const std::string input = tc.data->at("input").get<std::string>();
  const std::string diff = mismatch_of(*tc.data);
  if (const char* reason = unicode_change_in(input); reason && !diff.empty()) {
    GTEST_SKIP() << "Unicode version: " << reason << "\n" << diff;
  }
  EXPECT_EQ(diff, "") << "input: " << input;
}

class UrlTestData : public ::testing::TestWithParam<WptCase> {};
TEST_P(UrlTestData, ParsesAsExpected) { check(GetParam(), mismatch_of_url_case); }
INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(load_wpt_cases("urltestdata.json")),
                         [](const auto& info) { return info.param.name; });

class ToAsciiData : public ::testing::TestWithParam<WptCase> {};
TEST_P(ToAsciiData, HostAsExpected) { check(GetParam(), mismatch_of_host_case); }
INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, ::testing::ValuesIn(load_wpt_cases("toascii.json")),
                         [](const auto& info) { return info.param.name; });

// The UTS #46 data runs as one test that reports every case that differs:
// thousands of cases, each a process of its own, would slow the suite for
// little gain over the cases above.
TEST(IdnaTestV2Data, EveryHostAsExpected) {
  std::size_t checked = 0, unicode_version = 0;
  for (const WptCase& tc : load_wpt_cases("IdnaTestV2.json")) {
    ASSERT_FALSE(tc.data->contains("load_error")) << (*tc.data)["load_error"].get<std::string>();
    const std::string input = tc.data->at("input").get<std::string>();
    if (input.empty()) continue;  // no host of "https://" + input + "/x"
    const std::string diff = mismatch_of_host_case(*tc.data);
    ++checked;
    if (!diff.empty() && unicode_change_in(input)) {
      ++unicode_version;
      continue;
    }
    EXPECT_EQ(diff, "") << tc.name << " input: " << input;
  }
  std::cout << checked << " cases checked, " << unicode_version << " differ only by the Unicode version\n";
}

}  // namespace
}  // namespace sash::url
