// The "updater" plug-in: the self-update facility of the window shell. It
// keeps the registered settings and the current version, makes the updater
// from them, and installs a downloaded release in place of the bundle.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "sash/app.h"
#include "sash/base/result.h"
#include "sash/base/semver.h"
#include "sash/bundle/privileged_move.h"
#include "sash/updater/update_check.h"

namespace sash {

// What the plug-in keeps once it is registered.
struct UpdaterPluginState {
  nlohmann::json settings;  // the "updater" value of `plugins`
  SemVer current_version;   // the product version
};

// Initialising reads the settings and applies the registration rule (https
// endpoints); either failure fails the registration.
std::unique_ptr<Plugin> updater_plugin();

// The updater for the registered settings, the current version and the
// install location around the running executable. The plug-in must be
// registered (a fatal stop otherwise).
Result<updater::Updater> make_updater(const AppHandle& app);

// The privileged step run on the main thread while the calling thread waits
// for its result (the password prompt belongs to the event loop's thread).
bundle::PrivilegedRunner main_thread_runner(const AppHandle& app,
                                            bundle::PrivilegedRunner run = bundle::run_with_pkexec);

// Downloads and verifies the record's archive, then installs it at the
// record's install location. Nothing on disk changes before the signature holds.
Result<void> download_and_install(const AppHandle& app, const updater::Updater& updater,
                                  const updater::UpdateRecord& record, const updater::Updater::OnChunk& on_chunk,
                                  const updater::Updater::OnFinish& on_finish);

}  // namespace sash
