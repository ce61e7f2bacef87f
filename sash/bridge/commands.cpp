/*
 * Answers page calls that the access check has already let through, using a fixed table that maps
 * each full "plugin:<module>|<name>" command to a handler. dispatch looks the command up by exact
 * name and runs its handler with the call's context; the handlers read either the app handle or
 * the calling web view and its GTK toplevel. Commands not in the table fall through ordered checks
 * for the channel fetch, then the "plugin:" prefix, then anything else. No served command reads
 * the call's arguments.
 */
#include "sash/bridge/commands.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>

#include "sash/acl/access_check.h"
#include "sash/bridge/bridge.h"

namespace sash::bridge {
namespace {

using Handler = std::function<Result<nlohmann::json>(const CallContext&)>;

// gtk_widget_get_toplevel returns the widget itself when it is not inside a window, so the type
// check gives nullptr then, and the window handlers answer "window not found".
GtkWindow* window_of(const CallContext& call) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(call.view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// A function-local static, so the table is built once, on the first dispatch; the transparent
// std::less<> comparator permits lookup by other string types without building a std::string.
const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"plugin:app|version", [](const CallContext& c) -> Result<nlohmann::json> {
         return nlohmann::json(c.app.product_info().version.to_string());
       }},
      {"plugin:app|name", [](const CallContext& c) -> Result<nlohmann::json> {
         return nlohmann::json(c.app.product_info().name);
       }},
      {"plugin:app|identifier", [](const CallContext& c) -> Result<nlohmann::json> {
         return nlohmann::json(c.app.config().identifier);
       }},
      {"plugin:app|sash_version", [](const CallContext&) -> Result<nlohmann::json> {
         return nlohmann::json(std::string(kSashVersion));
       }},
      // This build is not stamped with a package format, so the kind of
      // bundle it came in is unknown.
      {"plugin:app|bundle_type", [](const CallContext&) -> Result<nlohmann::json> { return nlohmann::json(nullptr); }},
      {"plugin:app|supports_multiple_windows",
       [](const CallContext&) -> Result<nlohmann::json> { return nlohmann::json(true); }},
      {"plugin:window|title", [](const CallContext& c) -> Result<nlohmann::json> {
         GtkWindow* w = window_of(c);
         if (!w) return fail("window not found");
         const char* title = gtk_window_get_title(w);
         // gtk_window_get_title gives NULL for a window that has no title set, which is answered
         // as an empty string.
         return nlohmann::json(title ? title : "");
       }},
      {"plugin:window|scale_factor", [](const CallContext& c) -> Result<nlohmann::json> {
         GtkWindow* w = window_of(c);
         if (!w) return fail("window not found");
         // GTK's scale factor is a whole number; it is sent as a JSON number with a fractional
         // part.
         return nlohmann::json(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
       }},
      // The web view fills the window's content area; its size in physical pixels.
      {"plugin:window|inner_size", [](const CallContext& c) -> Result<nlohmann::json> {
         GtkWidget* view = GTK_WIDGET(c.view);
         // The allocated size is in logical pixels; multiplying by the integer scale gives
         // physical pixels, e.g. 800 by 600 at scale 2 answers 1600 by 1200.
         const int scale = gtk_widget_get_scale_factor(view);
         return nlohmann::json{{"width", gtk_widget_get_allocated_width(view) * scale},
                               {"height", gtk_widget_get_allocated_height(view) * scale}};
       }},
  };
  return table;
}

}  // namespace

Result<nlohmann::json> dispatch(const CallContext& call, const std::string& cmd, const nlohmann::json&) {
  // The exact match comes first, so a served "plugin:" command never reaches the prefix test
  // below.
  if (auto it = handlers().find(cmd); it != handlers().end()) return it->second(call);
  // The channel fetch is tested before the prefix test, so it gets its own answer even if its name
  // carries the "plugin:" prefix.
  if (cmd == acl::kChannelFetchCommand) return fail("channel not found");
  if (cmd.starts_with("plugin:")) return fail("command not served");
  return fail("command " + cmd + " not found");
}

}  // namespace sash::bridge
