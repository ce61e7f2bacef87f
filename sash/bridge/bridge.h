// The page bridge: the invoke key, the invoke script that every page gets,
// the script-message channel that carries a page's command calls to native
// code (checked against the permission authority, then served), and the
// asset protocol that serves the embedded pages.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "sash/app.h"

namespace sash::bridge {

// The asset protocol: "sash://localhost/<path>" serves the embedded asset
// table; its pages count as local for the access check.
inline constexpr std::string_view kAssetScheme = "sash";
inline constexpr std::string_view kAssetHost = "localhost";

// The version of this window-shell layer, answered by "plugin:app|sash_version".
inline constexpr std::string_view kSashVersion = "0.2.3";

// The name of the script-message handler the invoke script posts to.
inline constexpr std::string_view kMessageHandlerName = "sash_ipc";

// 32 random bytes from the operating system (getrandom), as 64 lower-case hex
// digits. A failing random source is a fatal stop.
std::string make_invoke_key();

// The invoke script with `invoke_key` filled in. It defines the page's
// `window.__SASH_BRIDGE__.invoke(cmd, args)`, which returns a Promise that
// resolves with the command's answer or rejects with the error text.
// `top_frame` false renders the sub-frame form: it does nothing in a top
// frame and carries no key, so its calls are refused by the key check.
std::string render_invoke_script(std::string_view invoke_key, bool top_frame);

// Wires one web view into the bridge. Call it on the main thread, right after
// the view is made, before its first load and before any other script is
// added to `manager`. It adds, at document start, the invoke script (the top
// frame gets the key; sub-frames get the script without it, so their calls
// are refused: WebKit tells the native side only the top frame's address,
// and that is what the access check classifies), then the plug-ins' page
// scripts (AppHandle::plugin_page_scripts) in all frames, and registers the
// script-message handler with reply. `window_label` is the label of the
// window that holds `view`; the view has the same label.
void attach(AppHandle app, const std::string& window_label, WebKitWebView* view,
            WebKitUserContentManager* manager);

// Registers the asset protocol on `context` (once per context, before its
// first web view loads anything).
void register_asset_protocol(AppHandle app, WebKitWebContext* context);

}  // namespace sash::bridge
