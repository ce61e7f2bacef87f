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

// Whether the engine may turn the link request for `address` into a
// download once it is allowed to go on. It does so for a link with a
// download attribute, however the link was followed (a click, a middle
// click, a key, a script clicking an anchor that is in no document or in a
// closed shadow tree), and only when the link leads to a data address or to
// the origin of the document that holds it; no redirect ever is one.
// `referrer`, the request's Referer header, names that document or its
// origin, unless the page withholds it: then it may be a download.
bool may_become_download(bool link_clicked, bool redirect, std::string_view address,
                         std::optional<std::string_view> referrer);

// The link requests a window has let go on that the engine may still turn
// into downloads, by address, until the engine shows which they are: it
// starts loading each one either as a page or as a download.
class PendingLinks {
 public:
  // No more than this many are kept: a request the engine drops without
  // either (a frame removed as it is clicked) is forgotten in the end.
  static constexpr std::size_t kKept = 16;

  void add(std::string address, bool user_gesture);

  // The engine began the oldest pending request for `address`: whether it
  // came from a user gesture; nothing when none is pending.
  std::optional<bool> take(std::string_view address);

  void clear() { pending_.clear(); }

 private:
  struct Link {
    std::string address;
    bool user_gesture;
  };
  std::deque<Link> pending_;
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
