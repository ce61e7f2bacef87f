/*
 * Tests the settings side of the updater: UpdaterSettings::from_json, validate_registration,
 * request_address_text, Platform and Updater::make. from_json reads the camelCase JSON into
 * fields, fills defaults for absent keys and gives type errors without a position. The https rule
 * is not part of from_json: an http endpoint parses fine and is refused only by
 * validate_registration unless insecure transport is allowed. request_address_text fills the
 * {{...}} placeholders for a version and a platform, and Updater::make combines settings parsing,
 * an endpoint-count check and the install location.
 */
#include "sash/updater/updater_settings.h"

#include <gtest/gtest.h>

#include "sash/updater/update_check.h"

namespace {

using nlohmann::json;
using namespace sash::updater;

// from_json reads a parsed JSON value rather than text, and its messages carry no line or column.
std::string error_of(const json& j) {
  auto r = UpdaterSettings::from_json(j);
  return r.ok() ? "ok" : r.error().message;
}

// Only endpoints, pubkey and windows.installMode are given; every other flag defaults to false and
// installer_args to empty.
TEST(UpdaterSettings, ShippedFormTakesTheDefaults) {
  auto s = UpdaterSettings::from_json(
      json{{"endpoints", {"https://releases.example/desktop/latest.json"}},
           {"pubkey", "cHVia2V5"},
           {"windows", {{"installMode", "passive"}}}});
  ASSERT_TRUE(s.ok()) << s.error().message;
  ASSERT_EQ(s->endpoints.size(), 1u);
  EXPECT_EQ(s->endpoints[0].href(), "https://releases.example/desktop/latest.json");
  EXPECT_EQ(s->pubkey, "cHVia2V5");
  EXPECT_EQ(s->windows.install_mode, "passive");
  EXPECT_TRUE(s->windows.installer_args.empty());
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(s->dangerous_accept_invalid_certs);
  EXPECT_FALSE(s->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(s->require_signed_version);
  EXPECT_FALSE(s->allow_downgrades);
}

// The unknown key "somethingElse" is ignored, and the http endpoint is accepted, because the https
// rule belongs to validate_registration. The second part shows that absent endpoints give an empty
// list: it is allowed here but refused later by Updater::make.
TEST(UpdaterSettings, ReadsEveryKey) {
  auto s = UpdaterSettings::from_json(json{{"endpoints", {"https://a.example/x", "http://b.example/y"}},
                                           {"pubkey", "k"},
                                           {"windows", {{"installMode", "quiet"}, {"installerArgs", {"/S", "/D"}}}},
                                           {"dangerousInsecureTransportProtocol", true},
                                           {"dangerousAcceptInvalidCerts", true},
                                           {"dangerousAcceptInvalidHostnames", true},
                                           {"requireSignedVersion", true},
                                           {"allowDowngrades", true},
                                           {"somethingElse", 1}});
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->endpoints.size(), 2u);
  EXPECT_EQ(s->windows.install_mode, "quiet");
  EXPECT_EQ(s->windows.installer_args, (std::vector<std::string>{"/S", "/D"}));
  EXPECT_TRUE(s->dangerous_insecure_transport_protocol);
  EXPECT_TRUE(s->dangerous_accept_invalid_certs);
  EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
  EXPECT_TRUE(s->require_signed_version);
  EXPECT_TRUE(s->allow_downgrades);
  auto empty = UpdaterSettings::from_json(json{{"pubkey", "k"}});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->endpoints.empty());
}

// pubkey is the one required key, endpoints must be a sequence of strings, flags must be real
// booleans (null included as a refusal), and installMode must be one of three variants named in
// the error.
TEST(UpdaterSettings, RefusesWrongForms) {
  const std::pair<json, std::string> cases[] = {
      {json::array(), "invalid type: sequence, expected struct UpdaterSettings"},
      {json{{"endpoints", {"https://a/"}}}, "missing field `pubkey`"},
      {json{{"pubkey", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"pubkey", "k"}, {"endpoints", "https://a/"}}, "invalid type: string \"https://a/\", expected a sequence"},
      {json{{"pubkey", "k"}, {"endpoints", {1}}}, "invalid type: integer `1`, expected a string"},
      {json{{"pubkey", "k"}, {"allowDowngrades", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {json{{"pubkey", "k"}, {"requireSignedVersion", nullptr}}, "invalid type: null, expected a boolean"},
      {json{{"pubkey", "k"}, {"windows", {{"installMode", "silent"}}}},
       "unknown variant `silent`, expected one of `passive`, `basicUi`, `quiet`"},
      {json{{"pubkey", "k"}, {"windows", {{"installerArgs", {true}}}}},
       "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [j, message] : cases) EXPECT_EQ(error_of(j), message) << j.dump();
  // An endpoint that is not a URL fails with the URL parser's text.
  auto parsed = sash::url::Url::parse("not a url");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(error_of(json{{"pubkey", "k"}, {"endpoints", {"not a url"}}}), parsed.error().message);
}

// Every endpoint must use https unless the insecure flag is set. An empty list passes, one http
// endpoint among https ones fails the whole list, and ftp fails too; all refusals share one
// message.
TEST(UpdaterSettings, RegistrationRequiresHttpsUnlessInsecureTransportIsAllowed) {
  const std::string refused = "The configured updater endpoint must use a secure protocol like `https`.";
  const struct {
    std::vector<std::string> endpoints;
    bool insecure;
    bool accepted;
  } cases[] = {
      {{"https://a.example/latest.json"}, false, true},
      {{}, false, true},
      {{"http://a.example/latest.json"}, false, false},
      {{"https://a.example/", "http://b.example/"}, false, false},
      {{"ftp://a.example/latest.json"}, false, false},
      {{"http://a.example/latest.json"}, true, true},
  };
  for (const auto& c : cases) {
    auto s = UpdaterSettings::from_json(
        json{{"pubkey", "k"}, {"endpoints", c.endpoints}, {"dangerousInsecureTransportProtocol", c.insecure}});
    ASSERT_TRUE(s.ok());
    auto r = validate_registration(*s);
    EXPECT_EQ(r.ok(), c.accepted) << json(c.endpoints).dump();
    // The message is checked only for refused cases, because an accepted result has no error to
    // read.
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, refused);
    }
  }
}

// Placeholders are filled both as raw {{name}} and percent-encoded as %7B%7Bname%7D%7D, and every
// occurrence is replaced (target appears twice). The version is percent-encoded: "+" becomes %2B,
// control bytes and UTF-8 bytes become uppercase hex (é as %C3%A9), while "-" and "." stay.
// Unknown placeholders are left as written.
TEST(RequestAddress, FillsThePlaceholdersInBothForms) {
  const Platform linux_x64{"linux", "x86_64", "app"};
  const Platform mac{"darwin", "x86_64", "app"};
  const struct {
    const char* endpoint;
    const char* version;
    Platform platform;
    const char* expected;
  } cases[] = {
      {"https://h/desktop/latest.json", "0.2.3", linux_x64, "https://h/desktop/latest.json"},
      {"https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?t=%7B%7Bbundle_type%7D%7D", "0.2.3",
       mac, "https://h/darwin/x86_64/0.2.3?t=app"},
      {"https://h/{{target}}-{{arch}}/{{current_version}}/{{bundle_type}}/{{target}}", "0.2.3", linux_x64,
       "https://h/linux-x86_64/0.2.3/app/linux"},
      {"https://h/v/{{current_version}}", "1.0.0+build.7", linux_x64, "https://h/v/1.0.0%2Bbuild.7"},
      {"https://h/v/{{current_version}}", "1\x01\x7f\xc3\xa9", linux_x64,
       "https://h/v/1%01%7F%C3%A9"},
      {"https://h/v/{{current_version}}", "1.0.0-rc.1", linux_x64, "https://h/v/1.0.0-rc.1"},
      {"https://h/{{unknown}}", "0.2.3", linux_x64, "https://h/{{unknown}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_address_text(c.endpoint, c.version, c.platform), c.expected);
  // A serialised endpoint, as the updater has it, keeps its placeholders findable.
  auto u = sash::url::Url::parse("https://h/{{target}}/latest.json?v={{current_version}}");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(request_address_text(u->href(), "0.2.3", linux_x64), "https://h/linux/latest.json?v=0.2.3");
}

// Updater::make accepts the endpoint because it parses with the placeholder as the host. The error
// appears only when check fills in "1.0.0-rc.1" and parses the address again, and it is returned
// exactly as the URL parser words it.
TEST(RequestAddress, TextThatNoLongerParsesEndsTheCheckWithTheParsersError) {
  // "1.0.0-rc.1" as a host ends in a number but is no IPv4 address.
  auto updater = Updater::make(json{{"endpoints", {"https://{{current_version}}/latest.json"}}, {"pubkey", "k"}},
                               *sash::SemVer::parse("1.0.0-rc.1"), std::filesystem::path("/opt/quilo"));
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  auto r = updater->check();
  ASSERT_FALSE(r.ok());
  auto expected = sash::url::Url::parse("https://1.0.0-rc.1/latest.json");
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(r.error().message, expected.error().message);
}

// Platform::current follows the compile-time target macros, and the installer word is expected to
// be "app". keys() gives "os-arch-installer" first and then "os-arch", the same order the check
// tries against a manifest.
TEST(Platform, WordsOfTheBuildTarget) {
  const Platform p = Platform::current();
#if defined(__linux__)
  EXPECT_EQ(p.os, "linux");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(p.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(p.arch, "aarch64");
#endif
  EXPECT_EQ(p.installer, "app");
  EXPECT_EQ(Platform({"darwin", "x86_64", "app"}).keys(), (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
}

// make refuses settings with no endpoints, even though from_json allows them. The install location
// may be passed as an Error, which make returns unchanged. Settings errors come straight from
// from_json, such as a missing pubkey.
TEST(UpdaterMake, RefusesWhatCannotWork) {
  const sash::SemVer current = *sash::SemVer::parse("0.2.3");
  const json settings = {{"endpoints", {"https://h/latest.json"}}, {"pubkey", "k"}};
  EXPECT_TRUE(Updater::make(settings, current, std::filesystem::path("/opt/quilo")).ok());

  auto no_endpoints = Updater::make(json{{"pubkey", "k"}}, current, std::filesystem::path("/opt/quilo"));
  ASSERT_FALSE(no_endpoints.ok());
  EXPECT_EQ(no_endpoints.error().message, "Updater does not have any endpoints set.");

  auto no_location =
      Updater::make(settings, current, sash::Error("Failed to determine updater package extract path."));
  ASSERT_FALSE(no_location.ok());
  EXPECT_EQ(no_location.error().message, "Failed to determine updater package extract path.");

  auto bad = Updater::make(json{{"endpoints", {"https://h/"}}}, current, std::filesystem::path("/opt/quilo"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "missing field `pubkey`");
}

}  // namespace
