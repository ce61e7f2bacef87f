#include "sash/updater_plugin.h"

#include <string>
#include <utility>

#include "sash/base/fatal.h"
#include "sash/base/process.h"
#include "sash/bundle/install_location.h"
#include "sash/updater/updater_settings.h"

namespace sash {
namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }

  Result<void> initialize(AppHandle& app, const nlohmann::json& settings) override {
    auto parsed = updater::UpdaterSettings::from_json(settings);
    if (!parsed) return parsed.take_error();
    if (auto allowed = updater::validate_registration(*parsed); !allowed) return allowed.take_error();
    app.manage(std::make_shared<UpdaterPluginState>(UpdaterPluginState{settings, app.product_info().version}));
    return success();
  }
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

Result<updater::UpdateAgent> make_updater(const AppHandle& app) {
  auto state = app.state<UpdaterPluginState>();
  if (!state) fatal("the updater plug-in is not registered");
  // The agent repeats these checks; making them here first spares starting
  // a process that could only report them.
  if (auto settings = updater::settings_for_updater(state->settings); !settings) return settings.take_error();
  auto location = bundle::install_location(executable_path());
  if (!location) return location.take_error();
  // The agent is installed, and replaced, with the executable it serves.
  return updater::UpdateAgent::start(executable_path()->parent_path() / updater::agent::kProgramName,
                                     {state->settings, state->current_version.to_string()});
}

}  // namespace sash
