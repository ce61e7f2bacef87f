// The page bridge's access check: which calls a page may make, decided from
// the permission authority, the calling page's origin kind and the labels of
// the calling window and web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sash/acl/permission_authority.h"
#include "sash/base/result.h"

namespace sash::acl {

// The bridge's own channel-fetch command. It has no key and is never refused
// by the check.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__SASH_CHANNEL__|fetch";

enum class OriginKind { Local, Remote };

// Where a call comes from, as the native side sees the calling page's address.
struct CommandOrigin {
  OriginKind kind = OriginKind::Remote;
  std::string url;  // the page's address; remote grants match it

  static CommandOrigin local(std::string url = {}) { return {OriginKind::Local, std::move(url)}; }
  static CommandOrigin remote(std::string url) { return {OriginKind::Remote, std::move(url)}; }
};

// What makes a page local: the asset protocol's scheme and host, the
// application's own address (its scheme, host and port) and the schemes the
// application registered as protocols of its own.
struct LocalOrigins {
  std::string asset_scheme;
  std::string asset_host;
  std::optional<std::string> app_url;
  std::vector<std::string> custom_schemes;
};

// The origin kind of a page at `page_url`. An address that does not parse is remote.
CommandOrigin classify_origin(std::string_view page_url, const LocalOrigins& local);

// "Command {cmd} not allowed by ACL", {cmd} exactly as the page sent it.
std::string refusal_text(std::string_view command);

// Whether `grant` fits a call from `origin` in the web view `webview_label`
// of the window `window_label` (web-view patterns are tried first).
bool grant_matches(const CommandGrant& grant, const CommandOrigin& origin, std::string_view window_label,
                   std::string_view webview_label);

// The access check for one call. Refused: the error is refusal_text(command).
// Let through: the matching grants of the allow list, in list order; empty
// for a call the check does not cover (the channel-fetch command, and a local
// page's command without the "plugin:" prefix when the application has no
// manifest of its own). The caller holds the authority's lock.
Result<std::vector<const CommandGrant*>> check_access(const PermissionAuthority& authority,
                                                      std::string_view command, const CommandOrigin& origin,
                                                      std::string_view window_label,
                                                      std::string_view webview_label);

}  // namespace sash::acl
