/*
 * Classifies a navigation's host against the service's base host, updates the tenant memory to
 * match, and then decides by scheme whether the web view keeps the navigation or the system
 * browser gets it. The memory changes before the scheme check, so even an address that is handed
 * away changes what is remembered.
 */
#include "src/navigation_policy.h"

#include <array>
#include <algorithm>

namespace quilo {

bool is_tenant_host(std::string_view host, std::string_view base_host) {
  // The dot check rejects look-alikes: with base example.com, shop.example.com passes, but
  // badexample.com fails because the byte before the suffix is 'b', not '.'.
  return host.size() > base_host.size() && host.ends_with(base_host) &&
         host[host.size() - base_host.size() - 1] == '.';
}

TenantChange tenant_change_for(const sash::url::Url& address, std::string_view base_host) {
  if (!address.has_host()) return {};
  // Scheme and port play no part: http://<base>:8080 forgets like the entry address.
  const std::string_view host = address.host();
  if (host == base_host) return {TenantChange::Kind::Forget, {}};
  if (is_tenant_host(host, base_host)) return {TenantChange::Kind::Remember, address.origin()};
  return {};
}

bool stays_in_window(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kInWindow = {"http", "https", "about",
                                                                "blob", "data",  "javascript"};
  return std::find(kInWindow.begin(), kInWindow.end(), scheme) != kInWindow.end();
}

bool handle_navigation(const sash::url::Url& address, std::string_view base_host, TenantMemory& memory,
                       const OpenInBrowser& open_in_browser) {
  TenantChange change = tenant_change_for(address, base_host);
  if (change.kind == TenantChange::Kind::Forget) {
    remember_tenant(memory, std::nullopt);
  } else if (change.kind == TenantChange::Kind::Remember) {
    remember_tenant(memory, std::move(change.origin));
  }
  if (stays_in_window(address.scheme())) return true;
  open_in_browser(address);
  return false;
}

}  // namespace quilo
