/*
 * Builds the thirteen permission manifests that the grants are resolved from. Most modules are
 * data in kModules, expanded by from_rule: each command gets one "allow-" and one "deny-"
 * permission holding just that command, plus a default set of the listed identifiers.
 * build_manifests then adds the dialog and opener permissions the rule cannot produce, and stores
 * each manifest under its key. The "core" manifest holds only a default set whose members name
 * other manifests' default sets. In all, 173 commands give 346 permissions; four dialog and one
 * opener permission bring the total to 351.
 */
#include <initializer_list>

#include "config/permissions/permissions.h"

namespace quilo {
namespace {

using sash::acl::ManifestTable;
using sash::acl::Permission;
using sash::acl::PermissionManifest;
using sash::acl::PermissionSet;
using Names = std::initializer_list<std::string_view>;

// A module whose permissions all follow the naming rule: for each command
// "allow-<dashed>" allows it and "deny-<dashed>" denies it.
struct Module {
  // The manifest key; command_key strips a leading "core:", so a "core:window" command such as
  // close becomes "plugin:window|close".
  std::string_view key;
  // Command names as called, with underscores; each one yields its own allow and its own deny
  // permission.
  Names commands;
  // Identifiers for this manifest's default set. Each must name a permission of the same manifest,
  // or build_grants stops the program when it reaches it; "allow-default-urls" exists only because
  // add_opener_exceptions adds it.
  Names default_set;
};

// Twelve modules with distinct keys, so no manifest replaces another in build_manifests.
const Module kModules[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "sash_version", "set_app_theme",
      "set_dock_visibility", "supports_multiple_windows", "version"},
     {"allow-version", "allow-name", "allow-sash-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
      "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
      "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
      "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
      "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
      "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
      "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
      "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
      "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
      "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
      "allow-scene-identifier", "allow-internal-toggle-maximize"}},
    {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
    {"opener",
     {"open_path", "open_url", "reveal_item_in_dir"},
     {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// Members use the "manifest:set" form that Resolver splits at the last colon. Only the nine core
// modules appear, so dialog, opener and updater are never reached from the core default.
const Names kCoreDefaultSet = {"core:path:default", "core:event:default",   "core:window:default",
                               "core:webview:default", "core:app:default",  "core:image:default",
                               "core:resources:default", "core:menu:default", "core:tray:default"};

// Only underscores change: "set_icon_as_template" becomes "set-icon-as-template", which is how the
// default sets spell identifiers.
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

PermissionSet default_set(Names members) {
  // The identifier must be "default": build_grants asks for "core:default", and set members name
  // "module:default".
  PermissionSet set{"default", "", {}};
  for (auto m : members) set.members.emplace_back(m);
  return set;
}

void insert(PermissionManifest& manifest, Permission permission) {
  std::string key = permission.identifier;
  // insert_or_assign lets a later permission with the same identifier replace an earlier one; no
  // identifiers built in this file collide.
  manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
}

// Each permission made here holds exactly one command, so one default-set entry grants exactly one
// command key.
Permission allowing(std::string identifier, std::string_view command) {
  Permission p;
  p.identifier = std::move(identifier);
  p.commands.allow.emplace_back(command);
  return p;
}

// The deny counterpart; build_grants files its command in the deny list.
Permission denying(std::string identifier, std::string_view command) {
  Permission p;
  p.identifier = std::move(identifier);
  p.commands.deny.emplace_back(command);
  return p;
}

PermissionManifest from_rule(const Module& module) {
  PermissionManifest manifest;
  // The set goes in first, and its identifiers are not checked against the permissions added
  // below, so a misspelled one only shows up as a fatal stop in build_grants.
  manifest.default_set = default_set(module.default_set);
  for (auto command : module.commands) {
    // For example, "remove_at" gives "allow-remove-at" and "deny-remove-at", both naming the
    // command "remove_at".
    insert(manifest, allowing("allow-" + dashed(command), command));
    insert(manifest, denying("deny-" + dashed(command), command));
  }
  return manifest;
}

// The dialog facility's asking and confirming dialogs are both its "message"
// command, under names of their own.
void add_dialog_exceptions(PermissionManifest& dialog) {
  // Adds "allow-ask", "deny-ask", "allow-confirm" and "deny-confirm", which gives the dialog
  // manifest 3×2+4 = 10 permissions.
  for (const char* name : {"ask", "confirm"}) {
    insert(dialog, allowing(std::string("allow-") + name, "message"));
    insert(dialog, denying(std::string("deny-") + name, "message"));
  }
}

// The opener's default address patterns: a scope and no command.
void add_opener_exceptions(PermissionManifest& opener) {
  // This permission has no commands, so resolving it adds nothing to either grant list; only its
  // scope carries data.
  Permission p;
  p.identifier = "allow-default-urls";
  std::vector<nlohmann::json> entries;
  // Each pattern becomes an object {"url": pattern} in the allow scope.
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    nlohmann::json entry = nlohmann::json::object();
    entry["url"] = pattern;
    entries.push_back(std::move(entry));
  }
  p.scope.allow = std::move(entries);
  insert(opener, std::move(p));
}

}  // namespace

ManifestTable build_manifests() {
  ManifestTable table;
  // Core gets no permissions, only a default set whose members all point into other manifests.
  PermissionManifest core;
  core.default_set = default_set(kCoreDefaultSet);
  table.insert_or_assign("core", std::move(core));
  for (const Module& module : kModules) {
    PermissionManifest manifest = from_rule(module);
    // The exceptions go in before the manifest is moved into the table. The key comparison is
    // exact, so only the plain "dialog" and "opener" keys get them.
    if (module.key == "dialog") add_dialog_exceptions(manifest);
    if (module.key == "opener") add_opener_exceptions(manifest);
    table.insert_or_assign(std::string(module.key), std::move(manifest));
  }
  return table;
}

}  // namespace quilo
