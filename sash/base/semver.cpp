/*
 * Parses strict semantic version text into three numbers and two identifier lists, prints it back,
 * and orders versions. SemVer::parse splits at the first '+' into core and build metadata, then at
 * the first '-' of the remaining core into pre-release, then at two dots. Each number goes through
 * parse_number and each identifier list through parse_identifiers, and every failure is returned
 * as an error text. operator<=> compares the numbers, then the pre-release lists and then the
 * build lists, both through compare_lists and compare_identifier.
 */
#include "sash/base/semver.h"

#include <algorithm>
#include <charconv>

namespace sash {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" is accepted but "01" is refused. Digits above 18446744073709551615 make from_chars report
// out of range, which becomes the overflow error.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return fail("empty string, expected a semver version");
  if (!is_digits(s)) return fail("unexpected character in " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0') return fail("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
  return value;
}

// Identifiers are split at every dot, so "rc..1", ".rc" and "rc." each hold an empty segment and
// fail. Leading zeros are refused only in all-digit pre-release identifiers: "0a" passes, and so
// does "01" in build metadata.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  const char* what = pre_release ? "pre-release" : "build metadata";
  if (s.empty()) return fail(std::string("empty identifier segment in ") + what);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return fail(std::string("empty identifier segment in ") + what);
    if (!std::all_of(part.begin(), part.end(), is_ident_char))
      return fail(std::string("unexpected character in ") + what + " identifier");
    if (pre_release && part.size() > 1 && part[0] == '0' && is_digits(part))
      return fail("invalid leading zero in pre-release identifier");
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// An all-digit identifier ranks below an alphanumeric one. Two all-digit identifiers compare by
// length and then byte by byte, so "9" < "10", which relies on parse having refused leading zeros.
// Other pairs compare as ASCII bytes, so "Beta" < "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Numeric identifiers compare by value; without leading zeros, length first works.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// When one list is a prefix of the other, the shorter one ranks lower: ["alpha"] < ["alpha", "1"].
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto c = compare_identifier(a[i], b[i]);
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The split at '+' comes first, so a dash after it stays in the build metadata: "1.0.0+b-5" has
  // no pre-release. In "1.0.0-rc-1" the first dash is the one that splits, and the pre-release is
  // "rc-1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return fail("unexpected end of input while parsing minor version number");
  auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return fail("unexpected end of input while parsing patch version number");
  auto major = parse_number(core.substr(0, d1), "major");
  if (!major) return major.error();
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return minor.error();
  auto patch = parse_number(core.substr(d2 + 1), "patch");
  if (!patch) return patch.error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return ids.error();
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return ids.error();
    v.build = std::move(*ids);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) {
    out += '-';
    out += join(pre);
  }
  if (!build.empty()) {
    out += '+';
    out += join(build);
  }
  return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (pre.empty() != o.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(pre, o.pre); c != 0) return c;
  // A version with build metadata ranks above the same version without it: "1.0.0" < "1.0.0+a".
  if (build.empty() != o.build.empty()) return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_lists(build, o.build);
}

}  // namespace sash
