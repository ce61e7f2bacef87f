#include "sash/hand_over_gate.h"

#include <gtest/gtest.h>

namespace sash {
namespace {

using Clock = HandOverGate::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

TEST(HandOverGate, NothingWithoutAUserGestureOrBeforeAnyInput) {
  HandOverGate gate;
  EXPECT_FALSE(gate.admit(true, t0)) << "no key or button was pressed yet";
  gate.user_input();
  EXPECT_FALSE(gate.admit(false, t0)) << "a frame the page loaded by itself";
  EXPECT_TRUE(gate.admit(true, t0)) << "the refusal above used up nothing";
}

TEST(HandOverGate, OneHandOverPerUserAction) {
  HandOverGate gate;
  gate.user_input();
  EXPECT_TRUE(gate.admit(true, t0));
  // A loop of window.open in the same click, however long it runs.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(gate.admit(true, t0 + milliseconds(300 * i)));
  gate.user_input();
  EXPECT_TRUE(gate.admit(true, t0 + milliseconds(20000)));
}

TEST(HandOverGate, StartsAreSpaced) {
  // Whatever the address: an opener may stay until the program it started
  // quits (a mail program for a mailto: link), and a second click on the
  // link must still hand it over.
  HandOverGate gate;
  gate.user_input();
  ASSERT_TRUE(gate.admit(true, t0));
  gate.user_input();
  EXPECT_FALSE(gate.admit(true, t0 + HandOverGate::kSpacing - milliseconds(1))) << "too soon";
  EXPECT_TRUE(gate.admit(true, t0 + HandOverGate::kSpacing));
}

TEST(HandOverGate, AKeyPressCountsOnceHoweverOftenItComesBack) {
  HandOverGate gate;
  // A key the page leaves unhandled comes back to the window as the same event.
  gate.key_input(1000, 'a');
  gate.key_input(1000, 'a');
  EXPECT_TRUE(gate.admit(true, t0));
  EXPECT_FALSE(gate.admit(true, t0 + std::chrono::seconds(1))) << "one press, one hand-over";
  struct Press {
    std::uint32_t time, keyval;
    const char* what;
  };
  const Press presses[] = {
      {1000, 'b', "another key at the same moment"},
      {1001, 'b', "the same key again later"},
      {1001, 'a', "the first key at that later moment"},
  };
  auto now = t0;
  for (const Press& press : presses) {
    now += std::chrono::seconds(1);
    gate.key_input(press.time, press.keyval);
    EXPECT_TRUE(gate.admit(true, now)) << press.what;
  }
}

TEST(HandOverGate, PressesThatQueueUpCountOnceEachWhenTheyComeBack) {
  // A busy page: A and B arrive, then both come back unhandled, in order.
  HandOverGate gate;
  auto now = t0;
  gate.key_input(1000, 'a');
  gate.key_input(1040, 'b');
  EXPECT_TRUE(gate.admit(true, now));
  gate.key_input(1000, 'a');
  gate.key_input(1040, 'b');
  now += std::chrono::seconds(1);
  EXPECT_FALSE(gate.admit(true, now)) << "two presses gave one hand-over each at most";
  // Many presses queued behind a page that is busy for a long time.
  HandOverGate busy;
  for (std::uint32_t i = 0; i < HandOverGate::kKeysRemembered; ++i) busy.key_input(5000 + i, 'x');
  for (std::uint32_t i = 0; i < HandOverGate::kKeysRemembered; ++i) busy.key_input(5000 + i, 'x');
  ASSERT_TRUE(busy.admit(true, now));
  now += std::chrono::seconds(1);
  EXPECT_FALSE(busy.admit(true, now)) << "every returned press was known";
  busy.key_input(9000, 'x');
  EXPECT_TRUE(busy.admit(true, now + std::chrono::seconds(1))) << "a new press still counts";
}

TEST(HandOverGate, EscapeIsNoAction) {
  // HTML does not count Escape as a user activation either.
  HandOverGate gate;
  gate.key_input(1000, HandOverGate::kEscapeKey);
  EXPECT_FALSE(gate.admit(true, t0));
  // Nor may a page keep a click that asked for nothing and spend it on Escape.
  gate.user_input();
  gate.key_input(2000, HandOverGate::kEscapeKey);
  EXPECT_FALSE(gate.admit(true, t0));
  gate.key_input(2001, 'a');
  EXPECT_TRUE(gate.admit(true, t0));
  // An Escape that comes back unhandled ends nothing the user did since.
  gate.user_input();
  gate.key_input(2000, HandOverGate::kEscapeKey);
  EXPECT_TRUE(gate.admit(true, t0 + std::chrono::seconds(1)));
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
