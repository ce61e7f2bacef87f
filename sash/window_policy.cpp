#include "sash/window_policy.h"

#include <algorithm>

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

void DownloadLinks::clicked(std::string address) {
  if (clicked_.size() == kKept) clicked_.pop_front();
  clicked_.push_back(std::move(address));
}

bool DownloadLinks::take(std::string_view address) {
  const bool found = std::find(clicked_.begin(), clicked_.end(), address) != clicked_.end();
  clicked_.clear();
  return found;
}

CrashRecovery::Load CrashRecovery::after_crash(Clock::time_point now, const std::string& shown,
                                               const std::string& first) {
  Load load;
  const bool recent = last_ && now - *last_ < kWindow;
  if (!recent) {
    load.address = shown.empty() ? first : shown;
  } else {
    load.address = first;
    if (last_was_first_) load.delay = *last_ + kWindow - now;
  }
  last_ = now + load.delay;
  last_was_first_ = load.address == first;
  return load;
}

}  // namespace sash
