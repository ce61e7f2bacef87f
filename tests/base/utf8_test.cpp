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

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class Utf8Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Utf8Sequence, MeasuresTheSequenceAtAnIndex) {
  EXPECT_EQ(sash::utf8_sequence_length(GetParam().bytes, GetParam().at), GetParam().length);
}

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
  for (auto c : {Case{"", true}, Case{"plain", true}, Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8D\xB5", true},
                 Case{"caf\xC3\xA9\xFF", false}, Case{"\xC3\xA9\xE2\x82", false},
                 Case{std::string_view("\xC3\xA9\xC3\xA9", 3), false},
                 Case{"ok\xED\xA0\x80", false}, Case{"\x80" "abc", false}}) {
    EXPECT_EQ(sash::is_utf8(c.text), c.valid) << ::testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
