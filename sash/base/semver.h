// Semantic versions (SemVer 2.0.0): parse, print and precedence order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sash/base/result.h"

namespace sash {

class SemVer {
 public:
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build-metadata identifiers, empty when none

  // Strict SemVer 2.0.0: no leading "v", no leading zeros in numbers, no blanks.
  static Result<SemVer> parse(std::string_view text);

  // "1.2.3", "-" + pre joined by ".", "+" + build joined by ".".
  std::string to_string() const;

  // Precedence: numbers, then pre-release (a release is greater than its
  // pre-releases), then build metadata compared identifier by identifier so
  // that the order is total.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace sash
