/*
 * Checks that SemVer::parse gives text back unchanged through to_string, that it rejects text the
 * grammar forbids, and that the comparison operators agree in both directions along a chain of
 * versions.
 */
#include "sash/base/semver.h"

#include <gtest/gtest.h>

using sash::SemVer;

TEST(SemVer, ParsesAndPrintsEveryPart) {
  struct Case { const char* text; std::uint64_t major, minor, patch; std::size_t pre, build; };
  // The last case is UINT64_MAX, the largest major that fits; one more is rejected below. In
  // "alpha.0.x-y" there are three identifiers, since a hyphen inside one does not split it.
  for (auto c : {Case{"0.2.3", 0, 2, 3, 0, 0}, Case{"1.0.0-rc.1", 1, 0, 0, 2, 0},
                 Case{"1.2.3-alpha.0.x-y+build.5", 1, 2, 3, 3, 2}, Case{"18446744073709551615.0.0", UINT64_MAX, 0, 0, 0, 0}}) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre.size(), c.pre);
    EXPECT_EQ(v->build.size(), c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsWhatTheGrammarForbids) {
  for (const char* bad : {"", "v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "1.2.3 ", " 1.2.3", "1.2.x", "1.2.3-a_b", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << '"' << bad << '"';
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next (the SemVer 2.0.0 example chain, then build metadata).
  const char* chain[] = {"0.2.3-rc.1", "0.2.3", "0.2.4-alpha", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1",
                         "1.0.0+2", "1.0.0+a", "2.0.0", "10.0.0"};
  // Only neighbours are compared. 2.0.0 before 10.0.0 and beta.2 before beta.11 show that numbers
  // compare as numbers, and the +1, +2, +a steps show build metadata breaking ties here.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = SemVer::parse(chain[i]), b = SemVer::parse(chain[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(*b, *a);
  }
  EXPECT_EQ(*SemVer::parse("1.0.0-rc.1"), *SemVer::parse("1.0.0-rc.1"));
}
