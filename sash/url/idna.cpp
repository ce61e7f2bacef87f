// Domain to ASCII: UTS #46 processing through ICU's implementation.
#include <unicode/uidna.h>

#include "sash/url/charsets.h"
#include "sash/url/host.h"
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

// ICU always applies the hyphen rules and the DNS length rules; the standard
// asks for CheckHyphens=false, and for VerifyDnsLength only when strict.
constexpr uint32_t kHyphenErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (!idna || domain.size() > INT32_MAX / 8) return std::nullopt;
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    const uint32_t ignored = kHyphenErrors | (be_strict ? 0 : kLengthErrors);
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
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
