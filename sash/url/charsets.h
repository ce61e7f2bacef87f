// Character classes and percent-encode sets of the URL Standard, as constant
// 256-entry tables indexed by byte. Bytes 0x80 and above stand for the UTF-8
// of non-ASCII code points, which every percent-encode set contains.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sash::url::detail {

using ByteTable = std::array<bool, 256>;

constexpr ByteTable make_table(bool (*in_set)(unsigned)) {
  ByteTable t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = in_set(b);
  return t;
}

constexpr bool in_c0_control_set(unsigned b) { return b < 0x20 || b > 0x7E; }
constexpr bool in_fragment_set(unsigned b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
constexpr bool in_query_set(unsigned b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
constexpr bool in_special_query_set(unsigned b) { return in_query_set(b) || b == '\''; }
constexpr bool in_path_set(unsigned b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
constexpr bool in_userinfo_set(unsigned b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
         b == '|';
}

inline constexpr ByteTable kC0ControlSet = make_table(in_c0_control_set);
inline constexpr ByteTable kFragmentSet = make_table(in_fragment_set);
inline constexpr ByteTable kQuerySet = make_table(in_query_set);
inline constexpr ByteTable kSpecialQuerySet = make_table(in_special_query_set);
inline constexpr ByteTable kPathSet = make_table(in_path_set);
inline constexpr ByteTable kUserinfoSet = make_table(in_userinfo_set);

// Forbidden host code points; the domain set adds C0 controls, "%" and DEL.
constexpr bool is_forbidden_host(unsigned b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
constexpr bool is_forbidden_domain(unsigned b) {
  return is_forbidden_host(b) || b <= 0x1F || b == '%' || b == 0x7F;
}
inline constexpr ByteTable kForbiddenHost = make_table(is_forbidden_host);
inline constexpr ByteTable kForbiddenDomain = make_table(is_forbidden_domain);

constexpr bool is_alpha(unsigned b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }
constexpr bool is_digit(unsigned b) { return b >= '0' && b <= '9'; }
constexpr bool is_hex(unsigned b) { return is_digit(b) || ((b | 0x20) >= 'a' && (b | 0x20) <= 'f'); }
constexpr bool is_scheme_char(unsigned b) { return is_alpha(b) || is_digit(b) || b == '+' || b == '-' || b == '.'; }
inline constexpr ByteTable kSchemeChar = make_table(is_scheme_char);

constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr int hex_value(unsigned b) { return is_digit(b) ? int(b - '0') : int((b | 0x20) - 'a' + 10); }

// Appends `byte`, percent-encoded ("%" and two upper-case hex digits) when it
// is in `set`.
inline void append_encoded(std::string& out, unsigned char byte, const ByteTable& set) {
  if (!set[byte]) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

inline void append_encoded(std::string& out, std::string_view bytes, const ByteTable& set) {
  for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

// The standard's percent-decode: "%" and two hex digits become that byte;
// anything else is kept as it is.
std::string percent_decode(std::string_view input);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, as UTF-8 decoding does.
// Returns false (and leaves `out` alone) when `input` is already well formed.
bool repair_utf8(std::string_view input, std::string& out);

}  // namespace sash::url::detail
