// Web-view windows: one window holding one web view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sash/app.h"
#include "sash/base/result.h"
#include "sash/url/url.h"

namespace sash {

class Window;

// A page's request for a new window.
struct WindowOpenRequest {
  url::Url url;
  std::optional<std::pair<double, double>> size;      // from the window features
  std::optional<std::pair<double, double>> position;
  // The address of the page that asked (its web view's current address),
  // when it parses.
  std::optional<url::Url> asking_page;
  void* webview = nullptr;             // the WebKitWebView that asked (borrowed)
  void* navigation_action = nullptr;   // the WebKitNavigationAction (borrowed)
};

struct WindowOpenAnswer {
  enum class Kind { Allow, Create, Deny } kind = Kind::Deny;
  std::shared_ptr<Window> window;  // for Create
  static WindowOpenAnswer allow() { return {Kind::Allow, nullptr}; }
  static WindowOpenAnswer deny() { return {Kind::Deny, nullptr}; }
};

using NavigationHandler = std::function<bool(const url::Url&)>;
using NewWindowHandler = std::function<WindowOpenAnswer(const url::Url&, WindowOpenRequest)>;

class Window {
 public:
  const std::string& label() const;
  void* native_window() const;   // GtkWindow*
  void* native_webview() const;  // WebKitWebView*
  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Impl& impl() const { return *impl_; }  // the window shell's own state

 private:
  std::shared_ptr<Impl> impl_;
};

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, std::string label, WindowUrl url);
  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& position(double x, double y);  // without it, the window is centred
  // Added at document start to the main frame only, after the shell's own
  // scripts and the plug-ins' page scripts.
  WindowBuilder& initialization_script(std::string script);
  // Asked on the main thread for every navigation request of every frame;
  // true allows. Downloads are cancelled and unparsable addresses allowed
  // without asking.
  WindowBuilder& on_navigation(NavigationHandler handler);
  // Asked on the main thread for every new-window request; unparsable
  // addresses are denied without asking.
  WindowBuilder& on_new_window(NewWindowHandler handler);

  // Must run on the main thread.
  Result<std::shared_ptr<Window>> build();

 private:
  AppHandle app_;
  std::string label_;
  WindowUrl url_;
  std::string title_;
  std::pair<double, double> inner_size_{800, 600};
  std::optional<std::pair<double, double>> min_inner_size_, position_;
  std::vector<std::string> scripts_;
  NavigationHandler on_navigation_;
  NewWindowHandler on_new_window_;
};

}  // namespace sash
