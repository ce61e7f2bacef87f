#include "sash/acl/access_check.h"

#include <algorithm>

#include "sash/url/url.h"

namespace sash::acl {

CommandOrigin classify_origin(std::string_view page_url, const LocalOrigins& local) {
  auto page = url::Url::parse(page_url);
  if (!page) return CommandOrigin::remote(std::string(page_url));
  std::string href = page->href();
  auto scheme = page->scheme();

  if (scheme == local.asset_scheme && page->has_host() && page->host() == local.asset_host)
    return CommandOrigin::local(std::move(href));
  // Same scheme, host and port as the application's own address. Compared
  // field by field: a non-special address's serialised origin is "null",
  // and two "null"s are not the same origin.
  if (local.app_url) {
    auto app = url::Url::parse(*local.app_url);
    if (app && app->has_host() && page->has_host() && app->scheme() == scheme && app->host() == page->host() &&
        app->port() == page->port())
      return CommandOrigin::local(std::move(href));
  }
  if (std::find(local.custom_schemes.begin(), local.custom_schemes.end(), scheme) != local.custom_schemes.end())
    return CommandOrigin::local(std::move(href));
  return CommandOrigin::remote(std::move(href));
}

std::string refusal_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

namespace {

bool origin_fits(const CommandGrant& grant, const CommandOrigin& origin) {
  if (std::holds_alternative<LocalOrigin>(grant.allowed_origin)) return origin.kind == OriginKind::Local;
  if (origin.kind != OriginKind::Remote) return false;
  // A remote grant's pattern is matched with the same wildcards as labels,
  // over the whole address. A pattern that does not compile fits nothing.
  auto pattern = LabelPattern::compile(std::get<RemoteOrigin>(grant.allowed_origin).url_pattern);
  return pattern && pattern->matches(origin.url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const LabelPattern& p) { return p.matches(label); });
}

}  // namespace

bool grant_matches(const CommandGrant& grant, const CommandOrigin& origin, std::string_view window_label,
                   std::string_view webview_label) {
  if (!origin_fits(grant, origin)) return false;
  return any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label);
}

Result<std::vector<const CommandGrant*>> check_access(const PermissionAuthority& authority,
                                                      std::string_view command, const CommandOrigin& origin,
                                                      std::string_view window_label,
                                                      std::string_view webview_label) {
  if (command == kChannelFetchCommand) return std::vector<const CommandGrant*>{};
  if (origin.kind == OriginKind::Local && !authority.has_app_manifest && !command.starts_with("plugin:"))
    return std::vector<const CommandGrant*>{};

  const std::string key(command);
  // A deny entry refuses the call when any of its grants fits it.
  if (auto denied = authority.denied.find(key); denied != authority.denied.end()) {
    for (const CommandGrant& grant : denied->second)
      if (grant_matches(grant, origin, window_label, webview_label)) return fail(refusal_text(command));
  }
  auto allowed = authority.allowed.find(key);
  if (allowed == authority.allowed.end()) return fail(refusal_text(command));
  std::vector<const CommandGrant*> kept;
  for (const CommandGrant& grant : allowed->second)
    if (grant_matches(grant, origin, window_label, webview_label)) kept.push_back(&grant);
  if (kept.empty()) return fail(refusal_text(command));
  return kept;
}

}  // namespace sash::acl
