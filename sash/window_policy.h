// The window shell's own part of the navigation and new-window decisions,
// apart from the GTK signal glue.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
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

// The download links just clicked in a web view's pages, by address. The
// engine asks about a link's request before it knows that the request will
// be a download; the page tells the address of the link as it is clicked,
// just before the engine asks.
class DownloadLinks {
 public:
  // No more than this many are kept (a page can click links by the thousand).
  static constexpr std::size_t kKept = 8;

  void clicked(std::string address);

  // Whether the link request now asked about, for `address`, is that of a
  // download link. What else was clicked before it is forgotten.
  bool take(std::string_view address);

  // The user acted anew: links clicked earlier that led nowhere (the page
  // cancelled the click) are forgotten.
  void user_input() { clicked_.clear(); }

 private:
  std::deque<std::string> clicked_;
};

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
