#include "sash/window_policy.h"

namespace sash {

bool navigation_allowed(const NavigationHandler& handler, std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return true;
  return !handler || handler(*parsed);
}

std::optional<url::Url> new_window_address(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace sash
