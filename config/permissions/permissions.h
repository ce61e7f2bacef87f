// The page bridge's permission tables as this product ships them: the
// thirteen permission manifests and the grants they resolve to.
#pragma once

#include <string>
#include <string_view>

#include "sash/acl/permission_authority.h"

namespace quilo {

// The thirteen manifests, "core" to "updater" (351 permissions).
sash::acl::ManifestTable build_manifests();

struct CommandGrants {
  sash::acl::CommandAllowList allowed;
  sash::acl::CommandDenyList denied;
};

// Resolves the "core" manifest's default set through the sets it names into
// one local grant for the window "main" per command key: what a member
// allows goes to `allowed`, what it denies to `denied`. A member that names
// nothing in `manifests` is a packaging fault and a fatal stop.
CommandGrants build_grants(const sash::acl::ManifestTable& manifests);

// "plugin:" + module + "|" + command, the module without "core:".
std::string command_key(std::string_view manifest_key, std::string_view command);

}  // namespace quilo
