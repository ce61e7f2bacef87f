/*
 * Resolves the permission manifests into command allow and deny lists, starting from the "core"
 * manifest's default set. Resolver follows each member name either to a set, whose members it
 * resolves in turn, or to a permission. A permission's allowed and denied commands are filed under
 * command_key, with one main-window grant each. The visited record stops repeated or self-naming
 * sets, and a name that resolves to nothing is fatal.
 */
#include <set>

#include "config/permissions/permissions.h"
#include "sash/base/fatal.h"

namespace quilo {
namespace {

using sash::acl::CommandGrant;
using sash::acl::LabelPattern;
using sash::acl::ManifestTable;
using sash::acl::Permission;
using sash::acl::PermissionManifest;
using sash::acl::PermissionSet;

// Every grant of this product: local pages of the window "main".
CommandGrant main_window_grant() {
  // A literal without wildcards, so it matches exactly the window label "main"; the grant has no
  // web-view patterns, so only the window label decides.
  auto pattern = LabelPattern::compile("main");
  if (!pattern) sash::fatal("the window pattern \"main\" does not compile: " + pattern.error().message);
  CommandGrant grant;
  grant.allowed_origin = sash::acl::LocalOrigin{};
  grant.window_patterns.push_back(std::move(pattern).value());
  return grant;
}

class Resolver {
 public:
  explicit Resolver(const ManifestTable& manifests) : manifests_(manifests) {}

  // A member of `manifest_key`'s sets: an identifier in that manifest, or,
  // with a colon after a manifest key, a set or permission of another one.
  void member(std::string_view manifest_key, std::string_view member) {
    // Splits at the last colon: "core:path:default" gives manifest "core:path" and member
    // "default".
    if (auto colon = member.rfind(':'); colon != std::string_view::npos) {
      manifest_key = member.substr(0, colon);
      member = member.substr(colon + 1);
    }
    auto manifest = manifests_.find(std::string(manifest_key));
    if (manifest == manifests_.end())
      sash::fatal("permission set member names an unknown manifest: " + std::string(manifest_key));
    const PermissionManifest& m = manifest->second;
    std::string id(member);
    // Tried in order (default set, then named sets, then permissions), and the first match wins.
    if (m.default_set && id == m.default_set->identifier) return set(manifest_key, *m.default_set);
    if (auto s = m.permission_sets.find(id); s != m.permission_sets.end()) return set(manifest_key, s->second);
    if (auto p = m.permissions.find(id); p != m.permissions.end()) return permission(manifest_key, p->second);
    sash::fatal("permission set member names nothing: " + std::string(manifest_key) + ":" + id);
  }

  CommandGrants take() { return std::move(grants_); }

 private:
  void set(std::string_view manifest_key, const PermissionSet& s) {
    // A set reached twice adds nothing new; one that names itself would not end.
    std::string name = std::string(manifest_key) + ":" + s.identifier;
    if (!visited_.insert(name).second) return;
    for (const std::string& m : s.members) member(manifest_key, m);
  }

  void permission(std::string_view manifest_key, const Permission& p) {
    for (const std::string& c : p.commands.allow) add(grants_.allowed, command_key(manifest_key, c));
    for (const std::string& c : p.commands.deny) add(grants_.denied, command_key(manifest_key, c));
  }

  static void add(sash::acl::CommandAllowList& table, std::string key) {
    if (table.contains(key)) return;  // the same grant again would add nothing
    std::vector<CommandGrant> list;
    list.push_back(main_window_grant());
    table.insert_or_assign(std::move(key), std::move(list));
  }

  // Held by reference, so the Resolver must not outlive the table it was built on.
  const ManifestTable& manifests_;
  std::set<std::string> visited_;
  CommandGrants grants_;
};

}  // namespace

std::string command_key(std::string_view manifest_key, std::string_view command) {
  // ("core:window", "close") gives "plugin:window|close"; ("dialog", "message") gives
  // "plugin:dialog|message".
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  std::string key = "plugin:";
  key += manifest_key;
  key += '|';
  key += command;
  return key;
}

CommandGrants build_grants(const ManifestTable& manifests) {
  Resolver resolver(manifests);
  // Splits into manifest "core" and set "default". The shipped core set names only the nine core
  // modules' defaults, and all of their members are "allow-" permissions, so `denied` comes back
  // empty.
  resolver.member("core", "core:default");
  return resolver.take();
}

}  // namespace quilo
