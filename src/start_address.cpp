#include "src/start_address.h"

#include <optional>
#include <string>

#include "src/navigation_policy.h"

namespace quilo {

sash::url::Url choose_start_address(TenantMemory& memory, const sash::url::Url& entry,
                                    std::string_view base_host) {
  std::optional<std::string> remembered;
  if (auto guard = memory.last.lock()) remembered = **guard;
  if (!remembered) return entry;
  auto parsed = sash::url::Url::parse(*remembered);
  if (!parsed || !parsed->has_host() || !is_tenant_host(parsed->host(), base_host)) return entry;
  // Only a value the window may show can be the first load: another scheme
  // (the navigation policy stores "ws://" or "ftp://" tenant origins too)
  // would be cancelled and handed to the system, leaving a blank window.
  const std::string_view scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return entry;
  return std::move(parsed).value();
}

}  // namespace quilo
