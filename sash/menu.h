// The default application menu (internal to the window shell).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace sash {

struct AppState;

// A menu bar with the product's menu (About, Quit) and the standard Edit
// items acting on `view`; its accelerators go into `accelerators`.
GtkWidget* make_default_menu_bar(const std::shared_ptr<AppState>& state, GtkWindow* window, WebKitWebView* view,
                                 GtkAccelGroup* accelerators);

}  // namespace sash
