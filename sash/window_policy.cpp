/*
 * Parses request addresses for the shell's navigation and new-window rules, judges whether an
 * allowed link request may become a download, and keeps such requests in a bounded queue until the
 * engine starts them. CrashRecovery picks what to load after the web process ends and spaces out
 * repeated recoveries.
 */
#include "sash/window_policy.h"

#include <algorithm>

namespace sash {

bool navigation_allowed(const NavigationHandler& handler, std::string_view address) {
  auto parsed = url::Url::parse(address);
  // An unparsable address is allowed before the handler is consulted.
  if (!parsed) return true;
  return !handler || handler(*parsed);
}

std::optional<url::Url> new_window_address(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

bool may_become_download(bool link_clicked, bool redirect, std::string_view address,
                         std::optional<std::string_view> referrer) {
  // Only a clicked link that is not a redirect can qualify.
  if (!link_clicked || redirect) return false;
  auto target = url::Url::parse(address);
  if (!target) return false;
  const std::string_view scheme = target->scheme();
  if (scheme == "data") return true;
  if (scheme != "http" && scheme != "https" && scheme != "blob") return false;
  // A withheld or unparsable referrer is treated as a possible download.
  if (!referrer) return true;
  auto source = url::Url::parse(*referrer);
  if (!source) return true;
  const std::string from = source->origin(), to = target->origin();
  // An opaque origin on either side cannot be told apart here.
  return from == "null" || to == "null" || from == to;
}

void PendingLinks::add(std::string address, bool user_gesture) {
  // When full, the oldest entry is dropped, so at most kKept are held.
  if (pending_.size() == kKept) pending_.pop_front();
  pending_.push_back({std::move(address), user_gesture});
}

std::optional<bool> PendingLinks::take(std::string_view address) {
  // Entries are appended at the back, so the first match is the oldest.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Link& link) { return link.address == address; });
  if (it == pending_.end()) return std::nullopt;
  const bool user_gesture = it->user_gesture;
  pending_.erase(it);
  return user_gesture;
}

CrashRecovery::Load CrashRecovery::after_crash(Clock::time_point now, const std::string& shown,
                                               const std::string& first) {
  Load load;
  const bool recent = last_ && now - *last_ < kWindow;
  if (!recent) {
    // No recent recovery: reload the shown page, or the first address when none committed.
    load.address = shown.empty() ? first : shown;
  } else {
    load.address = first;
    // Example: the last recovery loaded `first` at t=0 and the process ends at t=2, so the delay
    // is 3s.
    if (last_was_first_) load.delay = *last_ + kWindow - now;
  }
  // Stores the delayed start time: 2+3=5 in the example.
  last_ = now + load.delay;
  last_was_first_ = load.address == first;
  return load;
}

}  // namespace sash
