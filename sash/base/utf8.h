// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above
// U+10FFFF. The URL host parser, the update manifest reader, minisign and the
// desktop shell all take text from outside and must agree on what is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sash {

// What starts at s[i] (i < s.size()): a well-formed sequence, or else the
// maximal ill-formed prefix there (at least one byte: a lead byte and as many
// fitting continuation bytes as it allows), which one U+FFFD replaces.
struct Utf8Unit {
  std::size_t length;
  bool well_formed;
};

inline Utf8Unit utf8_unit(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b = at(i);
  if (b < 0x80) return {1, true};
  std::size_t n;
  // The range of the first continuation byte; the lead bytes at the edges
  // narrow it to rule out overlongs, surrogates and code points past U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    if (at(i + k) < lo || at(i + k) > hi) break;
    lo = 0x80, hi = 0xBF;
  }
  return {k, k == n};
}

// Length of the well-formed sequence that starts at s[i] (i < s.size()), or 0
// when there is none there, also when the input ends inside the sequence.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const Utf8Unit unit = utf8_unit(s, i);
  return unit.well_formed ? unit.length : 0;
}

inline bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Appends `s` to `out` with every maximal ill-formed subsequence replaced by
// U+FFFD, as UTF-8 decoding does.
inline void append_utf8_lossy(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Unit unit = utf8_unit(s, i);
    if (unit.well_formed)
      out.append(s.substr(i, unit.length));
    else
      out.append("\xEF\xBF\xBD");
    i += unit.length;
  }
}

}  // namespace sash
