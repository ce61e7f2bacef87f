// Keeps pages from launching programs on their own. Every address a page asks
// for outside the web view's schemes ends at the system's opener, which starts
// a program; a page could otherwise start them by the hundred (hidden frames,
// a loop of window.open) without the user doing anything.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace sash {

class HandOverGate {
 public:
  using Clock = std::chrono::steady_clock;
  // No two opener programs start closer together than this.
  static constexpr std::chrono::milliseconds kSpacing{250};

  // A mouse button was pressed or a finger touched down in one of our
  // windows: the user acted.
  void user_input() { ++inputs_; }

  // How many of the latest presses are known again when they come back.
  // Presses queue up while a page is busy, and each one it leaves comes
  // back after the whole queue.
  static constexpr std::size_t kKeysRemembered = 64;
  // The key HTML does not count as a user activation (GDK's keyval).
  static constexpr std::uint32_t kEscapeKey = 0xff1b;

  // A key was pressed. A key the page leaves comes back to the window a
  // second time, as the same event (same time stamp, same key): that is no
  // second action. Escape is no action: it asks for nothing, and it ends
  // whatever an earlier action left unused.
  void key_input(std::uint32_t time, std::uint32_t keyval);

  // Whether a hand-over may start now. It must come from the user
  // (`user_gesture`, as the web view tells), be the first of the user's latest
  // action and keep the spacing. An admitted hand-over counts as started.
  // An address whose opener still runs may go again: an opener can stay until
  // the program it started quits (a mail program for a mailto: link).
  bool admit(bool user_gesture, Clock::time_point now);

  // Marks what the window shell is asking its handlers about: a request
  // that came from a user gesture or not. Hand-overs asked for outside such
  // a request are not the user's.
  class Request {
   public:
    Request(HandOverGate& gate, bool user_gesture) : gate_(gate), outer_(gate.request_from_user_) {
      gate_.request_from_user_ = user_gesture;
    }
    ~Request() { gate_.request_from_user_ = outer_; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

   private:
    HandOverGate& gate_;
    bool outer_;
  };
  bool request_from_user() const { return request_from_user_; }

 private:
  std::uint64_t inputs_ = 0;
  std::uint64_t used_input_ = 0;  // the input the last hand-over came from
  std::optional<Clock::time_point> last_start_;
  // Time stamp and key of the latest presses, oldest overwritten first.
  std::array<std::pair<std::uint32_t, std::uint32_t>, kKeysRemembered> keys_{};
  std::size_t keys_known_ = 0;  // how many of keys_ hold a press
  bool request_from_user_ = false;
};

}  // namespace sash
