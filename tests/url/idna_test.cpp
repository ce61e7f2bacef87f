// Domain to ASCII goes label by label; ICU's call for the whole name is the
// reference it must agree with, on every mix of labels where a whole-name
// rule (bidi) or a separator that only mapping reveals could tell them apart.
#include <gtest/gtest.h>
#include <unicode/uidna.h>

#include <optional>
#include <string>
#include <vector>

#include "sash/url/url.h"

namespace sash::url {
namespace {

const UIDNA* whole_name_idna(bool strict) {
  auto open = [](uint32_t extra) {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                           &status);
  };
  static const UIDNA* const lenient = open(0);
  static const UIDNA* const strict_idna = open(UIDNA_USE_STD3_RULES);
  return strict ? strict_idna : lenient;
}

// What ICU's whole-name call, with the URL Standard's treatment of its
// errors, makes of a short domain; nothing when that fails.
std::optional<std::string> reference(const std::string& domain, bool strict) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (!strict && ascii) {
    out = domain;
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  } else {
    out.assign(8 * domain.size() + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(whole_name_idna(strict), domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
    uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (!strict)
      ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
  }
  if (out.empty()) return std::nullopt;
  // The forbidden domain code points.
  for (char ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || std::string_view(" #/:<>?@[\\]^|%").find(ch) != std::string_view::npos)
      return std::nullopt;
  }
  return out;
}

// Labels that pass or fail by themselves, and labels whose fate depends on
// the others (an LTR label that breaks the bidi rule is only an error beside
// an RTL label), with each way of writing a separator.
const std::vector<std::string>& labels() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> l = {
        "a", "Ab", "1", "1a", "a1", "a-", "-a", "ab--c", "a_b", "",
        "\xC3\xA9",                              // é
        "\xC3\x9F",                              // ß, a deviation character, kept
        "\xEF\xBC\xA1",                          // fullwidth A, maps to a
        "\xC2\xAD",                              // soft hyphen, maps to nothing
        "a\xE3\x80\x82" "b",                     // an ideographic full stop inside
        "\xEF\xBC\x8E",                          // a fullwidth full stop alone
        "a\xEF\xBD\xA1",                         // a halfwidth ideographic full stop at the end
        "\xE2\x92\x88",                          // ⒈, disallowed
        "\xE2\x89\xA0",                          // ≠, not allowed by STD3
        "\xD8\xA7\xD9\x84",                      // Arabic, RTL
        "\xD8\xA7" "1",                          // RTL with a European digit
        "\xD8\xA7\xD9\xA1",                      // RTL with an Arabic-Indic digit
        "\xD8\xA7" "1\xD9\xA1",                  // both kinds of digit: an error
        "\xD7\x90\xD7\x91",                      // Hebrew
        "\xD7\x90-",                             // RTL ending in a hyphen: breaks the rule
        "a\xD8\xA7",                             // LTR holding AL: breaks the rule
        "\xD9\xA0\xDB\xB0",                      // mixed Arabic-Indic digits
        "a\xE2\x80\x8C" "b",                     // ZWNJ without a virama
        "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C\xE0\xA4\xB7",  // ZWNJ after a virama
        "\xE2\x80\x8D",                          // ZWJ alone
        "\xCC\x81" "a",                          // a leading combining mark
        "xn--9ca", "XN--9CA", "xn--", "xn--ab-", "xn--a", "xn--zca", "xn--mgbh0fb",
        "xn--ls8h",                              // 💩
    };
    return l;
  }();
  return all;
}

// One place where ICU's whole-name call is not UTS #46: when every label
// before the last is ASCII and the last maps to nothing ("a." + soft hyphen),
// it calls that an empty label, though mapping makes "a." of it, whose empty
// last label is the root label (it does accept "é." + soft hyphen). Label by
// label, both are "a." and "xn--9ca.". Only strict processing sees the
// difference; the URL parser's is lenient.
TEST(DomainToAscii, ALastLabelThatMapsToNothingIsTheRootLabel) {
  for (bool strict : {false, true}) {
    EXPECT_EQ(*domain_to_ascii("a.\xC2\xAD", strict), "a.");
    EXPECT_EQ(*domain_to_ascii("\xC3\xA9.\xC2\xAD", strict), "xn--9ca.");
  }
  EXPECT_EQ(*domain_to_ascii("a.\xC2\xAD.b"), "a..b");
  EXPECT_FALSE(domain_to_ascii("a.\xC2\xAD.b", true)) << "an empty label that is not the last";
}

TEST(DomainToAscii, LabelByLabelAgreesWithTheWholeNameCall) {
  const std::string soft_hyphen = "\xC2\xAD";
  std::size_t compared = 0;
  auto compare = [&](const std::string& domain) {
    for (bool strict : {false, true}) {
      // The case of the test above: the reference is the name without the
      // code point that maps to nothing.
      const bool quirk = strict && domain.ends_with(soft_hyphen);
      const std::optional<std::string> want =
          reference(quirk ? domain.substr(0, domain.size() - soft_hyphen.size()) : domain, strict);
      auto got = domain_to_ascii(domain, strict);
      if (want) {
        EXPECT_TRUE(got) << (strict ? "strict " : "") << domain << ": " << (got ? "" : got.error().message);
        if (got) {
          EXPECT_EQ(*got, *want) << (strict ? "strict " : "") << domain;
        }
      } else {
        EXPECT_FALSE(got) << (strict ? "strict " : "") << domain << " gave " << (got ? *got : "");
      }
      ++compared;
    }
  };
  const auto& l = labels();
  const char* separators[] = {".", "\xE3\x80\x82"};
  for (const auto& a : l) {
    compare(a);
    compare(a + ".");
    for (const auto& b : l) {
      for (const char* sep : separators) compare(a + sep + b);
      for (const auto& c : l) compare(a + "." + b + "." + c);
    }
  }
  EXPECT_GT(compared, 2 * l.size() * l.size() * l.size());
}

}  // namespace
}  // namespace sash::url
