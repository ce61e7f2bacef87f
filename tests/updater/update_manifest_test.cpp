/*
 * Exercises UpdateManifest::parse and check_rfc3339 directly, without any network. parse turns
 * manifest text into a version, optional notes and pub_date, an optional platforms map and an
 * optional top-level fallback pair, while skipping unknown fields of any type. entry_for then
 * picks an entry by trying a list of keys in order. Every parse error is one message, and errors
 * found in the text end with " at line L column C"; error_of reduces a result to "ok" or that
 * message so that table cases compare plain strings.
 */
#include "sash/updater/update_manifest.h"

#include <gtest/gtest.h>

namespace {

using sash::updater::check_rfc3339;
using sash::updater::UpdateManifest;

std::string error_of(std::string_view json) {
  auto r = UpdateManifest::parse(json);
  return r.ok() ? "ok" : r.error().message;
}

// Unknown fields, and extra fields inside an entry, are skipped whatever their type. The top-level
// "url" of 12 is not an error here because "platforms" is present; without platforms the same 12
// is an error, as the error table shows.
TEST(UpdateManifest, ReadsAFullManifest) {
  auto m = UpdateManifest::parse(R"({
    "version": "v0.2.4",
    "notes": "Fixes",
    "pub_date": "2026-12-01T09:30:00.123+09:00",
    "platforms": {
      "linux-x86_64": {"url": "https://u.example/a.tar.gz", "signature": "c2ln", "extra": [1, {"x": null}]},
      "darwin-x86_64-app": {"signature": "b3RoZXI=", "url": "https://u.example/b.tar.gz"}
    },
    "url": 12,
    "unknown": {"deep": [[[]]], "s": "\u00e9\ud83d\ude00"}
  })");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->version.to_string(), "0.2.4");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T09:30:00.123+09:00");
  ASSERT_TRUE(m->platforms.has_value());
  EXPECT_EQ(m->platforms->size(), 2u);
  // With "platforms" given, no fallback pair is kept, even though the text has a top-level "url".
  EXPECT_FALSE(m->fallback.has_value());
  const auto* linux_entry = m->entry_for({"linux-x86_64-app", "linux-x86_64"});
  ASSERT_NE(linux_entry, nullptr);
  EXPECT_EQ(linux_entry->url.href(), "https://u.example/a.tar.gz");
  EXPECT_EQ(linux_entry->signature, "c2ln");
  const auto* mac = m->entry_for({"darwin-x86_64-app", "darwin-x86_64"});
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(mac->signature, "b3RoZXI=");
  // A list that matches no key gives nullptr rather than a parse error, so a missing platform is
  // only found when a caller looks it up.
  EXPECT_EQ(m->entry_for({"windows-x86_64-app", "windows-x86_64"}), nullptr);
}

// The order of the key list decides, not the order in the text: the "-app" entry comes second in
// the JSON but is found first.
TEST(UpdateManifest, PlatformKeysAreLookedUpInOrder) {
  auto m = UpdateManifest::parse(R"({"version":"1.0.0","platforms":{
      "linux-x86_64":{"url":"https://h/plain","signature":"s"},
      "linux-x86_64-app":{"url":"https://h/app","signature":"s"}}})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->entry_for({"linux-x86_64-app", "linux-x86_64"})->url.href(), "https://h/app");
}

// With "platforms" null or absent, the top-level url/signature pair is returned for any key list.
// The first text also shows "name" supplying the version, and the second shows that field order
// does not matter.
TEST(UpdateManifest, TopLevelPairServesEveryPlatformWithoutPlatforms) {
  for (const char* json : {R"({"name":"0.3.0","url":"https://h/a.tgz","signature":"c2ln","platforms":null})",
                           R"({"url":"https://h/a.tgz","signature":"c2ln","version":"0.3.0"})"}) {
    auto m = UpdateManifest::parse(json);
    ASSERT_TRUE(m.ok()) << json << ": " << m.error().message;
    EXPECT_EQ(m->version.to_string(), "0.3.0");
    const auto* e = m->entry_for({"any-x-app", "any-x"});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->url.href(), "https://h/a.tgz");
    EXPECT_EQ(e->signature, "c2ln");
  }
}

// Both null and absent optional fields end up as empty optionals.
TEST(UpdateManifest, OptionalFieldsMayBeNullOrAbsent) {
  auto m = UpdateManifest::parse(R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"https://h/a","signature":"s"})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_FALSE(m->notes.has_value());
  EXPECT_FALSE(m->pub_date.has_value());
  EXPECT_TRUE(UpdateManifest::parse(R"({"version":"1.0.0","url":"https://h/a","signature":"s"})").ok());
  // Unknown fields may hold any number a double holds; a tiny one is zero.
  EXPECT_TRUE(UpdateManifest::parse(
      R"({"version":"1.0.0","x":[1.7e308,-1e-400,18446744073709551616],"url":"https://h/a","signature":"s"})").ok());
}

TEST(UpdateManifest, ErrorsNameTheFieldAndPosition) {
  // 400 digits exceed any double, so the value is out of range although it is an integer. The
  // prefix {"version":"1.0.0","x": is 23 characters, so the last digit, where the error is
  // reported, sits at column 23 + 400 = 423.
  const std::string long_integer = "{\"version\":\"1.0.0\",\"x\":" + std::string(400, '9') + "}";
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `version` at line 1 column 2"},
      {"{\n  \"notes\": \"n\"\n}", "missing field `version` at line 3 column 1"},
      {R"({"version":"1.0.0","name":"1.0.0"})", "duplicate field `version` at line 1 column 25"},
      {R"({"name":"1.0.0","name":"1.0.0"})", "duplicate field `version` at line 1 column 22"},
      {R"({"version":"1.0.0","notes":"a","notes":"b","url":"https://h/","signature":"s"})",
       "duplicate field `notes` at line 1 column 38"},
      {R"({"version":"1.0.0","platforms":{"k":{"url":"https://h/","url":"https://h/","signature":"s"}}})",
       "duplicate field `url` at line 1 column 61"},
      {R"({"version": 5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"version": -1.5e3})", "invalid type: floating point `-1.5e3`, expected a string at line 1 column 18"},
      {R"({"version": null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"version": true})", "invalid type: boolean `true`, expected a string at line 1 column 16"},
      {R"({"version": ["1.0.0"]})", "invalid type: sequence, expected a string at line 1 column 13"},
      {R"({"version":"1.0.0","notes":{}})", "invalid type: map, expected a string at line 1 column 28"},
      {R"({"version":"1.0.0","platforms":"none"})",
       "invalid type: string \"none\", expected a map at line 1 column 37"},
      {R"({"version":"1.0.0","platforms":{"k":[]}})",
       "invalid type: sequence, expected struct PlatformEntry at line 1 column 37"},
      {R"({"version":"1.0.0","platforms":{"k":{"url":"https://h/"}}})",
       "missing field `signature` at line 1 column 56"},
      {R"({"version":"1.0.0","platforms":{"k":{"signature":"s"}}})", "missing field `url` at line 1 column 53"},
      {R"({"version":"1.0.0","platforms":{"k":{"url":"https://h/","signature":null}}})",
       "invalid type: null, expected a string at line 1 column 72"},
      {R"(["version"])", "invalid type: sequence, expected struct UpdateManifest at line 1 column 1"},
      {R"("1.0.0")", "invalid type: string \"1.0.0\", expected struct UpdateManifest at line 1 column 7"},
      {R"({"version":"1.0"})", "unexpected end of input while parsing patch version number at line 1 column 16"},
      {R"({"version":"1.0.0","url":"https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":12,"signature":"s"})",
       "invalid type: integer `12`, expected a string at line 1 column 27"},
      {R"({"version":"1.0.0","url":"https://h/a","signature":["s"]})",
       "invalid type: sequence, expected a string at line 1 column 52"},
      {R"({"version":"1.0.0","url":tru,"platforms":{}})", "expected ident at line 1 column 29"},
      {R"({"version":"1.0.0","platforms":null,"url":null,"signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","pub_date":"2026-12-01 09:30:00","url":"https://h/a","signature":"s"})",
       "invalid value for `pub_date`: input contains invalid characters at line 1 column 51"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://h/a","signature":"s"})",
       "invalid value for `pub_date`: input contains invalid characters at line 1 column 41"},
      {R"({"version":"1.0.0","url":"https://h/a","signature":"s"} x)", "trailing characters at line 1 column 57"},
      {R"({"version":"1.0.0",})", "trailing comma at line 1 column 20"},
      {R"({"version":"1.0.0")", "EOF while parsing an object at line 1 column 18"},
      {R"({"version":"1.0.0" "notes":null})", "expected `,` or `}` at line 1 column 20"},
      {R"({version:"1.0.0"})", "key must be a string at line 1 column 2"},
      {R"({"version":"1.0.0","x":[1,]})", "trailing comma at line 1 column 27"},
      {R"({"version":"1.0.0","x":01})", "expected `,` or `}` at line 1 column 25"},
      {R"({"version":"1.0.0","x":"\q"})", "invalid escape at line 1 column 26"},
      {R"({"version":"1.0.0","x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 30"},
      {"{\"version\":\"1.0.0\",\"x\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 25"},
      {"{\"version\":\"1.0.0\",\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // A number no double holds, also in a field nobody reads.
      {R"({"version":"1.0.0","x":1e400})", "number out of range at line 1 column 28"},
      {R"({"version":"1.0.0","x":[-1.7e308, 18e307]})", "number out of range at line 1 column 40"},
      {long_integer.c_str(), "number out of range at line 1 column 423"},
  };
  // Streaming the text into the failure message shows which input broke.
  for (auto [json, message] : cases) EXPECT_EQ(error_of(json), message) << json;
}

// URL errors are the URL parser's own messages. For a platform entry, the position of the url
// value's closing quote (column 54) is appended; for the top-level url only the start of the
// message is checked.
TEST(UpdateManifest, BadUrlsAreTheUrlParsersErrors) {
  auto platform = UpdateManifest::parse(R"({"version":"1.0.0","platforms":{"k":{"url":"/relative","signature":"s"}}})");
  ASSERT_FALSE(platform.ok());
  auto expected = sash::url::Url::parse("/relative");
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(platform.error().message, expected.error().message + " at line 1 column 54");
  auto top = UpdateManifest::parse(R"({"version":"1.0.0","url":"https://[::1","signature":"s"})");
  ASSERT_FALSE(top.ok());
  // rfind with position 0 only matches at the start, so this passes when the message begins with
  // the parser's text, whatever follows it.
  EXPECT_EQ(top.error().message.rfind(sash::url::Url::parse("https://[::1").error().message, 0), 0u)
      << top.error().message;
  // With `platforms` present the top-level pair is not looked at.
  EXPECT_TRUE(UpdateManifest::parse(R"({"version":"1.0.0","url":"nonsense","platforms":{}})").ok());
}

// Values nested too deeply inside a skipped field are refused with a recursion-limit error instead
// of being walked; the 100000-deep case would otherwise be a risk to the stack. Nesting 100 levels
// deep still parses.
TEST(UpdateManifest, DeepNestingInSkippedValuesIsRefusedNotRecursedInto) {
  std::string deep = R"({"version":"1.0.0","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_NE(error_of(deep).find("recursion limit exceeded"), std::string::npos);
  std::string fine = R"({"version":"1.0.0","url":"https://h/a","signature":"s","x":)" + std::string(100, '[') +
                     std::string(100, ']') + "}";
  EXPECT_EQ(error_of(fine), "ok");
}

// check_rfc3339 takes a lowercase "t" and "z", nine fractional digits, a leap second of 60, and 29
// February only in a leap year. A bare date, a missing offset, or an offset without a colon ends
// early. Wrong separators or an empty fraction are invalid characters, anything after the offset
// is trailing input, and hour 24 or offset 24:00 is out of range.
TEST(Rfc3339, AcceptsAndRefuses) {
  const char* good[] = {"2026-12-15T08:00:00Z", "2026-12-15t08:00:00z", "2026-12-15T08:00:00.123456789Z",
                        "2026-12-15T08:00:00+09:00", "2026-12-15T08:00:00-00:30", "2024-02-29T00:00:00Z",
                        "2016-12-31T23:59:60Z"};
  for (const char* s : good) EXPECT_TRUE(check_rfc3339(s).ok()) << s;
  const std::pair<const char*, const char*> bad[] = {
      {"2026-12-15", "premature end of input"},
      {"2026-12-15T08:00:00", "premature end of input"},
      {"2026/12/15T08:00:00Z", "input contains invalid characters"},
      {"2026-12-15 08:00:00Z", "input contains invalid characters"},
      {"2026-12-15T08:00:00", "premature end of input"},
      {"2026-12-15T08:00:00.Z", "input contains invalid characters"},
      {"2026-12-15T08:00:00+0900", "premature end of input"},
      {"2026-12-15T08:00:00+09:00x", "trailing input"},
      {"2026-13-15T08:00:00Z", "input is out of range"},
      {"2025-02-29T08:00:00Z", "input is out of range"},
      {"2026-12-15T24:00:00Z", "input is out of range"},
      {"2026-12-15T08:00:00+24:00", "input is out of range"},
  };
  // Each bad case must fail with exactly its expected message, with no position added, unlike
  // pub_date errors inside a manifest.
  for (auto [s, message] : bad) {
    auto r = check_rfc3339(s);
    ASSERT_FALSE(r.ok()) << s;
    EXPECT_EQ(r.error().message, message) << s;
  }
}

}  // namespace
