// The "updater" plug-in: the self-update facility of the window shell. It
// keeps the registered settings and the current version, and makes the
// updater from them: the update agent, started beside the running
// executable, which checks, downloads, verifies and installs.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "sash/app.h"
#include "sash/base/result.h"
#include "sash/base/semver.h"
#include "sash/updater/agent_client.h"

namespace sash {

// What the plug-in keeps once it is registered.
struct UpdaterPluginState {
  nlohmann::json settings;  // the "updater" value of `plugins`
  SemVer current_version;   // the product version
};

// Initialising reads the settings and applies the registration rule (https
// endpoints); either failure fails the registration.
std::unique_ptr<Plugin> updater_plugin();

// The updater for the registered settings and the install location around
// the running executable: fails on settings without endpoints or an
// executable outside a bundle, before any agent is started. The plug-in must
// be registered (a fatal stop otherwise).
Result<updater::UpdateAgent> make_updater(const AppHandle& app);

}  // namespace sash
