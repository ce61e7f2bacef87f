// The page bridge's permission tables: manifests, resolved grants and the
// authority that the access check consults.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "sash/acl/label_pattern.h"

namespace sash::acl {

// Maps keyed by text order their keys byte by byte (std::string's order);
// inserting under a present key replaces the value (use insert_or_assign).
template <typename V>
using SortedMap = std::map<std::string, V>;

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  struct Commands {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  } commands;
  struct Scope {
    std::optional<std::vector<nlohmann::json>> allow;
    std::optional<std::vector<nlohmann::json>> deny;
  } scope;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;  // always present, may be empty
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  SortedMap<Permission> permissions;
  SortedMap<PermissionSet> permission_sets;
  std::optional<nlohmann::json> scope_schema;
};

using ManifestTable = SortedMap<PermissionManifest>;

struct LocalOrigin {
  bool operator==(const LocalOrigin&) const = default;
};
struct RemoteOrigin {
  std::string url_pattern;  // URL Pattern source text; no remote grant exists in this product
  bool operator==(const RemoteOrigin&) const = default;
};

struct CommandGrant {
  std::variant<LocalOrigin, RemoteOrigin> allowed_origin;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

using CommandAllowList = SortedMap<std::vector<CommandGrant>>;
using CommandDenyList = SortedMap<std::vector<CommandGrant>>;

struct ScopeEntries {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// A store of derived scope values, filled lazily by commands that read scopes.
struct ScopeCache {
  std::mutex lock;
  std::map<std::string, nlohmann::json> by_type;
};

struct PermissionAuthority {
  ManifestTable manifests;
  CommandAllowList allowed;
  CommandDenyList denied;
  std::map<std::uint64_t, ScopeEntries> command_scopes;
  SortedMap<ScopeEntries> global_scopes;
  std::map<std::uint64_t, ScopeCache> command_scope_cache;
  ScopeCache global_scope_cache;
  bool has_app_manifest = false;
};

}  // namespace sash::acl
