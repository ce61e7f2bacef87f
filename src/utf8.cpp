#include "src/utf8.h"

#include <cstdint>

#include "sash/base/utf8.h"

namespace quilo {
namespace {

// The length of the well-formed sequence at the start of `s`, or 0 with
// `bad` set to the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t& bad) {
  if (const std::size_t len = sash::utf8_sequence_length(s, 0)) return len;
  // Ill formed: the lead byte and as many fitting continuation bytes as it
  // allows make up the prefix that one U+FFFD replaces.
  const auto b = static_cast<std::uint8_t>(s[0]);
  std::size_t need = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lower = 0xA0;
  } else if (b == 0xED) {
    need = 2, upper = 0x9F;  // no surrogates
  } else if (b >= 0xE1 && b <= 0xEF) {
    need = 2;
  } else if (b == 0xF0) {
    need = 3, lower = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, upper = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size()) break;
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < lower || c > upper) break;
    lower = 0x80, upper = 0xBF;
  }
  bad = i;
  return 0;
}

char32_t decode(std::string_view s, std::size_t len) {
  const auto b = static_cast<std::uint8_t>(s[0]);
  if (len == 1) return b;
  char32_t cp = b & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return sash::is_utf8(bytes); }

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  while (!bytes.empty()) {
    std::size_t len = sequence_length(bytes, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    }
  }
  return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t bad = 0;
  while (!text.empty()) {
    std::size_t len = sequence_length(text, bad);
    if (len == 0 || !is_white_space(decode(text, len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    std::size_t len = sequence_length(last, bad);
    if (len != last.size() || !is_white_space(decode(last, len))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace quilo
