#include "sash/hand_over_gate.h"

#include <algorithm>

namespace sash {

void HandOverGate::key_input(std::uint32_t time, std::uint32_t keyval) {
  const std::pair key{time, keyval};
  const auto known = keys_.begin() + static_cast<std::ptrdiff_t>(std::min(keys_known_, keys_.size()));
  if (std::find(keys_.begin(), known, key) != known) return;
  keys_[keys_known_ % keys_.size()] = key;
  ++keys_known_;
  if (keyval == kEscapeKey) {
    // The user's latest action is one that asks for nothing: what an
    // earlier click left unused is not the page's to spend on it.
    used_input_ = inputs_;
    return;
  }
  ++inputs_;
}

bool HandOverGate::admit(bool user_gesture, Clock::time_point now) {
  if (!user_gesture) return false;
  if (inputs_ == used_input_) return false;  // nothing new from the user since the last one
  if (last_start_ && now - *last_start_ < kSpacing) return false;
  used_input_ = inputs_;
  last_start_ = now;
  return true;
}

}  // namespace sash
