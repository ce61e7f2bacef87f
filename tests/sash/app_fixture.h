// Building an application without a display: GTK's start fails last in
// build(), after the plug-ins have registered, so tests look at what
// registration did through a probe plug-in.
#pragma once

#include <cstdlib>
#include <functional>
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

// No display for GTK to open, whatever the test was started with.
inline void forget_display() {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace sash_test
