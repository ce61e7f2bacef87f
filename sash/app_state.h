// The shell's shared state behind AppHandle (internal to the window shell).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "sash/app.h"
#include "sash/context.h"
#include "sash/hand_over_gate.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GdkPixbuf GdkPixbuf;

namespace sash {

class Window;

struct AppState {
  // Set at build, then only read (from any thread).
  BuiltInConfig config;
  ProductInfo product_info;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::unique_ptr<AssetProvider> assets;
  std::optional<std::vector<std::string>> page_api_scripts;
  BridgePattern pattern = BridgePattern::Direct;
  std::string invoke_key;
  std::thread::id main_thread;

  mutable std::mutex authority_lock;
  std::unique_ptr<acl::PermissionAuthority> authority;

  mutable std::mutex plugins_lock;
  std::vector<std::unique_ptr<Plugin>> plugins;

  mutable std::mutex managed_lock;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed;

  std::atomic<bool> restart_requested{false};
  bool software_rendering = false;  // chosen at build for this machine
  // Used on the main thread only: by the windows, which tell it of user input
  // and requests, and by the opener.
  const std::shared_ptr<HandOverGate> hand_over_gate = std::make_shared<HandOverGate>();

  // Main thread only.
  std::function<void(AppHandle&, const RunEvent&)> on_event;
  std::function<Result<void>(App&)> setup;
  std::vector<std::shared_ptr<Window>> windows;  // the open windows
  WebKitWebContext* web_context = nullptr;
  GdkPixbuf* icon = nullptr;
  bool loop_running = false;
  bool exiting = false;  // the loop is ending: closing windows no longer asks to exit
  int exit_code = 0;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

namespace detail {
// Ends the loop with `code` (main thread): sends ExitRequested, then quits.
void request_exit(const std::shared_ptr<AppState>& state, int code);
// A window was destroyed (main thread): forgets it; the last one ends the loop with 0.
void window_closed(const std::shared_ptr<AppState>& state, const Window* window);
// The shared web context, made on first use (main thread).
WebKitWebContext* web_context(const std::shared_ptr<AppState>& state);
// Builds the windows of the configuration that are marked for creation.
Result<void> create_configured_windows(const std::shared_ptr<AppState>& state);
}  // namespace detail

}  // namespace sash
