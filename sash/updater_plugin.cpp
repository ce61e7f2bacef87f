#include "sash/updater_plugin.h"

#include <future>
#include <string>
#include <utility>

#include "sash/base/fatal.h"
#include "sash/base/process.h"
#include "sash/bundle/bundle_install.h"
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

Result<updater::Updater> make_updater(const AppHandle& app) {
  auto state = app.state<UpdaterPluginState>();
  if (!state) fatal("the updater plug-in is not registered");
  return updater::Updater::make(state->settings, state->current_version,
                                bundle::install_location(executable_path()));
}

bundle::PrivilegedRunner main_thread_runner(const AppHandle& app, bundle::PrivilegedRunner run) {
  return [app, run = std::move(run)](const std::string& command) {
    std::future<bool> answer;
    {
      // Only the job holds the promise: a job the loop drops unrun breaks it.
      auto done = std::make_shared<std::promise<bool>>();
      answer = done->get_future();
      app.run_on_main_thread([done, run, command] {
        bool ok = false;
        try {
          ok = run(command);
        } catch (...) {
          // A runner that throws has not moved anything into place.
        }
        done->set_value(ok);
      });
    }
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return false;
    }
  };
}

Result<void> download_and_install(const AppHandle& app, const updater::Updater& updater,
                                  const updater::UpdateRecord& record, const updater::Updater::OnChunk& on_chunk,
                                  const updater::Updater::OnFinish& on_finish) {
  auto archive = updater.download(record, on_chunk, on_finish);
  if (!archive) return archive.take_error();
  return bundle::install_bundle(*archive, record.install_location, main_thread_runner(app));
}

}  // namespace sash
