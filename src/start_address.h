// The address the main window opens first.
#pragma once

#include <string_view>

#include "sash/url/url.h"
#include "src/tenant_memory.h"

namespace quilo {

// The remembered tenant when it is usable, else `entry`. Usable: it parses as
// an absolute URL with an http or https scheme and its host is a tenant of
// `base_host`. The value opens as parsed (an origin gets the path "/").
// A poisoned memory or none remembered gives `entry`.
sash::url::Url choose_start_address(TenantMemory& memory, const sash::url::Url& entry,
                                    std::string_view base_host);

}  // namespace quilo
