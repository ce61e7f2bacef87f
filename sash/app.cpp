/*
 * Builds the application state from an AppContext, runs the GTK main loop over it and gives
 * plug-ins and pages an AppHandle onto that shared state. Builder::build fills one AppState,
 * initialises the plug-ins in order and starts GTK. App::run queues the set-up step ahead of every
 * other source and enters gtk_main; once the loop ends it reports Exit, destroys the windows and
 * either relaunches or exits the process. Calls from other threads reach the loop only through
 * run_on_main_thread, and exit requests funnel into detail::request_exit, whose exiting flag turns
 * later requests into no-ops. The main thread is the one that called build, and run stops with a
 * fatal error on any other.
 */
#include "sash/app.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "sash/app_state.h"
#include "sash/base/fatal.h"
#include "sash/base/process.h"
#include "sash/bridge/bridge.h"
#include "sash/bundle/relaunch.h"
#include "sash/paths.h"
#include "sash/render_mode.h"
#include "sash/window.h"

namespace sash {

Result<void> Plugin::initialize(AppHandle&, const nlohmann::json&) { return success(); }

namespace {

// Does nothing until run has installed a handler; each call wraps the state in a fresh handle for
// the callback.
void emit(const std::shared_ptr<AppState>& state, RunEvent event) {
  if (!state->on_event) return;
  AppHandle handle = App::handle_of(state);
  state->on_event(handle, event);
}

// Yields a null JSON value when the configuration has no entry under the plug-in's name.
nlohmann::json plugin_settings(const BuiltInConfig& config, const std::string& name) {
  auto it = config.plugins.find(name);
  return it == config.plugins.end() ? nlohmann::json() : it->second;
}

Result<void> initialize_plugin(const std::shared_ptr<AppState>& state, std::unique_ptr<Plugin> plugin) {
  const std::string name = plugin->name();
  AppHandle handle = App::handle_of(state);
  // The plug-in is initialised before plugins_lock is taken, so its initialize may call back into
  // the handle (for example plugin_page_scripts) without locking the non-recursive mutex twice; on
  // failure it is never stored and is destroyed on return.
  auto done = plugin->initialize(handle, plugin_settings(state->config, name));
  // Example: a plug-in named "store" failing with "bad" gives "failed to initialize plugin
  // `store`: bad".
  if (!done) return Error("failed to initialize plugin `" + name + "`: " + done.error().message);
  std::lock_guard lock(state->plugins_lock);
  state->plugins.push_back(std::move(plugin));
  return success();
}

// Destroys the remaining windows (and with them their web views) and lets
// GTK finish what that queued, so the web processes see their pages go.
void clean_up(const std::shared_ptr<AppState>& state) {
  // Set first so that window_closed, seeing exiting, no longer asks for an exit while the windows
  // are destroyed.
  state->exiting = true;
  // Iterates a copy, so the loop stays valid if destroying a window changes state->windows.
  auto windows = state->windows;
  for (auto& window : windows) {
    if (auto* native = static_cast<GtkWidget*>(window->native_window())) gtk_widget_destroy(native);
  }
  state->windows.clear();
  // Bounded to 200 iterations so that a context that keeps producing events cannot hold up the
  // exit.
  for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

[[noreturn]] void relaunch_and_exit() {
  const auto& executable = executable_path();
  // Relaunches only when record_process found the executable; std::exit(0) ends the process if no
  // path was recorded or if relaunch returns.
  if (executable) bundle::relaunch(*executable, process_arguments());
  std::exit(0);
}

gboolean run_setup(gpointer data) {
  // Copies the shared pointer that the idle source owns; the source's destroy notify frees the
  // heap copy after G_SOURCE_REMOVE.
  auto state = *static_cast<std::shared_ptr<AppState>*>(data);
  if (auto made = detail::create_configured_windows(state); !made)
    fatal("Failed to setup app: " + made.error().message);
  // Moved out and cleared so the set-up step runs at most once; the configured windows already
  // exist when it runs, and Ready is emitted only after it succeeds.
  if (auto step = std::move(state->setup)) {
    state->setup = nullptr;
    App app = App::from_state(state);
    if (auto done = step(app); !done)
      fatal("Failed to setup app: error encountered during setup hook: " + done.error().message);
  }
  emit(state, RunEvent{RunEvent::Kind::Ready, 0});
  return G_SOURCE_REMOVE;
}

}  // namespace

namespace detail {

void request_exit(const std::shared_ptr<AppState>& state, int code) {
  // Only the first request counts: it emits ExitRequested and fixes exit_code, and later calls
  // return at once. Before the loop starts nothing is quit; run sees exiting and skips gtk_main.
  if (state->exiting) return;
  emit(state, RunEvent{RunEvent::Kind::ExitRequested, code});
  state->exiting = true;
  state->exit_code = code;
  if (state->loop_running) gtk_main_quit();
}

void window_closed(const std::shared_ptr<AppState>& state, const Window* window) {
  auto& windows = state->windows;
  // Compares raw pointers, so a window that is not in the list is simply ignored.
  std::erase_if(windows, [&](const std::shared_ptr<Window>& w) { return w.get() == window; });
  // A window a page asked for but never made ready (never shown) keeps nothing open.
  const bool any_shown = std::any_of(windows.begin(), windows.end(), [](const std::shared_ptr<Window>& w) {
    auto* native = static_cast<GtkWidget*>(w->native_window());
    return native != nullptr && gtk_widget_get_visible(native);
  });
  // Example: closing the only shown window while a never-shown one remains still ends the loop
  // with code 0.
  if (!any_shown && !state->exiting) request_exit(state, 0);
}

}  // namespace detail

// --- AppHandle -------------------------------------------------------------

const BuiltInConfig& AppHandle::config() const { return state_->config; }
const ProductInfo& AppHandle::product_info() const { return state_->product_info; }
const AssetProvider* AppHandle::assets() const { return state_->assets.get(); }

std::pair<std::unique_lock<std::mutex>, const acl::PermissionAuthority*> AppHandle::permission_authority() const {
  // The lock is moved into the returned pair, so the caller holds authority_lock for as long as it
  // keeps the pair.
  std::unique_lock lock(state_->authority_lock);
  return {std::move(lock), state_->authority.get()};
}

const std::string& AppHandle::invoke_key() const { return state_->invoke_key; }

std::vector<std::string> AppHandle::plugin_page_scripts() const {
  std::lock_guard lock(state_->plugins_lock);
  std::vector<std::string> scripts;
  // Concatenates each plug-in's scripts under plugins_lock, in registration order.
  for (const auto& plugin : state_->plugins)
    for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
  return scripts;
}

Result<void> AppHandle::plugin(std::unique_ptr<Plugin> plugin) { return initialize_plugin(state_, std::move(plugin)); }

void AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_->managed_lock);
  // try_emplace keeps the first value stored for a type; a later manage of the same type is
  // ignored.
  state_->managed.try_emplace(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  std::lock_guard lock(state_->managed_lock);
  auto it = state_->managed.find(type);
  // A type that was never managed yields nullptr, which state<T>() passes on as an empty pointer.
  return it == state_->managed.end() ? nullptr : it->second;
}

Result<std::filesystem::path> AppHandle::app_config_dir() const {
  return paths::app_dir(paths::UserDir::Config, state_->config.identifier, paths::process_env(),
                        paths::process_passwd_home());
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return paths::app_dir(paths::UserDir::Data, state_->config.identifier, paths::process_env(),
                        paths::process_passwd_home());
}

void AppHandle::run_on_main_thread(std::function<void()> job) const {
  if (state_->on_main_thread()) {
    job();
    return;
  }
  // Always queued: g_main_context_invoke would run the job on this thread
  // when the loop is not running yet.
  using Job = std::function<void()>;
  // Attached to the default context at default priority; the heap copy of the job is freed by the
  // destroy notify once the source is removed.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, nullptr);
  // Drops this function's reference; the context keeps the source alive until it has run.
  g_source_unref(source);
}

void AppHandle::exit(int code) const {
  auto state = state_;
  // The lambda holds its own shared pointer, so the state stays alive until the job runs, even if
  // this handle is gone.
  run_on_main_thread([state, code] { detail::request_exit(state, code); });
}

void AppHandle::restart() const {
  if (state_->on_main_thread()) {
    // On the main thread nothing can wait for the loop, so cleanup and relaunch happen here at
    // once.
    state_->restart_requested = true;
    clean_up(state_);
    relaunch_and_exit();
  }
  // run relaunches only when restart_requested is set and exit_code is kRestartExitCode, so an
  // exit request that already fixed exit_code ends the process with that code instead.
  state_->restart_requested = true;
  exit(kRestartExitCode);
  // This thread never returns; the process ends when run calls std::exit on the main thread.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// --- App -------------------------------------------------------------------

void App::run(std::function<void(AppHandle&, const RunEvent&)> on_event) {
  auto state = state_;
  // main_thread is the thread that called build.
  if (!state->on_main_thread()) fatal("the event loop must run on the main thread");
  state->on_event = std::move(on_event);
  // An exit asked for before the loop started ends it at once.
  if (!state->exiting) {
    // Highest priority: the set-up step comes before every other event source.
    g_idle_add_full(
        G_MININT, run_setup, new std::shared_ptr<AppState>(state),
        [](gpointer data) { delete static_cast<std::shared_ptr<AppState>*>(data); });
    // Set before gtk_main so that request_exit knows to call gtk_main_quit; requests made earlier
    // only set exiting.
    state->loop_running = true;
    gtk_main();
    state->loop_running = false;
  }

  // Example: restart from another thread sets restart_requested and requests exit code 2147483647,
  // so restart is true; a plain exit(0) leaves it false.
  const bool restart = state->restart_requested && state->exit_code == kRestartExitCode;
  emit(state, RunEvent{RunEvent::Kind::Exit, state->exit_code});
  // Exit is emitted while the windows still exist; clean_up then destroys them.
  clean_up(state);
  if (restart) relaunch_and_exit();
  std::exit(state->exit_code);
}

// --- Builder ---------------------------------------------------------------

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::function<Result<void>(App&)> setup;
  std::string invoke_key;
};

// The invoke key is drawn when the builder is made and moved into the state at build.
Builder::Builder() : impl_(std::make_unique<Impl>()) { impl_->invoke_key = bridge::make_invoke_key(); }
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> step) {
  impl_->setup = std::move(step);
  return *this;
}

Result<App> Builder::build(AppContext context) && {
  auto state = std::make_shared<AppState>();
  state->config = std::move(context.config);
  state->product_info = std::move(context.product_info);
  state->default_window_icon = context.default_window_icon;
  state->app_icon = std::move(context.app_icon);
  state->assets = std::move(context.assets);
  state->authority = std::move(context.permission_authority);
  state->page_api_scripts = std::move(context.page_api_scripts);
  state->pattern = context.pattern;
  state->invoke_key = std::move(impl_->invoke_key);
  state->setup = std::move(impl_->setup);
  // Records the building thread as the main thread; run, run_on_main_thread and restart compare
  // against it.
  state->main_thread = std::this_thread::get_id();
  // The asset provider is set up before any plug-in initialises, so initialize can already read
  // assets.
  if (state->assets) state->assets->setup();

  for (auto& plugin : impl_->plugins) {
    // Stops at the first failing plug-in; the ones after it are never initialised and are
    // destroyed with the builder.
    if (auto done = initialize_plugin(state, std::move(plugin)); !done) return done.take_error();
  }
  // Drops the moved-from null pointers.
  impl_->plugins.clear();

  state->software_rendering = choose_render_mode() == RenderMode::Software;
  // Without a GPU the engine's DMA-BUF renderer also runs on the software GL
  // rasteriser: turning it off as well paints sooner and keeps some 6 MiB
  // less in this process. Set before GTK starts any thread; a value the user
  // set stays theirs, and the programs the opener starts do not inherit ours.
  if (state->software_rendering) set_own_environment_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");

  // Example: with DISPLAY=:1 the error reads "failed to initialise GTK: cannot open display: :1";
  // an unset or empty DISPLAY adds nothing.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::string message = "failed to initialise GTK: cannot open display";
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
      message += std::string(": ") + display;
    return Error(std::move(message));
  }
  if (const auto& icon = state->default_window_icon) {
    // Accepts only non-empty images whose buffer holds exactly four bytes per pixel, e.g. 4096
    // bytes for 32 by 32; the product is taken in std::size_t.
    if (icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
      // Refers to the constant pixels; nothing is copied.
      state->icon = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             static_cast<int>(icon->width), static_cast<int>(icon->height),
                                             static_cast<int>(icon->width * 4), nullptr, nullptr);
      // The row stride is width * 4 because rows are tightly packed RGBA; with no destroy function
      // the pixbuf depends on default_window_icon living as long as the state.
      gtk_window_set_default_icon(state->icon);
    }
  }
  return App::from_state(state);
}

}  // namespace sash
