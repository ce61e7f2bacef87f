// Domain to ASCII: UTS #46 processing, label by label through ICU.
//
// ICU's call for a whole name rewrites its buffer in place for every label
// (quadratic in the number of labels) and refuses to encode a label of more
// than 1,000 code points, which the URL Standard allows. So the name is
// mapped once, split at its dots, each label is checked by ICU on its own,
// encoded by our own Punycode encoder, and the one rule that spans labels,
// the bidi rule's "in a bidi domain name, every label", is applied here.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>

#include "sash/url/charsets.h"
#include "sash/url/host.h"
#include "sash/url/punycode.h"
#include "sash/url/url.h"

namespace sash::url {

namespace {

using namespace detail;

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The URL Standard's options: CheckBidi, CheckJoiners, non-transitional
// processing; UseSTD3ASCIIRules only when strict. The instances are
// immutable once made and safe to share between threads.
const UIDNA* uts46(bool be_strict) {
  auto open = [](uint32_t extra) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  };
  static const UIDNA* const lenient = open(0);
  static const UIDNA* const strict = open(UIDNA_USE_STD3_RULES);
  return be_strict ? strict : lenient;
}

// UTS #46's mapping and normalisation, the data ICU's UTS #46 uses itself.
const UNormalizer2* uts46_mapping() {
  static const UNormalizer2* const mapping = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return mapping;
}

// ICU always applies the hyphen rules and the DNS length rules; the standard
// asks for CheckHyphens=false, and for VerifyDnsLength only when strict. The
// bidi error of a label alone is kept: it is an error of the name too.
constexpr uint32_t kHyphenErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Runs an ICU call that fills a UTF-16 buffer, growing the buffer once if
// the first guess is short.
template <typename Call>
bool fill(std::u16string& out, std::size_t guess, Call call) {
  out.resize(guess);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

// What the bidi rule (RFC 5893, as UTS #46 applies it) finds in one label.
struct LabelBidi {
  bool rtl = false;      // holds R, AL or AN: the name is a bidi domain name
  bool follows = true;   // meets the rule's six conditions
};

constexpr uint32_t mask(UCharDirection d) { return uint32_t{1} << d; }
constexpr uint32_t kL = mask(U_LEFT_TO_RIGHT), kR = mask(U_RIGHT_TO_LEFT), kAL = mask(U_RIGHT_TO_LEFT_ARABIC);
constexpr uint32_t kEN = mask(U_EUROPEAN_NUMBER), kAN = mask(U_ARABIC_NUMBER), kNSM = mask(U_DIR_NON_SPACING_MARK);
constexpr uint32_t kES = mask(U_EUROPEAN_NUMBER_SEPARATOR), kCS = mask(U_COMMON_NUMBER_SEPARATOR);
constexpr uint32_t kET = mask(U_EUROPEAN_NUMBER_TERMINATOR), kON = mask(U_OTHER_NEUTRAL);
constexpr uint32_t kBN = mask(U_BOUNDARY_NEUTRAL);

LabelBidi check_bidi(std::u16string_view label) {
  LabelBidi result;
  if (label.empty()) return result;
  const auto* s = label.data();
  const auto length = static_cast<int32_t>(label.size());
  int32_t i = 0;
  UChar32 c;
  U16_NEXT(s, i, length, c);
  const uint32_t first = mask(u_charDirection(c));
  // 1. The first character is L, R or AL; it makes the label LTR or RTL.
  if ((first & ~(kL | kR | kAL)) != 0) result.follows = false;
  // The last character that is not NSM.
  uint32_t last = first;
  for (int32_t j = length; j > i;) {
    U16_PREV(s, i, j, c);
    const UCharDirection d = u_charDirection(c);
    if (d != U_DIR_NON_SPACING_MARK) {
      last = mask(d);
      break;
    }
  }
  uint32_t all = first | last;
  for (int32_t j = i; j < length;) {
    U16_NEXT(s, j, length, c);
    all |= mask(u_charDirection(c));
  }
  if (first & kL) {
    // 5, 6: an LTR label holds only L, EN, ES, CS, ET, ON, BN, NSM and ends in L or EN.
    if ((last & ~(kL | kEN)) != 0) result.follows = false;
    if ((all & ~(kL | kEN | kES | kCS | kET | kON | kBN | kNSM)) != 0) result.follows = false;
  } else {
    // 2, 3, 4: an RTL label holds only R, AL, AN, EN, ES, CS, ET, ON, BN,
    // NSM, ends in R, AL, EN or AN, and does not hold both EN and AN.
    if ((last & ~(kR | kAL | kEN | kAN)) != 0) result.follows = false;
    if ((all & ~(kR | kAL | kAN | kEN | kES | kCS | kET | kON | kBN | kNSM)) != 0) result.follows = false;
    if ((all & (kEN | kAN)) == (kEN | kAN)) result.follows = false;
  }
  result.rtl = (all & (kR | kAL | kAN)) != 0;
  return result;
}

bool starts_with_ace_prefix(std::u16string_view label) {
  return label.size() >= 4 && label[0] == u'x' && label[1] == u'n' && label[2] == u'-' && label[3] == u'-';
}

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  const UNormalizer2* mapping = uts46_mapping();
  if (!idna || !mapping || domain.size() > INT32_MAX / 8) return std::nullopt;

  // Mapping works code point by code point, and normalisation does not reach
  // across a full stop, so labels found after mapping are the labels ICU's
  // whole-name call finds (the other full stops map to U+002E here).
  std::u16string utf16;
  if (!fill(utf16, domain.size() + 1, [&](UChar* out, int32_t capacity, UErrorCode* status) {
        int32_t length = 0;
        u_strFromUTF8(out, capacity, &length, domain.data(), static_cast<int32_t>(domain.size()), status);
        return length;
      }))
    return std::nullopt;
  std::u16string mapped;
  if (!fill(mapped, utf16.size() + utf16.size() / 2 + 16, [&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unorm2_normalize(mapping, utf16.data(), static_cast<int32_t>(utf16.size()), out, capacity, status);
      }))
    return std::nullopt;

  const uint32_t ignored = kHyphenErrors | (be_strict ? 0 : kLengthErrors);
  std::string out;
  out.reserve(mapped.size() + mapped.size() / 2 + 16);
  std::u16string unicode;
  std::u32string code_points;
  bool bidi_name = false, every_label_follows = true;
  const std::u16string_view name(mapped);
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find(u'.', start);
    const std::u16string_view label = name.substr(start, dot == std::u16string_view::npos ? name.npos : dot - start);
    const bool last = dot == std::u16string_view::npos;
    const std::size_t label_start = out.size();
    if (label.empty()) {
      // Only the root label, empty after a last dot, is not an empty label.
      if ((!last || start == 0) && (UIDNA_ERROR_EMPTY_LABEL & ~ignored) != 0) return std::nullopt;
    } else {
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      if (!fill(unicode, 2 * label.size() + 16, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
            info = UIDNA_INFO_INITIALIZER;
            return uidna_labelToUnicode(idna, label.data(), static_cast<int32_t>(label.size()), dest, capacity,
                                        &info, status);
          }))
        return std::nullopt;
      if ((info.errors & ~ignored) != 0) return std::nullopt;
      const LabelBidi bidi = check_bidi(unicode);
      bidi_name = bidi_name || bidi.rtl;
      every_label_follows = every_label_follows && bidi.follows;

      bool ascii = true;
      for (char16_t c : unicode) ascii = ascii && c < 0x80;
      if (starts_with_ace_prefix(label) || ascii) {
        // A valid Punycode label stays as written (mapped, so lower case).
        for (char16_t c : label) {
          if (c >= 0x80) return std::nullopt;
          out.push_back(static_cast<char>(c));
        }
      } else {
        code_points.clear();
        const auto units = static_cast<int32_t>(unicode.size());
        for (int32_t i = 0; i < units;) {
          UChar32 c;
          U16_NEXT(unicode.data(), i, units, c);
          code_points.push_back(static_cast<char32_t>(c));
        }
        auto encoded = punycode_encode(code_points);
        if (!encoded) return std::nullopt;
        out += "xn--";
        out += *encoded;
      }
      if (out.size() - label_start > 63 && (UIDNA_ERROR_LABEL_TOO_LONG & ~ignored) != 0) return std::nullopt;
    }
    if (last) break;
    out.push_back('.');
    start = dot + 1;
  }
  if (bidi_name && !every_label_follows) return std::nullopt;
  // At most 253 octets, not counting the root label's dot.
  const std::size_t length = !out.empty() && out.back() == '.' ? out.size() - 1 : out.size();
  if (length > 253 && (UIDNA_ERROR_DOMAIN_NAME_TOO_LONG & ~ignored) != 0) return std::nullopt;
  return out;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    // An ASCII domain only needs lower-casing.
    result.assign(domain);
    for (char& c : result) c = to_lower(c);
  } else {
    auto ascii = uts46_to_ascii(domain, be_strict);
    if (!ascii) return fail(kInvalidIdn);
    result = std::move(*ascii);
  }
  if (result.empty()) return fail(kEmptyHost);
  for (char c : result) {
    if (kForbiddenDomain[static_cast<unsigned char>(c)]) return fail(kInvalidDomainCharacter);
  }
  return result;
}

}  // namespace sash::url
