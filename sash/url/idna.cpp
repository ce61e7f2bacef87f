#include <idn2.h>

#include <cstdlib>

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

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  std::string input(domain);
  char* out = nullptr;
  int flags = IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL;
  if (be_strict) flags |= IDN2_USE_STD3_ASCII_RULES;
  if (idn2_to_ascii_8z(input.c_str(), &out, flags) != IDN2_OK) return std::nullopt;
  std::string result(out);
  std::free(out);
  return result;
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
