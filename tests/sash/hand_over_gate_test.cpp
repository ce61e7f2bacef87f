#include "sash/hand_over_gate.h"

#include <gtest/gtest.h>

namespace sash {
namespace {

using Clock = HandOverGate::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

TEST(HandOverGate, NothingWithoutAUserGestureOrBeforeAnyInput) {
  HandOverGate gate;
  EXPECT_FALSE(gate.admit("mailto:a@b.c", true, t0)) << "no key or button was pressed yet";
  gate.user_input();
  EXPECT_FALSE(gate.admit("x-evil:frame-1", false, t0)) << "a frame the page loaded by itself";
  EXPECT_TRUE(gate.admit("mailto:a@b.c", true, t0)) << "the refusal above used up nothing";
}

TEST(HandOverGate, OneHandOverPerUserAction) {
  HandOverGate gate;
  gate.user_input();
  EXPECT_TRUE(gate.admit("https://one.example/", true, t0));
  gate.finished("https://one.example/");
  // A loop of window.open in the same click, however long it runs.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(gate.admit("https://more.example/", true, t0 + milliseconds(300 * i)));
  gate.user_input();
  EXPECT_TRUE(gate.admit("https://more.example/", true, t0 + milliseconds(20000)));
}

TEST(HandOverGate, StartsAreSpacedAndARunningAddressIsNotRepeated) {
  HandOverGate gate;
  gate.user_input();
  ASSERT_TRUE(gate.admit("mailto:a@b.c", true, t0));
  gate.user_input();
  EXPECT_FALSE(gate.admit("tel:1", true, t0 + HandOverGate::kSpacing - milliseconds(1))) << "too soon";
  EXPECT_FALSE(gate.admit("mailto:a@b.c", true, t0 + std::chrono::seconds(20))) << "its opener still runs";
  EXPECT_TRUE(gate.admit("tel:1", true, t0 + std::chrono::seconds(20)));
  gate.finished("mailto:a@b.c");
  gate.user_input();
  EXPECT_TRUE(gate.admit("mailto:a@b.c", true, t0 + std::chrono::seconds(21))) << "its opener has ended";
}

TEST(HandOverGate, RequestsMarkWhetherTheyCameFromTheUser) {
  HandOverGate gate;
  EXPECT_FALSE(gate.request_from_user());
  {
    HandOverGate::Request outer(gate, true);
    EXPECT_TRUE(gate.request_from_user());
    {
      HandOverGate::Request inner(gate, false);
      EXPECT_FALSE(gate.request_from_user());
    }
    EXPECT_TRUE(gate.request_from_user());
  }
  EXPECT_FALSE(gate.request_from_user()) << "outside a request nothing comes from the user";
}

}  // namespace
}  // namespace sash
