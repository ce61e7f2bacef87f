// The window shell's own part of the navigation and new-window decisions,
// apart from the GTK signal glue.
#pragma once

#include <optional>
#include <string_view>

#include "sash/url/url.h"
#include "sash/window.h"

namespace sash {

// A navigation request for `address`: one that does not parse is allowed
// without asking; otherwise the handler decides (no handler allows).
bool navigation_allowed(const NavigationHandler& handler, std::string_view address);

// The parsed address of a new-window request; nothing (the request is
// denied without asking) when it does not parse.
std::optional<url::Url> new_window_address(std::string_view address);

}  // namespace sash
