#include "config/built_in_config.h"

#include <string>
#include <utility>

#include "config/deployment.h"
#include "sash/base/fatal.h"
#include "sash/url/url.h"

namespace quilo {

sash::WindowUrl window_url(std::string_view kind, std::string_view text) {
  using Kind = sash::WindowUrl::Kind;
  sash::WindowUrl url;
  url.text = std::string(text);
  if (kind == "App") {
    url.kind = Kind::App;
    return url;
  }
  url.kind = kind == "CustomProtocol" ? Kind::CustomProtocol : Kind::External;
  auto parsed = sash::url::Url::parse(text);
  if (!parsed) sash::fatal("unexpected error value: " + parsed.error().message);
  url.external = std::move(parsed).value();
  return url;
}

sash::BuiltInConfig built_in_config() {
  const Deployment& d = deployment();
  sash::BuiltInConfig config;

  config.product_name = std::string(kProductName);
  config.version = std::string(d.version);
  config.identifier = std::string(d.identifier);

  if (d.window_entry) {
    // The window shell's defaults but for two fields: the set-up step makes
    // the window itself, from `url` alone.
    sash::WindowEntry entry;
    entry.create = false;
    entry.url = window_url(d.entry_kind, d.entry_url);
    config.windows.push_back(std::move(entry));
  }

  // Security: no CSP, no extra headers, no prototype freezing, no file-access
  // asset protocol, the direct bridge pattern and no extra grants; these are
  // the members' defaults.
  config.build.frontendDist = "../src";

  sash::PackagingSettings& p = config.packaging;
  p.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
            "icons/icon.ico"};
  p.macosMinimumSystemVersion = "10.13";
  p.iosMinimumSystemVersion = "14.0";
  p.androidMinSdkVersion = 24;
  p.rpmRelease = "1";
  p.dmgWindowSize = {660, 400};
  p.dmgAppPosition = {180, 170};
  p.dmgApplicationFolderPosition = {480, 170};

  if (d.updater) {
    // JSON objects keep their keys in byte order.
    nlohmann::json updater = nlohmann::json::object();
    updater["endpoints"] = nlohmann::json::array({std::string(d.update_endpoint)});
    updater["pubkey"] = std::string(d.update_pubkey);
    nlohmann::json windows = nlohmann::json::object();
    windows["installMode"] = "passive";
    updater["windows"] = std::move(windows);
    config.plugins.insert_or_assign("updater", std::move(updater));
  }
  return config;
}

}  // namespace quilo
