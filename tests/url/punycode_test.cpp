#include "sash/url/punycode.h"

#include <gtest/gtest.h>
#include <unicode/uidna.h>

#include <optional>
#include <random>
#include <string>

namespace sash::url::detail {
namespace {

// The samples of RFC 3492, section 7.1 (upper-case letters of the encoded
// form are the case of the basic code points; no mixed-case annotation).
TEST(PunycodeEncode, Rfc3492Samples) {
  const std::pair<std::u32string, const char*> cases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},                                                       // (A) Arabic
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},  // (B)
      {U"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},  // (C)
      {U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},   // (D) Czech
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},             // (L)
      {U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},  // (M)
      {U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},             // (O)
      {U"Maji\u3067Koi\u3059\u308B5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},           // (P)
      {U"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},              // (Q)
      {U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},                  // (R)
      {U"-> $1.00 <-", "-> $1.00 <--"},                                                     // (S) basic only
  };
  for (const auto& [input, want] : cases) {
    auto got = punycode_encode(input);
    ASSERT_TRUE(got) << want;
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(punycode_encode(U""), "");
  EXPECT_EQ(punycode_encode(U"\U0001F600"), "e28h");
  for (const auto& [want, input] : cases) EXPECT_EQ(punycode_decode(input), want) << input;
}

TEST(PunycodeDecode, RoundTripsAndRefusesWhatIsNoPunycode) {
  std::mt19937 rng(3492);
  for (int round = 0; round < 2000; ++round) {
    std::u32string label;
    for (int i = 0, length = 1 + static_cast<int>(rng() % 30); i < length; ++i) {
      const char32_t c = static_cast<char32_t>(rng() % 0x10FFFF);
      label.push_back(c >= 0xD800 && c <= 0xDFFF ? U'a' : c);
    }
    auto encoded = punycode_encode(label);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(punycode_decode(*encoded), label) << *encoded;
  }
  EXPECT_EQ(punycode_decode("xn---epa"), U"xn--\u00E9");
  for (const char* bad : {"9c", "!ca", "\xC3\xA9-9ca", "zzzzzzzzzzzzzz", "99999999999"})
    EXPECT_FALSE(punycode_decode(bad)) << bad;
}

std::u16string to_utf16(std::u32string_view code_points) {
  std::u16string utf16;
  for (char32_t c : code_points) {
    if (c >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      utf16.push_back(static_cast<char16_t>(c));
    }
  }
  return utf16;
}

// ICU's ToASCII of one valid label, or nothing when ICU reports an error
// other than the length (it encodes labels of up to 1,000 code points).
std::optional<std::string> icu_label_to_ascii(std::u32string_view label) {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* const idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  const std::u16string utf16 = to_utf16(label);
  std::u16string out(8 * utf16.size() + 16, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  const int32_t n = uidna_labelToASCII(idna, utf16.data(), static_cast<int32_t>(utf16.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~UIDNA_ERROR_LABEL_TOO_LONG) != 0) return std::nullopt;
  return std::string(out.begin(), out.begin() + n);
}

// Random short labels of valid lower-case code points, against ICU's encoder.
TEST(PunycodeEncode, AgreesWithIcuOnShortLabels) {
  // Ranges whose code points are all valid and need no mapping: ASCII letters
  // and digits, Latin-1 letters, Cyrillic, CJK, Hangul, and a supplementary block.
  const std::pair<char32_t, char32_t> ranges[] = {
      {U'a', U'z'}, {U'0', U'9'}, {0xDF, 0xF6}, {0x0430, 0x044F}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}, {0x20000, 0x2A6D6}};
  std::mt19937 rng(14);
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::u32string label;
    const int length = 1 + static_cast<int>(rng() % (round < 2900 ? 20 : 1000));
    const int span = 1 + static_cast<int>(rng() % std::size(ranges));
    for (int i = 0; i < length; ++i) {
      const auto& [lo, hi] = ranges[rng() % span];
      label.push_back(static_cast<char32_t>(lo + rng() % (hi - lo + 1)));
    }
    auto icu = icu_label_to_ascii(label);
    if (!icu) continue;  // "xn--" or "ab--" by chance
    const bool ascii = label.find_first_not_of(U"abcdefghijklmnopqrstuvwxyz0123456789") == std::u32string::npos;
    auto ours = punycode_encode(label);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ascii ? std::string(label.begin(), label.end()) : "xn--" + *ours, *icu);
    ++compared;
  }
  EXPECT_GT(compared, 2900);
}

TEST(PunycodeEncode, LongLabelsAndOverflow) {
  // 100,000 × é: the first delta is 105 ("9ca"), every later one 0 ("a").
  EXPECT_EQ(punycode_encode(std::u32string(100000, U'\u00E9')), "9ca" + std::string(99999, 'a'));
  // 200,000 distinct code points in ascending order: fast (no scan of the
  // label per code point), and each delta depends only on what comes before,
  // so the first 1,000 encode as ICU encodes them alone.
  std::u32string distinct;
  for (char32_t c = 0x4E00; c < 0x4E00 + 200000; ++c) distinct.push_back(c);
  auto encoded = punycode_encode(distinct);
  ASSERT_TRUE(encoded);
  auto icu = icu_label_to_ascii(distinct.substr(0, 1000));
  ASSERT_TRUE(icu);
  EXPECT_EQ("xn--" + encoded->substr(0, icu->size() - 4), *icu);
  // The first delta is (0x10000 - 0x80) × (basic count + 1): 33,000 basic code
  // points take it past 2^31 - 1; 32,000 do not.
  EXPECT_FALSE(punycode_encode(std::u32string(33000, U'a') + U"\U00010000"));
  EXPECT_TRUE(punycode_encode(std::u32string(32000, U'a') + U"\U00010000"));
}

}  // namespace
}  // namespace sash::url::detail
