// The window shell's own part of the navigation and new-window decisions,
// apart from the GTK signal glue.
#pragma once

#include <chrono>
#include <optional>
#include <string>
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

// What a window loads when its web process has ended (killed, or crashed by
// a page): the page it showed, so that a dead frame never stays on screen.
// A page that ends the process again as it loads cannot make a loop: a
// second end within kWindow of the last recovery loads the window's first
// address instead, and a further one within kWindow of that loads it again
// only once the window has passed.
class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{5};

  struct Load {
    std::string address;
    Clock::duration delay{};  // how long to wait before loading it
  };

  // `shown`: the address of the last page that committed (empty when none
  // did); `first`: the window's first address.
  Load after_crash(Clock::time_point now, const std::string& shown, const std::string& first);

 private:
  std::optional<Clock::time_point> last_;  // when the last recovery load started
  bool last_was_first_ = false;
};

}  // namespace sash
