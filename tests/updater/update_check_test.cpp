// The check against a loopback HTTPS update service.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sash/updater/update_check.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using namespace sash::updater;
using sash::Result;
using updater_test::UpdateService;

// Platform facts used by the tests: os, arch and installer word. kLinux is check()'s default, so
// the keys tried are "linux-x86_64-app" and then "linux-x86_64", as the error texts below show.
const Platform kLinux{"linux", "x86_64", "app"};
const Platform kMac{"darwin", "x86_64", "app"};

// Every test shares the process's one service. Each test calls set_routes before checking, which
// also clears the request log that paths_asked and requests read, so counts only cover that test.
UpdateService& service() { return UpdateService::instance(); }

// The url points at the trusted listener, but no route serves it. The check only records it in the
// UpdateRecord, and the proxy test sees no request for it.
json entry(const std::string& path) { return {{"url", service().url(path)}, {"signature", "c2lnbmF0dXJl"}}; }

// One entry per key, each at "/<key>.tar.gz", so the download path in outcome() shows which key
// the check picked. For example, keys {"linux-x86_64", "linux-x86_64-app"} give two entries, and
// the result path is "/linux-x86_64-app.tar.gz".
json manifest(const std::string& version, const std::vector<std::string>& keys = {"linux-x86_64"}) {
  json platforms = json::object();
  for (const auto& k : keys) platforms[k] = entry("/" + k + ".tar.gz");
  return {{"version", version}, {"notes", "notes"}, {"pub_date", "2026-12-01T09:00:00Z"}, {"platforms", platforms}};
}

// The body is the dumped JSON. Cases that need exact text, such as duplicate keys or column
// positions, use a raw "body" route instead.
json ok_route(const json& body) { return {{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body.dump()}}; }

// update merges extra over the two base keys, so a test can add flags such as allowDowngrades or
// replace pubkey.
json settings(const std::vector<std::string>& endpoints, const json& extra = json::object()) {
  json s = {{"endpoints", endpoints}, {"pubkey", "cHVia2V5"}};
  s.update(extra);
  return s;
}

// A make failure is returned as the check's error, so outcome() shows setup errors and check
// errors the same way. The default current version 0.2.3 is what the version cases compare
// against.
Result<std::optional<UpdateRecord>> check(const json& s, const Platform& platform = kLinux,
                                          const char* current = "0.2.3") {
  auto updater = Updater::make(s, *sash::SemVer::parse(current), std::filesystem::path("/opt/quilo"), platform);
  if (!updater) return updater.take_error();
  return updater->check();
}

// "none", "update <version> <download path>" or the error text.
std::string outcome(const Result<std::optional<UpdateRecord>>& r) {
  if (!r) return r.error().message;
  if (!*r) return "none";
  // Only the path of the download URL is shown, so expected texts do not depend on the service's
  // port.
  return "update " + (*r)->version + " " + std::string((*r)->download_url.path());
}

std::vector<std::string> paths_asked() {
  std::vector<std::string> out;
  for (const auto& r : service().requests()) out.push_back(r["path"].get<std::string>());
  return out;
}

// Nothing listens on that port, so the request fails while connecting, with "error sending
// request".
std::string refused_url() { return "https://127.0.0.1:" + std::to_string(updater_test::closed_port()) + "/latest.json"; }

// A 204 means no update and ends the check. The second endpoint, which would offer 0.2.4, is never
// asked, as the request log shows.
TEST(UpdateCheck, NoContentEndsTheCheckAtOnce) {
  service().set_routes({{"/a", {{"status", 204}}}, {"/b", ok_route(manifest("0.2.4"))}});
  EXPECT_EQ(outcome(check(settings({service().url("/a"), service().url("/b")}))), "none");
  EXPECT_EQ(paths_asked(), std::vector<std::string>{"/a"});
}

// A body that cannot be decoded also ends the check at once, unlike the errors in the next test,
// which move on to the next endpoint.
TEST(UpdateCheck, NonJsonBodyEndsTheCheckAtOnce) {
  service().set_routes({{"/html", {{"body", "<!doctype html><p>Maintenance</p>"}}}, {"/b", ok_route(manifest("0.2.4"))}});
  EXPECT_EQ(outcome(check(settings({service().url("/html"), service().url("/b")}))),
            "error decoding response body for url (" + service().url("/html") + ")");
  EXPECT_EQ(paths_asked(), std::vector<std::string>{"/html"});
}

// Errors are remembered across endpoints. A connection error or a bad manifest replaces the
// remembered error, while a status outside 2xx (404 for the unrouted /nowhere, 418 for /teapot)
// keeps it. If only such statuses occur, the generic text is returned, and a later good manifest
// wins over any error.
TEST(UpdateCheck, RememberedErrorsAcrossEndpoints) {
  service().set_routes({{"/good", ok_route(manifest("0.2.4"))},
                        {"/bad", ok_route(json{{"notes", "no version"}})},
                        {"/teapot", {{"status", 418}, {"body", "{}"}}}});
  const std::string refused = refused_url();
  // The dumped body {"notes":"no version"} is 22 characters long, so the missing field is reported
  // at its closing brace, column 22.
  const std::string missing = "missing field `version` at line 1 column 22";
  const struct {
    const char* name;
    std::vector<std::string> endpoints;
    std::string expected;
  } cases[] = {
      {"connection refused, then 404: the first error wins", {refused, service().url("/nowhere")},
       "error sending request for url (" + refused + ")"},
      {"a bad manifest, then a status outside 2xx", {service().url("/bad"), service().url("/teapot")}, missing},
      {"a connection error, then a bad manifest: the last error wins", {refused, service().url("/bad")}, missing},
      {"a bad manifest, then a connection error", {service().url("/bad"), refused},
       "error sending request for url (" + refused + ")"},
      {"a bad manifest, then a good one", {service().url("/bad"), service().url("/good")},
       "update 0.2.4 /linux-x86_64.tar.gz"},
      {"only statuses outside 2xx", {service().url("/nowhere"), service().url("/teapot")},
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check(settings(c.endpoints))), c.expected) << c.name;
}

// Against the current version 0.2.3, only a strictly greater version is an update. A leading "v"
// is dropped, 0.2.3-rc.1 sorts below 0.2.3 and gives none, and 0.2.4-beta.2 is above it. A missing
// platform is an error even when the version would not be an update.
TEST(UpdateCheck, ManifestsAndTheVersionDecision) {
  const std::string linux_missing =
      "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object";
  // A null "platforms" makes the top-level url/signature pair serve the platform.
  json top_level = {{"version", "0.2.4"}, {"platforms", nullptr}, {"url", service().url("/top.tar.gz")},
                    {"signature", "c2ln"}};
  // "name" stands in for a missing "version". With both present, the error points at the closing
  // quote of the second key, column 25.
  json named = manifest("0.2.4");
  named.erase("version");
  named["name"] = "0.2.4";
  // Absent and null pub_date are both accepted. A malformed one is reported at the closing quote
  // of its value, column 43.
  json no_date = manifest("0.2.4");
  no_date.erase("pub_date");
  json null_date = manifest("0.2.4");
  null_date["pub_date"] = nullptr;
  const struct {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"platforms null with a top-level pair", top_level.dump(), "update 0.2.4 /top.tar.gz"},
      {"name instead of version", named.dump(), "update 0.2.4 /linux-x86_64.tar.gz"},
      {"name and version", R"({"version":"0.2.4","name":"0.2.4"})", "duplicate field `version` at line 1 column 25"},
      {"pub_date absent", no_date.dump(), "update 0.2.4 /linux-x86_64.tar.gz"},
      {"pub_date null", null_date.dump(), "update 0.2.4 /linux-x86_64.tar.gz"},
      {"pub_date malformed", R"({"version":"0.2.4","pub_date":"15 Dec 2026","url":"https://h/a","signature":"s"})",
       "invalid value for `pub_date`: input contains invalid characters at line 1 column 43"},
      {"v0.2.4 is an update", manifest("v0.2.4").dump(), "update 0.2.4 /linux-x86_64.tar.gz"},
      {"the current version", manifest("0.2.3").dump(), "none"},
      {"a pre-release of the current version", manifest("0.2.3-rc.1").dump(), "none"},
      {"an older version", manifest("0.2.2").dump(), "none"},
      {"a pre-release of the next version", manifest("0.2.4-beta.2").dump(), "update 0.2.4-beta.2 /linux-x86_64.tar.gz"},
      {"the installer key comes first", manifest("0.3.0", {"linux-x86_64", "linux-x86_64-app"}).dump(),
       "update 0.3.0 /linux-x86_64-app.tar.gz"},
      {"only another platform, version greater", manifest("0.3.0", {"darwin-x86_64"}).dump(), linux_missing},
      {"only another platform, version not greater", manifest("0.2.3", {"darwin-x86_64-app"}).dump(), linux_missing},
      {"a version that is not SemVer", R"({"version":"0.2"})",
       "unexpected end of input while parsing patch version number at line 1 column 16"},
  };
  for (const auto& c : cases) {
    // Served as written, so that positions and duplicates stay as they are.
    service().set_routes({{"/latest.json", {{"body", c.body}}}});
    EXPECT_EQ(outcome(check(settings({service().url("/latest.json")}))), c.expected) << c.name;
  }
}

// The Mac platform yields darwin keys. Even with version 0.2.3, which is not an update, the
// missing platform is reported first. The next two manifests show the "-app" key preferred and the
// plain key used alone.
TEST(UpdateCheck, MacFactsGiveThePlatformTextsOfTheProtocol) {
  service().set_routes({{"/latest.json", ok_route(manifest("0.2.3", {"linux-x86_64"}))}});
  EXPECT_EQ(outcome(check(settings({service().url("/latest.json")}), kMac)),
            "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response "
            "`platforms` object");
  service().set_routes({{"/latest.json", ok_route(manifest("0.2.4", {"darwin-x86_64", "darwin-x86_64-app"}))}});
  EXPECT_EQ(outcome(check(settings({service().url("/latest.json")}), kMac)), "update 0.2.4 /darwin-x86_64-app.tar.gz");
  service().set_routes({{"/latest.json", ok_route(manifest("0.2.4", {"darwin-x86_64"}))}});
  EXPECT_EQ(outcome(check(settings({service().url("/latest.json")}), kMac)), "update 0.2.4 /darwin-x86_64.tar.gz");
}

// With allowDowngrades, an older version becomes an update, but the same version is still none.
TEST(UpdateCheck, DowngradesOnlyWhenAllowed) {
  service().set_routes({{"/latest.json", ok_route(manifest("0.2.2"))}, {"/same", ok_route(manifest("0.2.3"))}});
  EXPECT_EQ(outcome(check(settings({service().url("/latest.json")}))), "none");
  EXPECT_EQ(outcome(check(settings({service().url("/latest.json")}, {{"allowDowngrades", true}}))),
            "update 0.2.2 /linux-x86_64.tar.gz");
  EXPECT_EQ(outcome(check(settings({service().url("/same")}, {{"allowDowngrades", true}}))), "none");
}

// requireSignedVersion is copied into the record. The transport defaults to https only with
// certificate checks on, since no dangerous flag is set.
TEST(UpdateCheck, RecordCarriesWhatDownloadAndInstallationNeed) {
  const json body = manifest("v0.2.4");
  service().set_routes({{"/latest.json", ok_route(body)}});
  auto r = check(settings({service().url("/latest.json")}, {{"requireSignedVersion", true}}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());
  const UpdateRecord& rec = **r;
  EXPECT_EQ(rec.version, "0.2.4");
  EXPECT_EQ(rec.current_version, "0.2.3");
  EXPECT_EQ(rec.download_url.href(), service().url("/linux-x86_64.tar.gz"));
  EXPECT_EQ(rec.signature, "c2lnbmF0dXJl");
  EXPECT_EQ(rec.notes, "notes");
  EXPECT_EQ(rec.pub_date, "2026-12-01T09:00:00Z");
  // raw_json is the manifest as served, with "v0.2.4" still in it, while rec.version has the "v"
  // dropped.
  EXPECT_EQ(rec.raw_json, body);
  EXPECT_EQ(rec.pubkey, "cHVia2V5");
  EXPECT_TRUE(rec.require_signed_version);
  EXPECT_TRUE(rec.transport.https_only);
  EXPECT_FALSE(rec.transport.accept_invalid_certs);
  EXPECT_EQ(rec.install_location, std::filesystem::path("/opt/quilo"));
}

// The placeholders are filled before sending, and the "+" of the build metadata is sent as %2B.
// The route has no query, yet the check succeeds, so the service matches on the path alone while
// logging the full path with its query.
TEST(UpdateCheck, RequestCarriesThePlaceholdersAndTheProtocolHeaders) {
  service().set_routes({{"/linux/x86_64/latest.json", {{"status", 204}}}});
  auto r = check(settings({service().url("/{{target}}/{{arch}}/latest.json?v={{current_version}}&b={{bundle_type}}")}),
                 kLinux, "0.2.3+build.5");
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto requests = service().requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& req = requests[0];
  EXPECT_EQ(req["path"], "/linux/x86_64/latest.json?v=0.2.3%2Bbuild.5&b=app");
  EXPECT_EQ(req["version"], "HTTP/1.1");
  EXPECT_EQ(req["headers"]["Accept"], "application/json");
  EXPECT_EQ(req["headers"]["User-Agent"], std::string(user_agent()));
  // No Accept-Encoding header is sent, so no compressed body is asked for.
  EXPECT_FALSE(req["headers"].contains("Accept-Encoding"));
}

// Ten redirects are followed. The eleventh fails, and the error names its target: /b0 to /b11
// takes eleven hops, /a0 to /a10 takes ten.
TEST(UpdateCheck, RedirectsAreFollowedTenTimesAndStayOnHttps) {
  // /a0 reaches its manifest after 10 redirects, /b0 would need 11.
  json routes = json::object();
  for (int i = 0; i < 11; ++i) {
    // Even hops use 302 and odd hops 307, so both kinds count toward the same limit.
    const int status = i % 2 ? 307 : 302;
    routes["/a" + std::to_string(i)] = {{"status", status}, {"redirect", "/a" + std::to_string(i + 1)}};
    routes["/b" + std::to_string(i)] = {{"status", status}, {"redirect", "/b" + std::to_string(i + 1)}};
  }
  // This replaces the redirect the loop made for /a10, which ends chain a at a manifest.
  routes["/a10"] = ok_route(manifest("0.2.4"));
  routes["/b11"] = ok_route(manifest("0.2.4"));
  // An https start that redirects to plain http fails unless insecure transport is allowed, as the
  // last two checks show.
  routes["/to-http"] = {{"status", 301}, {"redirect", service().url("/a10", "http")}};
  service().set_routes(routes);
  EXPECT_EQ(outcome(check(settings({service().url("/a0")}))), "update 0.2.4 /linux-x86_64.tar.gz");
  EXPECT_EQ(outcome(check(settings({service().url("/b0")}))),
            "error following redirect for url (" + service().url("/b11") + ")");
  EXPECT_EQ(outcome(check(settings({service().url("/to-http")}))),
            "error following redirect for url (" + service().url("/a10", "http") + ")");
  EXPECT_EQ(outcome(check(settings({service().url("/to-http")}, {{"dangerousInsecureTransportProtocol", true}}))),
            "update 0.2.4 /linux-x86_64.tar.gz");
}

// Plain http is refused before sending ("builder error") unless the insecure flag is set.
// Certificate problems fail while sending, and each accept flag clears only its own problem:
// invalid certs for the unknown CA, invalid hostnames for 127.0.0.2.
TEST(UpdateCheck, TransportRules) {
  service().set_routes({{"/latest.json", ok_route(manifest("0.2.4"))}});
  const std::string plain = service().url("/latest.json", "http");
  const std::string untrusted = service().url("/latest.json", "untrusted");
  const std::string mismatch = service().url("/latest.json", "mismatch");
  const std::string update = "update 0.2.4 /linux-x86_64.tar.gz";
  const struct {
    const char* name;
    std::string endpoint;
    json flags;
    std::string expected;
  } cases[] = {
      {"http without the insecure setting", plain, json::object(), "builder error for url (" + plain + ")"},
      {"http with the insecure setting", plain, {{"dangerousInsecureTransportProtocol", true}}, update},
      {"a certificate of an unknown CA", untrusted, json::object(), "error sending request for url (" + untrusted + ")"},
      {"a certificate of an unknown CA, accepted", untrusted, {{"dangerousAcceptInvalidCerts", true}}, update},
      {"a certificate for another host", mismatch, json::object(), "error sending request for url (" + mismatch + ")"},
      {"a certificate for another host, accepted", mismatch, {{"dangerousAcceptInvalidHostnames", true}}, update},
      {"a trusted certificate", service().url("/latest.json"), json::object(), update},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check(settings({c.endpoint}, c.flags))), c.expected) << c.name;
}

// With https_proxy set, the check tunnels through the proxy listener. The first logged request is
// at the proxy and names the trusted listener's host:port; the second is the real request at the
// trusted listener.
TEST(UpdateCheck, HonoursTheProxyEnvironment) {
  service().set_routes({{"/latest.json", ok_route(manifest("0.2.4"))}});
  const std::string proxy = "http://127.0.0.1:" + std::to_string(service().port("proxy"));
  setenv("https_proxy", proxy.c_str(), 1);
  auto r = check(settings({service().url("/latest.json")}));
  // The variable is removed before any assertion, so a failing ASSERT cannot leave the proxy set
  // for later tests.
  unsetenv("https_proxy");
  EXPECT_EQ(outcome(r), "update 0.2.4 /linux-x86_64.tar.gz");
  auto requests = service().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["listener"], "proxy");
  EXPECT_EQ(requests[0]["path"], "127.0.0.1:" + std::to_string(service().port("trusted")));
  EXPECT_EQ(requests[1]["listener"], "trusted");
}

}  // namespace
