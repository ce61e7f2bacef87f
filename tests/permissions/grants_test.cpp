/*
 * Tests build_grants over the product's manifests: the 92 command keys of the allowed map in byte
 * order with their per-module counts, the shape of every grant (local origin, window "main", no
 * web-view patterns, no scope), an empty denied map, and the absence of commands outside the
 * default sets. command_key forms "plugin:<module>|<command>", dropping a "core:" prefix. A
 * hand-built table shows nested sets, denials and a command reached more than once, and a death
 * test shows a member naming nothing ends the process with code 101.
 */
#include <map>

#include <gtest/gtest.h>

#include "config/permissions/permissions.h"

namespace quilo {
namespace {

using sash::acl::CommandGrant;
using Strings = std::vector<std::string>;

// Built once from the product's own manifests and shared by the tests below.
const CommandGrants& grants() {
  static const CommandGrants g = build_grants(build_manifests());
  return g;
}

// The 92 keys as the product grants them, in byte order.
const Strings kKeys = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|sash_version", "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
    "plugin:window|title"};

TEST(Grants, TheNinetyTwoKeysInByteOrder) {
  Strings keys;
  // Iterating allowed gives the keys in byte order, which kKeys spells out.
  for (const auto& [key, list] : grants().allowed) keys.push_back(key);
  EXPECT_EQ(keys, kKeys);
  ASSERT_EQ(keys.size(), 92u);
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|title");

  std::map<std::string, std::size_t> per_module;
  // Skips the 7 characters of "plugin:" up to the '|': "plugin:app|name" has '|' at 10, giving
  // substr(7, 3) = "app". The counts below sum to 92.
  for (const auto& key : keys) per_module[key.substr(7, key.find('|') - 7)]++;
  EXPECT_EQ(per_module, (std::map<std::string, std::size_t>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                            {"path", 8}, {"resources", 1}, {"tray", 12},
                                                            {"webview", 4}, {"window", 28}}));
}

TEST(Grants, EveryGrantIsLocalToTheMainWindow) {
  for (const auto& [key, list] : grants().allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(list.size(), 1u);
    const CommandGrant& g = list.front();
    EXPECT_TRUE(std::holds_alternative<sash::acl::LocalOrigin>(g.allowed_origin));
    ASSERT_EQ(g.window_patterns.size(), 1u);
    // Each grant names the window label "main" and nothing else.
    EXPECT_EQ(g.window_patterns.front().source(), "main");
    EXPECT_EQ(g.window_patterns.front().tokens().size(), 4u);
    EXPECT_TRUE(g.webview_patterns.empty());
    EXPECT_FALSE(g.scope_id.has_value());
  }
  EXPECT_TRUE(grants().denied.empty());
}

TEST(Grants, NothingOutsideTheCoreDefaultSets) {
  // Commands outside the default sets, plug-in commands and a key spelt with "core:" are all
  // absent.
  for (const char* key : {"plugin:webview|print", "plugin:window|close", "plugin:window|toggle_maximize",
                          "plugin:app|app_hide", "plugin:dialog|message", "plugin:dialog|confirm",
                          "plugin:opener|open_url", "plugin:updater|check", "plugin:core:window|title"})
    EXPECT_FALSE(grants().allowed.contains(key)) << key;
}

TEST(Grants, CommandKeys) {
  // A "core:" prefix is dropped from the module; "dialog" has none and passes through unchanged.
  EXPECT_EQ(command_key("core:app", "bundle_type"), "plugin:app|bundle_type");
  EXPECT_EQ(command_key("core:window", "set_visible_on_all_workspaces"),
            "plugin:window|set_visible_on_all_workspaces");
  EXPECT_EQ(command_key("dialog", "message"), "plugin:dialog|message");
}

// A small table shows what the product's own cannot: a denying member, a
// set that names another set, and a command reached twice.
TEST(Grants, ResolvesNestedSetsAndDenials) {
  using sash::acl::Permission;
  using sash::acl::PermissionManifest;
  using sash::acl::PermissionSet;
  sash::acl::ManifestTable t;
  PermissionManifest core;
  // Trace: core's set reaches a's default, a's extra and allow-x directly; extra names deny-y and
  // default, and default names extra back, so the sets form a loop that the build still finishes.
  // Command x is reached by several routes yet yields one grant, and y lands in denied.
  core.default_set = PermissionSet{"default", "", {"core:a:default", "core:a:extra", "core:a:allow-x"}};
  t["core"] = core;
  PermissionManifest a;
  a.default_set = PermissionSet{"default", "", {"allow-x", "extra"}};
  a.permission_sets["extra"] = PermissionSet{"extra", "", {"deny-y", "default"}};
  // The third field holds the command lists, allowed first and denied second.
  Permission allow_x{"allow-x", {}, {{"x"}, {}}, {}, {}};
  Permission deny_y{"deny-y", {}, {{}, {"y"}}, {}, {}};
  a.permissions["allow-x"] = allow_x;
  a.permissions["deny-y"] = deny_y;
  t["core:a"] = a;

  CommandGrants g = build_grants(t);
  ASSERT_EQ(g.allowed.size(), 1u);
  ASSERT_TRUE(g.allowed.contains("plugin:a|x"));
  EXPECT_EQ(g.allowed.at("plugin:a|x").size(), 1u);
  ASSERT_EQ(g.denied.size(), 1u);
  EXPECT_TRUE(g.denied.contains("plugin:a|y"));
}

TEST(GrantsDeathTest, AMemberThatNamesNothingIsAFatalStop) {
  sash::acl::ManifestTable t = build_manifests();
  // A member whose manifest prefix matches no manifest.
  t.at("core").default_set->members.push_back("core:nowhere:default");
  // The process exits with code 101 and its output matches the text given.
  EXPECT_EXIT(build_grants(t), ::testing::ExitedWithCode(101), "unknown manifest");
  // Rebuilt so the second case starts from an unaltered table.
  t = build_manifests();
  // A bare member naming neither a permission nor a set of core:app.
  t.at("core:app").default_set->members.push_back("allow-nothing");
  EXPECT_EXIT(build_grants(t), ::testing::ExitedWithCode(101), "names nothing");
}

}  // namespace
}  // namespace quilo
