/*
 * Tests build_manifests, the table of 13 permission manifests keyed by module: each manifest's
 * permission and default-member counts, the shape they share, the rule that reads a command back
 * from an identifier, the byte order in which identifiers iterate, the written order of default
 * sets, and the few exceptions in dialog and opener. Most tests read one table built once through
 * table(). The last test alters a fresh copy, so the shared table stays untouched.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "config/permissions/permissions.h"

namespace quilo {
namespace {

using sash::acl::ManifestTable;
using sash::acl::Permission;
using sash::acl::PermissionManifest;

// Built once on first use and shared by every test here.
const ManifestTable& table() {
  static const ManifestTable t = build_manifests();
  return t;
}

const PermissionManifest& manifest(const std::string& key) {
  auto it = table().find(key);
  if (it == table().end()) ADD_FAILURE() << "no manifest " << key;
  return it->second;
}

// Identifiers come out in the map's own order, which the tests below check is byte order.
std::vector<std::string> keys_of(const PermissionManifest& m) {
  std::vector<std::string> keys;
  for (const auto& [k, p] : m.permissions) keys.push_back(k);
  return keys;
}

using Strings = std::vector<std::string>;

TEST(Manifests, ThirteenManifestsWithTheirCounts) {
  struct Row {
    std::string key;
    std::size_t permissions;
    std::size_t default_members;
  };
  // Rows follow the table's iteration order: "core" first as a prefix of the rest, then the core:
  // modules, then the three plug-ins. The permission counts sum to
  // 30+8+10+44+16+2+24+36+156+10+7+8 = 351.
  const std::vector<Row> rows = {
      {"core", 0, 9},         {"core:app", 30, 8},        {"core:event", 8, 4},   {"core:image", 10, 5},
      {"core:menu", 44, 22},  {"core:path", 16, 8},       {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4}, {"core:window", 156, 28},  {"dialog", 10, 3},      {"opener", 7, 3},
      {"updater", 8, 4}};
  ASSERT_EQ(table().size(), rows.size());
  std::size_t total = 0;
  auto it = table().begin();
  for (const Row& row : rows) {
    ASSERT_EQ(it->first, row.key) << "table order";
    const PermissionManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.key;
    ASSERT_TRUE(m.default_set.has_value()) << row.key;
    EXPECT_EQ(m.default_set->members.size(), row.default_members) << row.key;
    total += m.permissions.size();
    ++it;
  }
  EXPECT_EQ(total, 351u);
}

TEST(Manifests, SharedShapeOfEveryManifestAndPermission) {
  for (const auto& [key, m] : table()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    // The set's description is an empty string, whereas a permission's description must be absent
    // altogether.
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description.has_value()) << id;  // absent, not empty
      EXPECT_FALSE(p.platforms.has_value()) << id;
      EXPECT_FALSE(p.scope.deny.has_value()) << id;
      // The opener's allow-default-urls is the single permission with an allow scope, as the scope
      // test near the end counts.
      if (!(key == "opener" && id == "allow-default-urls")) {
        EXPECT_FALSE(p.scope.allow.has_value()) << id;
      }
    }
  }
}

// Reading an identifier back: "allow-set-icon-as-template" names the command
// "set_icon_as_template". Every permission but the plug-ins' five exceptions
// names exactly that command, once, on its own side.
TEST(Manifests, NamingRuleHoldsOutsideTheExceptions) {
  const std::set<std::pair<std::string, std::string>> exceptions = {
      {"dialog", "allow-ask"}, {"dialog", "allow-confirm"}, {"dialog", "deny-ask"}, {"dialog", "deny-confirm"},
      {"opener", "allow-default-urls"}};
  for (const auto& [key, m] : table()) {
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) {
      if (exceptions.contains({key, id})) continue;
      bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-")) << key << " " << id;
      // Strips "allow-" (6 characters) or "deny-" (5): "deny-set-icon" becomes "set-icon", then
      // "set_icon".
      std::string command = id.substr(allow ? 6 : 5);
      std::replace(command.begin(), command.end(), '-', '_');
      commands.insert(command);
      EXPECT_EQ(p.commands.allow, allow ? Strings{command} : Strings{}) << key << " " << id;
      EXPECT_EQ(p.commands.deny, allow ? Strings{} : Strings{command}) << key << " " << id;
      // Every permission outside the exceptions has a partner on the other side: allow-x needs
      // deny-x and the reverse.
      const std::string mirror = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
      EXPECT_TRUE(m.permissions.contains(mirror)) << key << " " << id << " has no " << mirror;
    }
    // Every "allow-" permission comes before every "deny-" permission.
    auto ids = keys_of(m);
    // 'a' sorts before 'd', so in byte order every allow- identifier precedes every deny- one;
    // everything from the first deny- onward must be deny-.
    auto first_deny = std::find_if(ids.begin(), ids.end(), [](auto& s) { return s.starts_with("deny-"); });
    EXPECT_TRUE(std::all_of(first_deny, ids.end(), [](auto& s) { return s.starts_with("deny-"); })) << key;
  }
}

TEST(Manifests, ByteOrderOfIdentifiers) {
  struct Pair {
    const char* manifest;
    const char* before;
    const char* after;
  };
  // In byte order '-' (0x2D) sorts before any lower-case letter and a prefix before its
  // extensions, so "allow-set-max-size" precedes "allow-set-maximizable" and "allow-emit" precedes
  // "allow-emit-to". The last allow- entry also sits right before the first deny- entry.
  const Pair pairs[] = {
      {"core:event", "allow-emit", "allow-emit-to"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:window", "allow-set-max-size", "allow-set-maximizable"},
      {"core:window", "allow-set-min-size", "allow-set-minimizable"},
      {"core:window", "allow-set-focus", "allow-set-focusable"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"core:window", "allow-set-size-constraints", "allow-set-skip-taskbar"},
      {"core:window", "allow-set-title", "allow-set-title-bar-style"},
      {"core:window", "allow-is-maximizable", "allow-is-maximized"},
      {"core:window", "allow-is-minimizable", "allow-is-minimized"},
      {"core:window", "allow-unminimize", "deny-activity-name"},
      {"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
      {"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
      {"core:tray", "allow-set-icon-with-as-template", "allow-set-menu"},
      {"core:webview", "allow-create-webview", "allow-create-webview-window"},
      {"core:app", "allow-version", "deny-app-hide"},
      {"core:app", "allow-remove-listener", "allow-sash-version"},
      {"core:app", "allow-sash-version", "allow-set-app-theme"},
      {"core:resources", "allow-close", "deny-close"},
      {"opener", "allow-default-urls", "allow-open-path"},
      {"opener", "allow-open-path", "allow-open-url"},
      {"updater", "allow-download", "allow-download-and-install"},
      {"updater", "allow-download-and-install", "allow-install"},
  };
  for (const Pair& p : pairs) {
    auto ids = keys_of(manifest(p.manifest));
    auto a = std::find(ids.begin(), ids.end(), p.before), b = std::find(ids.begin(), ids.end(), p.after);
    ASSERT_NE(a, ids.end()) << p.manifest << " " << p.before;
    ASSERT_NE(b, ids.end()) << p.manifest << " " << p.after;
    // The pair must be adjacent, with nothing sorting between them.
    EXPECT_EQ(a + 1, b) << p.before << " is not right before " << p.after;
  }
}

TEST(Manifests, IterationOrderOfSmallManifests) {
  EXPECT_EQ(keys_of(manifest("dialog")),
            (Strings{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save", "deny-ask",
                     "deny-confirm", "deny-message", "deny-open", "deny-save"}));
  // Four allow- identifiers and three deny-: allow-default-urls has no deny- partner.
  EXPECT_EQ(keys_of(manifest("opener")),
            (Strings{"allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir",
                     "deny-open-path", "deny-open-url", "deny-reveal-item-in-dir"}));
  EXPECT_EQ(keys_of(manifest("updater")),
            (Strings{"allow-check", "allow-download", "allow-download-and-install", "allow-install", "deny-check",
                     "deny-download", "deny-download-and-install", "deny-install"}));
  auto app = keys_of(manifest("core:app"));
  // core:app's 30 identifiers split into 15 allow- then 15 deny-, so index 15 is the first deny-.
  EXPECT_EQ(Strings(app.begin(), app.begin() + 15),
            (Strings{"allow-app-hide", "allow-app-show", "allow-bundle-type", "allow-default-window-icon",
                     "allow-fetch-data-store-identifiers", "allow-identifier", "allow-name",
                     "allow-register-listener", "allow-remove-data-store", "allow-remove-listener",
                     "allow-sash-version", "allow-set-app-theme", "allow-set-dock-visibility",
                     "allow-supports-multiple-windows", "allow-version"}));
  EXPECT_EQ(app[15], "deny-app-hide");
  auto window = keys_of(manifest("core:window"));
  EXPECT_EQ(window.front(), "allow-activity-name");
  // core:window's 156 identifiers split 78 and 78: index 77 is the last allow-, index 78 the first
  // deny-.
  EXPECT_EQ(window[77], "allow-unminimize");
  EXPECT_EQ(window[78], "deny-activity-name");
  EXPECT_EQ(window.back(), "deny-unminimize");
  // Compares by length; "allow-set-visible-on-all-workspaces" counts to 35 characters.
  auto longest = std::max_element(window.begin(), window.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
  EXPECT_EQ(*longest, "allow-set-visible-on-all-workspaces");
  EXPECT_EQ(longest->size(), 35u);
}

TEST(Manifests, DefaultSetsInTheirOwnOrder) {
  // Members keep the order they were written in, not byte order.
  auto members = [](const char* key) { return manifest(key).default_set->members; };
  // core's set names each module's default set as "core:<module>:default", nine in all.
  EXPECT_EQ(members("core"), (Strings{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(members("core:app"),
            (Strings{"allow-version", "allow-name", "allow-sash-version", "allow-identifier", "allow-bundle-type",
                     "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(members("core:event"), (Strings{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(members("core:image"),
            (Strings{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));
  EXPECT_EQ(members("core:path"),
            (Strings{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                     "allow-extname", "allow-basename", "allow-is-absolute"}));
  EXPECT_EQ(members("core:resources"), (Strings{"allow-close"}));
  EXPECT_EQ(members("core:webview"), (Strings{"allow-get-all-webviews", "allow-webview-position",
                                              "allow-webview-size", "allow-internal-toggle-devtools"}));
  EXPECT_EQ(members("dialog"), (Strings{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(members("opener"), (Strings{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(members("updater"),
            (Strings{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));

  auto menu = members("core:menu");
  EXPECT_EQ(menu.front(), "allow-new");
  EXPECT_EQ(menu[17], "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(menu.back(), "allow-set-icon");
  // Not sorted, showing the member order is as written.
  EXPECT_FALSE(std::is_sorted(menu.begin(), menu.end()));
  auto tray = members("core:tray");
  EXPECT_EQ(tray.front(), "allow-new");
  EXPECT_EQ(tray.back(), "allow-set-show-menu-on-left-click");
  auto window = members("core:window");
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window[17], "allow-title");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

TEST(Manifests, EveryModuleMemberIsAnAllowPermissionOfItsManifest) {
  for (const auto& [key, m] : table()) {
    // core is skipped because its members name other manifests' sets, not permissions of its own.
    if (key == "core") continue;
    std::set<std::string> seen;
    for (const std::string& member : m.default_set->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
      EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
      // set::insert reports false for a member already seen.
      EXPECT_TRUE(seen.insert(member).second) << key << " lists " << member << " twice";
    }
  }
  // Menu, path, tray, image, event and updater sets are their manifests'
  // whole "allow-" half; the window set leaves 50 commands out.
  for (const char* key : {"core:menu", "core:path", "core:tray", "core:image", "core:event", "updater"})
    EXPECT_EQ(manifest(key).default_set->members.size() * 2, manifest(key).permissions.size()) << key;
  const auto& window = manifest("core:window").default_set->members;
  EXPECT_EQ(std::count(window.begin(), window.end(), "allow-toggle-maximize"), 0);
  // The default set grants internal_toggle_maximize, not toggle_maximize.
  EXPECT_EQ(std::count(window.begin(), window.end(), "allow-internal-toggle-maximize"), 1);
  const auto& webview = manifest("core:webview").default_set->members;
  EXPECT_EQ(std::count(webview.begin(), webview.end(), "allow-print"), 0);
  // allow-print exists but stays outside the default set, so the product never grants it.
  EXPECT_TRUE(manifest("core:webview").permissions.contains("allow-print"));
}

TEST(Manifests, LookupsThatFindNothing) {
  // core has no permissions of its own; its set only names other sets.
  EXPECT_FALSE(manifest("core").permissions.contains("allow-version"));
  EXPECT_TRUE(manifest("core").permissions.empty());
  // Keys are exact: plug-ins carry no "core:" prefix, core modules need theirs, and case matters.
  for (const char* key : {"core:dialog", "Dialog", "app", "core:", "", "plugin:dialog"})
    EXPECT_FALSE(table().contains(key)) << key;
  // Identifiers use hyphens and lower case; an underscored or capitalised spelling finds nothing.
  EXPECT_FALSE(manifest("core:window").permissions.contains("allow-set_title"));
  EXPECT_FALSE(manifest("core:window").permissions.contains("Allow-title"));
}

TEST(Manifests, SameCommandNameInDifferentModulesIsDifferentRecords) {
  // Equal identifiers in different manifests are separate records at different addresses.
  EXPECT_NE(&manifest("core:tray").permissions.at("allow-new"), &manifest("core:menu").permissions.at("allow-new"));
  EXPECT_NE(&manifest("core:window").permissions.at("allow-close"),
            &manifest("core:resources").permissions.at("allow-close"));
  // The three allow-set-icon records name the same command "set_icon"; only their manifest tells
  // them apart.
  for (const char* key : {"core:window", "core:menu", "core:tray"})
    EXPECT_EQ(manifest(key).permissions.at("allow-set-icon").commands.allow, Strings{"set_icon"}) << key;
}

TEST(Manifests, DialogAskAndConfirmGovernTheMessageCommand) {
  const auto& dialog = manifest("dialog").permissions;
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    // ask and confirm are permission names only: they govern the "message" command, and no command
    // called ask or confirm appears anywhere in dialog.
    EXPECT_EQ(dialog.at(id).commands.allow, Strings{"message"}) << id;
    EXPECT_TRUE(dialog.at(id).commands.deny.empty()) << id;
  }
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
    EXPECT_TRUE(dialog.at(id).commands.allow.empty()) << id;
    EXPECT_EQ(dialog.at(id).commands.deny, Strings{"message"}) << id;
  }
  for (const auto& [id, p] : dialog)
    for (const auto* list : {&p.commands.allow, &p.commands.deny})
      for (const std::string& command : *list) EXPECT_TRUE(command != "ask" && command != "confirm") << id;
}

TEST(Manifests, OpenerDefaultUrlsCarryTheOnlyScope) {
  const Permission& p = manifest("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(p.commands.allow.empty());
  EXPECT_TRUE(p.commands.deny.empty());
  ASSERT_TRUE(p.scope.allow.has_value());
  EXPECT_FALSE(p.scope.deny.has_value());  // absent, not empty
  // Each scope entry is a JSON object with the single key "url" holding a pattern.
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  ASSERT_EQ(*p.scope.allow, expected);
  for (const auto& entry : *p.scope.allow) {
    EXPECT_TRUE(entry.is_object());
    EXPECT_EQ(entry.size(), 1u);
    EXPECT_TRUE(entry.at("url").is_string());
  }
  std::size_t scoped = 0;
  for (const auto& [key, m] : table())
    for (const auto& [id, q] : m.permissions) scoped += q.scope.allow.has_value() || q.scope.deny.has_value();
  EXPECT_EQ(scoped, 1u);
}

TEST(Manifests, InsertingUnderAPresentKeyReplaces) {
  ManifestTable t = build_manifests();
  PermissionManifest other;
  other.default_set = sash::acl::PermissionSet{"default", "", {"allow-x"}};
  // insert_or_assign reports false when it replaces an existing entry, so the count stays at 13.
  auto [it, inserted] = t.insert_or_assign("core:app", std::move(other));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(t.size(), 13u);
  // The whole manifest is replaced, not merged: none of core:app's permissions remain.
  EXPECT_TRUE(it->second.permissions.empty());
  EXPECT_EQ(t.at("core:app").default_set->members, Strings{"allow-x"});
}

}  // namespace
}  // namespace quilo
