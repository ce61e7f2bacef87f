/*
 * Tests the UTF-8 helpers. utf8_sequence_length gives the length of the well-formed sequence at an
 * index, or 0. is_utf8 needs every sequence to be well-formed. utf8_unit gives the maximal prefix
 * that one replacement character stands for, with whether it is well-formed. append_utf8_lossy
 * copies text and replaces each ill-formed unit once. The sequence cases cover the lowest and
 * highest of each length, overlongs, surrogates, values above the maximum, truncation and stray
 * continuations.
 */
#include "sash/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SequenceCase {
  const char* name;
  std::string_view bytes;
  std::size_t at;
  std::size_t length;  // 0: no well-formed sequence at `at`
};

// Lets gtest print a failing case by its name rather than by raw bytes that may not print.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class Utf8Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Utf8Sequence, MeasuresTheSequenceAtAnIndex) {
  EXPECT_EQ(sash::utf8_sequence_length(GetParam().bytes, GetParam().at), GetParam().length);
}

// The last argument turns each case name into a test name, so names must stay unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Sequence,
    ::testing::Values(
        SequenceCase{"ascii", "a", 0, 1}, SequenceCase{"del", "\x7F", 0, 1},
        SequenceCase{"two_lowest", "\xC2\x80", 0, 2}, SequenceCase{"two_highest", "\xDF\xBF", 0, 2},
        SequenceCase{"three_lowest", "\xE0\xA0\x80", 0, 3}, SequenceCase{"three_euro", "\xE2\x82\xAC", 0, 3},
        SequenceCase{"three_below_surrogates", "\xED\x9F\xBF", 0, 3},
        SequenceCase{"three_highest", "\xEF\xBF\xBF", 0, 3},
        SequenceCase{"four_lowest", "\xF0\x90\x80\x80", 0, 4},
        SequenceCase{"four_highest", "\xF4\x8F\xBF\xBF", 0, 4},
        SequenceCase{"later_index", "ab\xC3\xA9z", 2, 2},
        SequenceCase{"only_the_first_sequence", "\xC3\xA9\xC3\xA9", 0, 2},
        SequenceCase{"overlong_two", "\xC0\x80", 0, 0}, SequenceCase{"overlong_two_c1", "\xC1\xBF", 0, 0},
        SequenceCase{"overlong_three", "\xE0\x80\x80", 0, 0},
        SequenceCase{"overlong_three_highest", "\xE0\x9F\xBF", 0, 0},
        SequenceCase{"overlong_four", "\xF0\x80\x80\x80", 0, 0},
        SequenceCase{"overlong_four_highest", "\xF0\x8F\xBF\xBF", 0, 0},
        SequenceCase{"surrogate_first", "\xED\xA0\x80", 0, 0},
        SequenceCase{"surrogate_last", "\xED\xBF\xBF", 0, 0},
        SequenceCase{"above_max", "\xF4\x90\x80\x80", 0, 0},
        SequenceCase{"lead_f5", "\xF5\x80\x80\x80", 0, 0}, SequenceCase{"byte_ff", "\xFF", 0, 0},
        SequenceCase{"truncated_two", "\xC3", 0, 0}, SequenceCase{"truncated_three", "\xE2\x82", 0, 0},
        SequenceCase{"truncated_four", "\xF0\x9F\x8D", 0, 0},
        SequenceCase{"truncated_at_end", "ab\xE2\x82", 2, 0},
        // Views that end inside a sequence whose remaining bytes follow in
        // memory: only the view's size may count.
        SequenceCase{"view_ends_inside_three", std::string_view("\xE2\x82\xAC", 2), 0, 0},
        SequenceCase{"view_ends_inside_four", std::string_view("a\xF0\x9F\x8D\xB5", 4), 1, 0},
        SequenceCase{"stray_continuation", "\x80", 0, 0},
        SequenceCase{"stray_continuation_last", "\xBF", 0, 0},
        SequenceCase{"continuation_after_a_sequence", "\xC3\xA9\xA9", 2, 0},
        SequenceCase{"bad_second_continuation", "\xE2\x82\x41", 0, 0},
        SequenceCase{"bad_third_continuation", "\xF0\x9F\x8D\xC0", 0, 0},
        SequenceCase{"ascii_for_a_continuation", "\xC3" "a", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, IsUtf8OnlyWhenEverySequenceIsWellFormed) {
  struct Case { std::string_view text; bool valid; };
  // The empty text is valid. The three-byte view cuts the second sequence after its lead, so it
  // fails even though the bytes behind it in memory would complete it.
  for (auto c : {Case{"", true}, Case{"plain", true}, Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\xB5", true},
                 Case{"caf\xC3\xA9\xFF", false}, Case{"\xC3\xA9\xE2\x82", false},
                 Case{std::string_view("\xC3\xA9\xC3\xA9", 3), false},
                 Case{"ok\xED\xA0\x80", false}, Case{"\x80" "abc", false}}) {
    EXPECT_EQ(sash::is_utf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8, AnIllFormedUnitIsTheMaximalPrefixThatOneReplacementCharacterStandsFor) {
  struct Case { std::string_view bytes; std::size_t length; bool well_formed; };
  // A truncated prefix is one unit of its whole length: 2 for a three-byte lead with one
  // continuation, 3 for a four-byte one. A lead whose next byte cannot continue it (surrogate,
  // above the maximum, ASCII) is a unit of 1.
  for (auto c : {Case{"\xE2\x82\xAC", 3, true}, Case{"\xE2\x82", 2, false}, Case{"\xE2\x82" "a", 2, false},
                 Case{"\xF0\x9F\x8D", 3, false}, Case{"\xF4\x8F\xBF\x41", 3, false},
                 Case{"\xE0\x80\x80", 1, false},  // overlong: the first continuation does not fit
                 Case{"\xED\xA0\x80", 1, false},  // surrogate
                 Case{"\xF4\x90\x80\x80", 1, false}, Case{"\xC3" "a", 1, false}, Case{"\xFF\x80", 1, false},
                 Case{"\x80\x80", 1, false}}) {
    const sash::Utf8Unit unit = sash::utf8_unit(c.bytes, 0);
    EXPECT_EQ(unit.length, c.length) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(unit.well_formed, c.well_formed) << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Utf8, LossyAppendReplacesEachIllFormedUnitOnce) {
  std::string out = "x";
  // Traced: "a" is kept; the lead and one continuation before "b" form one unit, so one
  // replacement; FF and FE are a unit each, so two replacements; the two-byte sequence is kept;
  // the three bytes at the end form one unit. The leading "x" shows the text is appended, not
  // assigned.
  sash::append_utf8_lossy("a\xE2\x82" "b\xFF\xFE\xC3\xA9\xF0\x9F\x8D", out);
  EXPECT_EQ(out, "xa\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
