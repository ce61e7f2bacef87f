/*
 * Tests LabelPattern, which compiles a glob-like pattern once and then matches whole window or
 * web-view labels. A table covers literals, "?", "*", "**", and bracket classes with ranges and
 * negation. Further tests check that malformed patterns are rejected and what token list compile
 * produces. A last test checks that matching stays fast on patterns with many stars.
 */
#include "sash/acl/label_pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "test_names.h"

namespace sash::acl {
namespace {

using quilo::testing::case_name;

struct MatchCase {
  const char* pattern;
  const char* label;
  bool matches;
};

class LabelPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LabelPatternMatch, MatchesTheWholeLabelCaseSensitively) {
  const auto& c = GetParam();
  auto p = LabelPattern::compile(c.pattern);
  ASSERT_TRUE(p.ok()) << p.error().message;
  // The message names both pattern and label, because one test body serves the whole table.
  EXPECT_EQ(p->matches(c.label), c.matches) << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPatternMatch,
    ::testing::Values(
        // Literals: the whole label, letter case included.
        MatchCase{"main", "main", true}, MatchCase{"main", "Main", false}, MatchCase{"main", "MAIN", false},
        MatchCase{"main", "main2", false}, MatchCase{"main", "xmain", false}, MatchCase{"main", "mai", false},
        MatchCase{"main", "", false}, MatchCase{"", "", true}, MatchCase{"", "a", false},
        // "?" is exactly one character, a multi-byte one included.
        MatchCase{"?ain", "main", true}, MatchCase{"?ain", "ain", false}, MatchCase{"?ain", "mmain", false},
        MatchCase{"caf?", "caf\xC3\xA9", true}, MatchCase{"caf??", "caf\xC3\xA9", false},
        // "*" is any run, the empty one and "/" included.
        MatchCase{"*", "", true}, MatchCase{"*", "any/thing", true}, MatchCase{"win-*", "win-", true},
        MatchCase{"win-*", "win-12", true}, MatchCase{"win-*", "win", false}, MatchCase{"*-*", "a-b", true},
        MatchCase{"*-*", "ab", false}, MatchCase{"*x", "xxxx", true}, MatchCase{"a*b*c", "abxbyc", true},
        MatchCase{"a*b*c", "abxbyd", false},
        // "**" stands for whole components; "**/" may match none.
        MatchCase{"**", "a/b/c", true}, MatchCase{"a/**", "a/x/y", true}, MatchCase{"a/**/b", "a/b", true},
        MatchCase{"a/**/b", "a/x/y/b", true}, MatchCase{"a/**/b", "a/xb", false}, MatchCase{"**/b", "b", true},
        MatchCase{"**/b", "x/b", true}, MatchCase{"**/b", "xb", false},
        // Classes: members, ranges, negation, "]" and "-" as members.
        MatchCase{"[abc]x", "bx", true}, MatchCase{"[abc]x", "dx", false}, MatchCase{"[a-c]", "b", true},
        MatchCase{"[a-c]", "B", false}, MatchCase{"[a-c]", "bb", false}, MatchCase{"[!a-c]", "d", true},
        MatchCase{"[!a-c]", "b", false}, MatchCase{"[!a-c]", "", false}, MatchCase{"[]]", "]", true},
        MatchCase{"[!]]", "]", false}, MatchCase{"[!]]", "a", true}, MatchCase{"[a-]", "-", true},
        MatchCase{"[a-]", "b", false}, MatchCase{"win[0-9]", "win7", true}, MatchCase{"win[0-9]", "win", false}),
    [](const auto& info) {
      // Each case's name joins its pattern and label, so a failing case can be found by its
      // inputs.
      return case_name(info.index, std::string(info.param.pattern) + " " + info.param.label);
    });

TEST(LabelPattern, RejectsMalformedPatterns) {
  // Rejected here: classes left open, "[]" (a "]" right after "[" is a member, so the class never
  // closes), "**" next to other characters, three stars, and a pattern with an ill-formed byte.
  for (const char* bad : {"[abc", "[", "[!", "[]", "a**", "**a", "***", "a/***/b", "\xFF" "main"}) {
    auto p = LabelPattern::compile(bad);
    EXPECT_FALSE(p.ok()) << "\"" << bad << "\" compiled";
  }
}

TEST(LabelPattern, CompilesOnceIntoTokens) {
  auto main = LabelPattern::compile("main");
  ASSERT_TRUE(main.ok());
  // A literal compiles to one Char token per character.
  ASSERT_EQ(main->tokens().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(main->tokens()[i].kind, LabelPattern::Token::Kind::Char);
    EXPECT_EQ(main->tokens()[i].ch, static_cast<char32_t>("main"[i]));
  }
  EXPECT_EQ(main->source(), "main");
  EXPECT_FALSE(main->is_recursive());

  auto mixed = LabelPattern::compile("a/**/[!x-z]?*");
  ASSERT_TRUE(mixed.ok());
  EXPECT_TRUE(mixed->is_recursive());
  using K = LabelPattern::Token::Kind;
  std::vector<K> kinds;
  for (const auto& t : mixed->tokens()) kinds.push_back(t.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Char, K::Char, K::AnyRecursiveSequence, K::Class, K::AnyChar, K::AnySequence}));
  const auto& cls = mixed->tokens()[3];
  EXPECT_TRUE(cls.negated);
  // Negation is kept as a flag on the token, and the range as one inclusive pair.
  EXPECT_EQ(cls.ranges, (std::vector<std::pair<char32_t, char32_t>>{{U'x', U'z'}}));
}

TEST(LabelPattern, ManyStarsStayFast) {
  // Backtracking matchers take exponential time on this; the label is long
  // enough that such a matcher would not finish within the test's timeout.
  auto p = LabelPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(p.ok());
  // 200 a's with no b must fail; this is the case a backtracking matcher would explore
  // exponentially.
  EXPECT_FALSE(p->matches(std::string(200, 'a')));
  EXPECT_TRUE(p->matches(std::string(200, 'a') + "b"));
}

}  // namespace
}  // namespace sash::acl
