// The main window's navigation policy: keep the tenant memory, then keep the
// address in the window or hand it to the system browser.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sash/url/url.h"
#include "src/tenant_memory.h"

namespace quilo {

using OpenInBrowser = std::function<void(const sash::url::Url&)>;

// True when `host` ends with "." followed by `base_host` (byte comparison):
// a strict subdomain at any depth.
bool is_tenant_host(std::string_view host, std::string_view base_host);

// What a navigation to `address` does to the tenant memory.
struct TenantChange {
  enum class Kind {
    Keep,      // no host, or a host outside the service
    Forget,    // the base host itself
    Remember,  // a tenant: remember `origin`
  } kind = Kind::Keep;
  std::string origin;
};
TenantChange tenant_change_for(const sash::url::Url& address, std::string_view base_host);

// True for the schemes the web view shows itself: http, https, about, blob,
// data and javascript.
bool stays_in_window(std::string_view scheme);

// The navigation handler: updates `memory`, then answers true (allow) or,
// after handing the address to `open_in_browser`, false (cancel).
bool handle_navigation(const sash::url::Url& address, std::string_view base_host, TenantMemory& memory,
                       const OpenInBrowser& open_in_browser);

}  // namespace quilo
