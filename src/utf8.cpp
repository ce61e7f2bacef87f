/*
 * Trims Unicode White_Space from both ends of valid UTF-8 text. It steps one code point at a time,
 * takes each sequence's length from sash, decodes it, and tests it against the White_Space list.
 */
#include "src/utf8.h"

#include <cstdint>

#include "sash/base/utf8.h"

namespace quilo {
namespace {

char32_t decode(std::string_view s, std::size_t len) {
  const auto b = static_cast<std::uint8_t>(s[0]);
  if (len == 1) return b;
  // Masks off the length-marking bits of the lead byte. For example, é is C3 A9: C3 & 0x1F gives
  // 0x03, and (0x03 << 6) | 0x29 gives U+00E9.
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
  sash::append_utf8_lossy(bytes, out);
  return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = sash::utf8_sequence_length(text, 0);
    // A length of 0 marks a byte that does not start a sequence, so trimming stops there.
    if (len == 0 || !is_white_space(decode(text, len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    std::size_t len = sash::utf8_sequence_length(last, 0);
    // If the tail is not exactly one complete sequence, trimming stops and the tail is kept.
    if (len != last.size() || !is_white_space(decode(last, len))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace quilo
