/*
 * Builds the context the window shell starts from: the compiled-in configuration record, the asset
 * table moved into heap ownership, the product name and a version parsed from the record, a
 * permission authority made from the compiled manifests and grants, and fixed descriptive fields
 * and icons. The version is read from `context.config`, so the record must be assigned before it.
 */
#include "config/app_context.h"

#include <memory>
#include <string>
#include <utility>

#include "config/built_in_config.h"
#include "config/permissions/permissions.h"
#include "config/window_icon.h"
#include "sash/base/fatal.h"
#include "sash/base/semver.h"

namespace quilo {
namespace {

// A version text that does not parse stops the process through `sash::fatal`; callers never see an
// error value.
sash::SemVer product_version(std::string_view text) {
  auto parsed = sash::SemVer::parse(text);
  if (!parsed) sash::fatal("unexpected error value: " + parsed.error().message);
  return std::move(parsed).value();
}

std::unique_ptr<sash::acl::PermissionAuthority> permission_authority() {
  sash::acl::ManifestTable manifests = build_manifests();
  // The grants are derived from `manifests` here, before the table is moved into the authority
  // below; reversing these steps would build the grants from a moved-from table.
  CommandGrants grants = build_grants(manifests);

  auto authority = std::make_unique<sash::acl::PermissionAuthority>();
  // No grant has a scope id: no scope entries, so no per-scope caches, and
  // the module-wide cache stays empty.
  authority->has_app_manifest = false;
  authority->manifests = std::move(manifests);
  authority->allowed = std::move(grants.allowed);
  authority->denied = std::move(grants.denied);
  return authority;
}

}  // namespace

sash::AppContext build_app_context(EmbeddedAssetTable assets) {
  sash::AppContext context;
  context.config = built_in_config();
  context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));

  context.product_info.name = std::string(kProductName);
  context.product_info.version = product_version(context.config.version.value_or(""));

  context.permission_authority = permission_authority();

  context.product_info.authors = kAuthors;
  context.product_info.description = kDescription;
  context.product_info.package_name = kPackageName;
  context.app_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  context.page_api_scripts = std::nullopt;
  context.pattern = sash::BridgePattern::Direct;
  return context;
}

// Returns exactly what build_app_context returns, taking over ownership of `assets`.
sash::AppContext run_app_context_builder(EmbeddedAssetTable assets) { return build_app_context(std::move(assets)); }

}  // namespace quilo
