// Building an application without a display: GTK's start fails last in
// build(), after the plug-ins have registered, so tests look at what
// registration did through a probe plug-in.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "sash/app.h"

namespace sash_test {

// Runs `probe` with the handle while the application is being built, after
// the plug-ins added before it.
class Probe : public sash::Plugin {
 public:
  explicit Probe(std::function<void(sash::AppHandle&)> probe) : probe_(std::move(probe)) {}
  std::string name() const override { return "probe"; }
  sash::Result<void> initialize(sash::AppHandle& app, const nlohmann::json&) override {
    probe_(app);
    return sash::success();
  }

 private:
  std::function<void(sash::AppHandle&)> probe_;
};

// A context with only what building an application needs: an identifier, a
// product name and an empty permission authority.
inline sash::AppContext bare_context(std::string identifier, std::string product_name) {
  sash::AppContext context;
  context.config.identifier = std::move(identifier);
  context.product_info.name = std::move(product_name);
  context.permission_authority = std::make_unique<sash::acl::PermissionAuthority>();
  return context;
}

// No display for GTK to open, whatever the test was started with.
inline void forget_display() {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace sash_test
