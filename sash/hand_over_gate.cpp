#include "sash/hand_over_gate.h"

#include <algorithm>

namespace sash {

bool HandOverGate::admit(std::string_view address, bool user_gesture, Clock::time_point now) {
  if (!user_gesture) return false;
  if (inputs_ == used_input_) return false;  // nothing new from the user since the last one
  if (std::find(running_.begin(), running_.end(), address) != running_.end()) return false;
  if (last_start_ && now - *last_start_ < kSpacing) return false;
  used_input_ = inputs_;
  last_start_ = now;
  running_.emplace_back(address);
  return true;
}

void HandOverGate::finished(std::string_view address) {
  auto it = std::find(running_.begin(), running_.end(), address);
  if (it != running_.end()) running_.erase(it);
}

}  // namespace sash
