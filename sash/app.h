// The window shell: application builder, plug-ins, the running application
// and its cloneable handle, the main-thread event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "sash/base/result.h"
#include "sash/context.h"

namespace sash {

class App;
class AppHandle;
struct AppState;  // the shell's shared state, defined in app.cpp

// The exit code of an exit request that marks a restart.
inline constexpr int kRestartExitCode = 2147483647;

// A facility registered with the builder (or later with the running app).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs when the application is built (or, for a plug-in registered at run
  // time, at once), with the value under the plug-in's name in `plugins`
  // (null when there is none). An error stops the build or the registration.
  virtual Result<void> initialize(AppHandle& app, const nlohmann::json& settings);
  // Scripts added at document start to every page, after the bridge's own.
  virtual std::vector<std::string> page_scripts() const { return {}; }
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit } kind;
  int exit_code = 0;
};

// A cloneable reference to the running application (copy it freely; every
// copy refers to the same application). Safe to copy on any thread.
class AppHandle {
 public:
  const BuiltInConfig& config() const;
  const ProductInfo& product_info() const;
  const AssetProvider* assets() const;
  // The page bridge reads the authority under this lock.
  std::pair<std::unique_lock<std::mutex>, const acl::PermissionAuthority*> permission_authority() const;

  // The page bridge's per-process invoke key (drawn when the builder was made).
  const std::string& invoke_key() const;
  // The registered plug-ins' page scripts, in registration order.
  std::vector<std::string> plugin_page_scripts() const;

  // Registers a plug-in with the running application: initialises it at once
  // from `plugins`. The error text is "failed to initialize plugin `<name>`: <message>".
  Result<void> plugin(std::unique_ptr<Plugin> plugin);

  // Plug-in run-time state, by type: `manage` stores it once; `state` finds it.
  template <typename T>
  void manage(std::shared_ptr<T> value) { manage_any(typeid(T), std::move(value)); }
  template <typename T>
  std::shared_ptr<T> state() const { return std::static_pointer_cast<T>(state_any(typeid(T))); }

  // The per-user application configuration directory:
  // $XDG_CONFIG_HOME (when absolute) or ~/.config, joined with the identifier.
  // "unknown path" when no home directory can be found.
  Result<std::filesystem::path> app_config_dir() const;
  // The per-user data directory ($XDG_DATA_HOME or ~/.local/share + identifier).
  Result<std::filesystem::path> app_data_dir() const;

  // Runs `job` on the main thread (at once when called there).
  void run_on_main_thread(std::function<void()> job) const;

  // Asks the event loop to end with `code`.
  void exit(int code) const;

  // Restarts the application: from another thread, marks the restart, sends
  // the loop the exit request kRestartExitCode and sleeps until the process
  // ends; on the main thread, cleans up and relaunches at once.
  [[noreturn]] void restart() const;

  std::shared_ptr<AppState> state_ptr() const { return state_; }

 private:
  friend class App;
  friend class Builder;
  explicit AppHandle(std::shared_ptr<AppState> s) : state_(std::move(s)) {}
  void manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<AppState> state_;
};

// The built application; owns the event loop.
class App {
 public:
  AppHandle handle() const { return AppHandle(state_); }
  const BuiltInConfig& config() const { return handle().config(); }

  // For the window shell's own parts: the application and a handle over its state.
  static App from_state(std::shared_ptr<AppState> s) { return App(std::move(s)); }
  static AppHandle handle_of(std::shared_ptr<AppState> s) { return AppHandle(std::move(s)); }

  // Runs the GTK main loop on the main thread. Before the first event the
  // set-up step runs once; a set-up error is reported as
  // "Failed to setup app: error encountered during setup hook: <text>" and
  // the process exits 101. When the last window closes the process exits 0;
  // after a restart request it relaunches and exits 0. Never returns.
  [[noreturn]] void run(std::function<void(AppHandle&, const RunEvent&)> on_event);

 private:
  friend class Builder;
  explicit App(std::shared_ptr<AppState> s) : state_(std::move(s)) {}
  std::shared_ptr<AppState> state_;
};

class Builder {
 public:
  // Creating the builder draws the page bridge's per-process invoke key from
  // the operating system's random source (a failure is a fatal stop).
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(std::function<Result<void>(App&)> step);

  // Initialises the plug-ins in registration order, then creates the event
  // loop. The error's debug form is its message.
  Result<App> build(AppContext context) &&;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sash
