#include "sash/hand_over_gate.h"

namespace sash {

void HandOverGate::key_input(std::uint32_t time, std::uint32_t keyval) {
  const std::pair key{time, keyval};
  if (last_key_ == key) return;
  last_key_ = key;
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
