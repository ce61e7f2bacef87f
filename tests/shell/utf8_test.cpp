/*
 * Tests the lossy UTF-8 conversion, the validity check and the trimming of Unicode white space. A
 * table pairs input bytes with the text the conversion must return and drives a parameterised
 * suite. The same suite checks that input counts as valid exactly when the conversion leaves it
 * unchanged. The trimming test puts white space at both ends, and keeps characters that are not
 * white space.
 */
#include "src/utf8.h"

#include <gtest/gtest.h>

namespace quilo {
namespace {

struct LossyCase {
  std::string bytes;
  std::string text;
};

// Shows a failing case in the test output by its expected text.
void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.text; }

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

// One U+FFFD per maximal ill-formed subsequence, as decoders of the web do.
TEST_P(Utf8Lossy, ReplacesIllFormedSubsequences) {
  EXPECT_EQ(to_utf8_lossy(GetParam().bytes), GetParam().text);
  // Valid input is exactly the input the conversion returns unchanged, so the table needs no
  // separate validity column.
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

// Cases are named by position, because GoogleTest names allow only letters, digits and '_' and
// these texts hold other bytes.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Lossy,
    ::testing::Values(LossyCase{"/home/user/.config", "/home/user/.config"},
                      LossyCase{"caf\xc3\xa9 \xf0\x9f\x8d\xb5", "caf\xc3\xa9 \xf0\x9f\x8d\xb5"},
                      LossyCase{"caf\xe9/x", "caf\ufffd/x"},
                      LossyCase{"\xe6\x97", "\ufffd"},           // truncated three-byte sequence
                      LossyCase{"\xe6\x97" "a", "\ufffd" "a"},
                      LossyCase{"\xc0\xaf", "\ufffd\ufffd"},     // overlong: two bad bytes
                      LossyCase{"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // surrogate
                      LossyCase{"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
                      LossyCase{"\xf0\x9f\x8d", "\ufffd"},
                      LossyCase{"\x80\xbf", "\ufffd\ufffd"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_white_space("\t\n\v\f\r \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y"
                                     "\u3000 \n"),
            "x y");
  EXPECT_EQ(trim_unicode_white_space("\u200bx\u200b"), "\u200bx\u200b") << "zero-width space is no white space";
  // Text made only of white space trims to nothing.
  EXPECT_EQ(trim_unicode_white_space("\u3000"), "");
  EXPECT_EQ(trim_unicode_white_space("\u00e9"), "\u00e9");
}

}  // namespace
}  // namespace quilo
