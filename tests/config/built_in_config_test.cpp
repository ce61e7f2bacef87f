// The record of the test deployment: the shipped shape with test hosts, and
// the identifier, version and key this build was configured with.
#include "config/built_in_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

const sash::BuiltInConfig& record() {
  // Built once and shared by the tests that read the record.
  static const sash::BuiltInConfig config = quilo::built_in_config();
  return config;
}

TEST(BuiltInConfig, ProductTexts) {
  const auto& c = record();
  EXPECT_EQ(c.product_name, "Quilo");
  EXPECT_EQ(c.version, QUILO_CONFIGURED_VERSION);
  EXPECT_EQ(c.identifier, QUILO_CONFIGURED_IDENTIFIER);
  // The configured identifier may contain only lowercase ASCII letters and dots.
  EXPECT_TRUE(std::all_of(c.identifier.begin(), c.identifier.end(),
                          [](char ch) { return ch == '.' || (ch >= 'a' && ch <= 'z'); }));
}

TEST(BuiltInConfig, OneWindowEntryAtTheParsedEntryAddress) {
  const auto& c = record();
  ASSERT_EQ(c.windows.size(), 1u);
  const sash::WindowEntry& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  // Unlike the shell's default entry, where `create` is true.
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.url.kind, sash::WindowUrl::Kind::External);
  EXPECT_EQ(w.url.text, "https://quilo.test/dashboard");
  ASSERT_TRUE(w.url.external);
  EXPECT_EQ(w.url.external->href(), "https://quilo.test/dashboard");
  EXPECT_EQ(w.url.external->scheme(), "https");
  EXPECT_EQ(w.url.external->host(), "quilo.test");
  // No explicit port in the address, so none is stored even though https has a default port.
  EXPECT_EQ(w.url.external->port(), std::nullopt);
  EXPECT_EQ(w.url.external->path(), "/dashboard");
  EXPECT_EQ(w.url.external->query(), std::nullopt);
  EXPECT_EQ(w.url.external->fragment(), std::nullopt);
}

// The window shell's defaults for a window entry, field by field; the entry
// must hold them in every field but `create` and `url`.
void expect_shell_defaults(const sash::WindowEntry& w, const std::string& which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Sash");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.titleBarStyle, "default");
  EXPECT_EQ(w.scrollBarStyle, "default");

  using W = sash::WindowEntry;
  // A member pointer per flag lets one loop check each boolean with its expected default.
  struct Flag {
    const char* name;
    bool W::*field;
    bool value;
  };
  const Flag flags[] = {
      {"dragDropEnabled", &W::dragDropEnabled, true},
      {"resizable", &W::resizable, true},
      {"maximizable", &W::maximizable, true},
      {"minimizable", &W::minimizable, true},
      {"closable", &W::closable, true},
      {"focus", &W::focus, true},
      {"focusable", &W::focusable, true},
      {"visible", &W::visible, true},
      {"decorations", &W::decorations, true},
      {"shadow", &W::shadow, true},
      {"allowLinkPreview", &W::allowLinkPreview, true},
      {"generalAutofillEnabled", &W::generalAutofillEnabled, true},
      {"center", &W::center, false},
      {"fullscreen", &W::fullscreen, false},
      {"transparent", &W::transparent, false},
      {"maximized", &W::maximized, false},
      {"alwaysOnBottom", &W::alwaysOnBottom, false},
      {"alwaysOnTop", &W::alwaysOnTop, false},
      {"visibleOnAllWorkspaces", &W::visibleOnAllWorkspaces, false},
      {"contentProtected", &W::contentProtected, false},
      {"skipTaskbar", &W::skipTaskbar, false},
      {"hiddenTitle", &W::hiddenTitle, false},
      {"acceptFirstMouse", &W::acceptFirstMouse, false},
      {"incognito", &W::incognito, false},
      {"zoomHotkeysEnabled", &W::zoomHotkeysEnabled, false},
      {"browserExtensionsEnabled", &W::browserExtensionsEnabled, false},
      {"useHttpsScheme", &W::useHttpsScheme, false},
      {"javascriptDisabled", &W::javascriptDisabled, false},
      {"disableInputAccessoryView", &W::disableInputAccessoryView, false},
  };
  // `w.*(f.field)` reads the flag that the member pointer selects from this entry.
  for (const Flag& f : flags) EXPECT_EQ(w.*(f.field), f.value) << f.name;

  // Each optional field is paired with its has_value() result, so the single loop below reports
  // missing checks by name.
  const std::pair<const char*, bool> absent[] = {
      {"x", w.x.has_value()},
      {"y", w.y.has_value()},
      {"minWidth", w.minWidth.has_value()},
      {"minHeight", w.minHeight.has_value()},
      {"maxWidth", w.maxWidth.has_value()},
      {"maxHeight", w.maxHeight.has_value()},
      {"preventOverflow", w.preventOverflow.has_value()},
      {"trafficLightPosition", w.trafficLightPosition.has_value()},
      {"windowEffects", w.windowEffects.has_value()},
      {"userAgent", w.userAgent.has_value()},
      {"windowClassname", w.windowClassname.has_value()},
      {"tabbingIdentifier", w.tabbingIdentifier.has_value()},
      {"additionalBrowserArgs", w.additionalBrowserArgs.has_value()},
      {"parent", w.parent.has_value()},
      {"proxyUrl", w.proxyUrl.has_value()},
      {"dataDirectory", w.dataDirectory.has_value()},
      {"activityName", w.activityName.has_value()},
      {"createdByActivityName", w.createdByActivityName.has_value()},
      {"requestedBySceneIdentifier", w.requestedBySceneIdentifier.has_value()},
      {"backgroundColor", w.backgroundColor.has_value()},
      {"dataStoreIdentifier", w.dataStoreIdentifier.has_value()},
      {"theme", w.theme.has_value()},
      {"devtools", w.devtools.has_value()},
      {"backgroundThrottling", w.backgroundThrottling.has_value()},
  };
  for (auto [name, present] : absent) EXPECT_FALSE(present) << name << " must be absent";
}

TEST(BuiltInConfig, WindowEntryKeepsTheShellDefaultsButCreateAndUrl) {
  // A default-constructed entry shows the shell defaults that the configured entry overrides.
  sash::WindowEntry shell_default;
  EXPECT_TRUE(shell_default.create);
  EXPECT_EQ(shell_default.url.kind, sash::WindowUrl::Kind::App);
  EXPECT_EQ(shell_default.url.text, "index.html");
  expect_shell_defaults(shell_default, "the window shell's default entry");
  ASSERT_EQ(record().windows.size(), 1u);
  expect_shell_defaults(record().windows[0], "the configured entry");
}

TEST(BuiltInConfig, SecurityAndBuildSettingsAreOffOrAbsent) {
  const auto& s = record().security;
  // No CSP or headers, prototype freezing and the asset protocol off, the direct bridge pattern,
  // and no capabilities.
  EXPECT_EQ(s.csp, std::nullopt);
  EXPECT_EQ(s.headers, std::nullopt);
  EXPECT_FALSE(s.freezePrototype);
  EXPECT_FALSE(s.assetProtocolEnabled);
  EXPECT_EQ(s.pattern, sash::BridgePattern::Direct);
  EXPECT_TRUE(s.capabilities.empty());

  const auto& b = record().build;
  // A relative path, kept as written.
  EXPECT_EQ(b.frontendDist, "../src");
  EXPECT_EQ(b.devUrl, std::nullopt);
  EXPECT_EQ(b.beforeDevCommand, std::nullopt);
  EXPECT_EQ(b.beforeBuildCommand, std::nullopt);
  EXPECT_EQ(b.beforeBundleCommand, std::nullopt);
  EXPECT_TRUE(b.features.empty());
}

TEST(BuiltInConfig, PackagingSettings) {
  const auto& p = record().packaging;
  // Five icons in a fixed order, matching the five counted by the bare-deployment test.
  EXPECT_EQ(p.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                              "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(p.copyright, std::nullopt);
  EXPECT_EQ(p.publisher, std::nullopt);
  EXPECT_EQ(p.macosMinimumSystemVersion, "10.13");
  EXPECT_EQ(p.iosMinimumSystemVersion, "14.0");
  EXPECT_EQ(p.androidMinSdkVersion, 24u);
  EXPECT_EQ(p.rpmRelease, "1");
  EXPECT_EQ(p.dmgWindowSize.width, 660u);
  EXPECT_EQ(p.dmgWindowSize.height, 400u);
  EXPECT_EQ(p.dmgAppPosition.x, 180);
  EXPECT_EQ(p.dmgAppPosition.y, 170);
  EXPECT_EQ(p.dmgApplicationFolderPosition.x, 480);
  EXPECT_EQ(p.dmgApplicationFolderPosition.y, 170);
  EXPECT_TRUE(p.fileAssociations.empty());
}

// The shipped key and identifier themselves are checked where a fresh
// configure makes the shipped deployment (check_deployment_settings.cmake).
constexpr std::string_view kPubkey = QUILO_CONFIGURED_PUBKEY;

TEST(BuiltInConfig, PluginsHoldOnlyTheUpdaterSettings) {
  const auto& plugins = record().plugins;
  // Exactly one plugin entry is allowed.
  ASSERT_EQ(plugins.size(), 1u);
  // Lookup is exact and case-sensitive, so a capital letter, a trailing space or an empty key must
  // not match.
  for (const char* other : {"opener", "dialog", "Updater", "updater ", ""}) {
    EXPECT_EQ(plugins.count(other), 0u) << other;
  }
  auto it = plugins.find("updater");
  ASSERT_NE(it, plugins.end());
  const nlohmann::json& u = it->second;
  // The serialisation pins every key, its type and the byte order of the keys.
  EXPECT_EQ(u.dump(), std::string(R"({"endpoints":["https://updates.quilo.test/desktop/latest.json"],"pubkey":")") +
                          std::string(kPubkey) + R"(","windows":{"installMode":"passive"}})");
  // None of these optional settings may be present, not even with a false value.
  for (const char* absent : {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
                             "dangerousAcceptInvalidHostnames", "requireSignedVersion", "allowDowngrades"}) {
    EXPECT_FALSE(u.contains(absent)) << absent;
  }
  EXPECT_FALSE(u.at("windows").contains("installerArgs"));
}

TEST(BuiltInConfig, TwoBuildsAreEqual) {
  // Two separate calls to the builder must give equal plugins, windows and identifier.
  auto a = quilo::built_in_config(), b = quilo::built_in_config();
  EXPECT_EQ(a.plugins, b.plugins);
  ASSERT_EQ(a.windows.size(), b.windows.size());
  // Compares the parsed address objects with ==, not only their texts.
  EXPECT_EQ(a.windows[0].url.external, b.windows[0].url.external);
  EXPECT_EQ(a.identifier, b.identifier);
}

}  // namespace
