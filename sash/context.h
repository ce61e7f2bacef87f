// What the window shell starts from: the compiled-in configuration record,
// the product information, the default icon, the asset table and the page
// bridge's permission tables. The built-in configuration fills these.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sash/acl/permission_authority.h"
#include "sash/base/semver.h"
#include "sash/url/url.h"

namespace sash {

// A window address: an external URL, an application-relative path or an
// address of one of the application's own protocols.
struct WindowUrl {
  enum class Kind { External, App, CustomProtocol };
  Kind kind = Kind::App;
  std::string text;                   // the configured text
  std::optional<url::Url> external;   // set when kind is External (or CustomProtocol)

  // `App("index.html")`, `CustomProtocol(...)` or `External(...)`, quoting as a debug form does.
  std::string debug() const;
};

struct LogicalPosition {
  double x = 0, y = 0;
};

// One window entry of the configuration; field names are the configuration keys.
// Every member starts at the window shell's default.
struct WindowEntry {
  std::string label = "main";
  bool create = true;
  WindowUrl url{WindowUrl::Kind::App, "index.html", std::nullopt};
  std::string title = "Sash";
  double width = 800, height = 600;

  bool dragDropEnabled = true, resizable = true, maximizable = true, minimizable = true, closable = true,
       focus = true, focusable = true, visible = true, decorations = true, shadow = true,
       allowLinkPreview = true, generalAutofillEnabled = true;

  bool center = false, fullscreen = false, transparent = false, maximized = false, alwaysOnBottom = false,
       alwaysOnTop = false, visibleOnAllWorkspaces = false, contentProtected = false, skipTaskbar = false,
       hiddenTitle = false, acceptFirstMouse = false, incognito = false, zoomHotkeysEnabled = false,
       browserExtensionsEnabled = false, useHttpsScheme = false, javascriptDisabled = false,
       disableInputAccessoryView = false;

  std::optional<double> x, y, minWidth, minHeight, maxWidth, maxHeight;
  std::optional<nlohmann::json> preventOverflow;
  std::optional<LogicalPosition> trafficLightPosition;
  std::optional<nlohmann::json> windowEffects;
  std::optional<std::string> userAgent, windowClassname, tabbingIdentifier, additionalBrowserArgs, parent,
      proxyUrl, dataDirectory, activityName, createdByActivityName, requestedBySceneIdentifier,
      backgroundColor, dataStoreIdentifier, theme;
  std::optional<bool> devtools;
  std::optional<std::string> backgroundThrottling;

  std::string titleBarStyle = "default";
  std::string scrollBarStyle = "default";
};

enum class BridgePattern { Direct, Isolation };

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<nlohmann::json> headers;
  bool freezePrototype = false;
  bool assetProtocolEnabled = false;
  BridgePattern pattern = BridgePattern::Direct;
  std::vector<std::string> capabilities;  // extra grants; none
};

struct BuildSettings {
  std::optional<std::string> frontendDist;
  std::optional<std::string> devUrl, beforeDevCommand, beforeBuildCommand, beforeBundleCommand;
  std::vector<std::string> features;
};

struct PackagingSettings {
  std::vector<std::string> icon;
  std::optional<std::string> copyright, publisher;
  std::string macosMinimumSystemVersion;
  std::string iosMinimumSystemVersion;
  std::uint32_t androidMinSdkVersion = 0;
  std::string rpmRelease;
  struct Size { std::uint32_t width, height; };
  struct Point { std::int32_t x, y; };
  Size dmgWindowSize{};
  Point dmgAppPosition{}, dmgApplicationFolderPosition{};
  std::unordered_map<std::string, std::string> fileAssociations;  // empty
};

struct BuiltInConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowEntry> windows;
  SecuritySettings security;
  BuildSettings build;
  PackagingSettings packaging;
  std::unordered_map<std::string, nlohmann::json> plugins;
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Straight-alpha RGBA, rows top to bottom; refers to constant data.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// The window shell's view of the compiled-in assets.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() {}
  // The decompressed bytes of the asset at exactly `path`, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // Every (path, compressed bytes) entry.
  virtual void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const = 0;
  // Global CSP hashes, then the page's own.
  virtual std::vector<std::string> csp_hashes(std::string_view path) const = 0;
};

struct AppContext {
  BuiltInConfig config;
  ProductInfo product_info;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::unique_ptr<AssetProvider> assets;
  std::unique_ptr<acl::PermissionAuthority> permission_authority;
  std::optional<std::vector<std::string>> page_api_scripts;
  BridgePattern pattern = BridgePattern::Direct;
};

}  // namespace sash
