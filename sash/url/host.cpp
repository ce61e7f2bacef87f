/*
 * Turns the host part of a URL into its serialised form. parse_host picks one path: a bracketed
 * input goes to the IPv6 parser and serialiser, an opaque host is checked for forbidden bytes and
 * percent-encoded, and anything else is percent-decoded, made into well-formed UTF-8, sent through
 * domain_to_ascii, and then read as IPv4 when its last label looks numeric. The file also defines
 * percent_decode and repair_utf8 from charsets.h.
 */
#include "sash/url/host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sash/base/utf8.h"
#include "sash/url/charsets.h"
#include "sash/url/url.h"

namespace sash::url::detail {

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // The hex digits must both exist: "%41" decodes to "A", while "%4", "%zz" and a bare "%" are
    // copied byte for byte.
    if (c == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool repair_utf8(std::string_view input, std::string& out) {
  std::size_t i = 0;
  // Walks to the first offset where utf8_sequence_length gives 0; only the rest from there goes to
  // append_utf8_lossy, and the valid prefix is copied unchanged.
  for (std::size_t n; i < input.size() && (n = utf8_sequence_length(input, i)) != 0;) i += n;
  if (i == input.size()) return false;
  std::string fixed(input.substr(0, i));
  append_utf8_lossy(input.substr(i), fixed);
  out = std::move(fixed);
  return true;
}

namespace {

// The IPv4 number parser: a decimal, "0" octal or "0x" hexadecimal part.
// Values are capped just above 2^32, which is all the callers need to know.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with nothing after it gives 0, and a lone "0" stays decimal. "08" is read as octal, so
  // its '8' makes it fail.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && unsigned(c - '0') < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // The cap keeps a long part from overflowing uint64 while staying above the largest bound
    // parse_ipv4 checks, which is 256^4 when there is a single part.
    if (value > (std::uint64_t{1} << 32)) value = (std::uint64_t{1} << 32) + 1;
  }
  return value;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and an empty input gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The ends-in-a-number checker.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);  // a trailing empty part does not count
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // A last label of plain digits counts even when it is not a valid number, so "foo.09" is sent to
  // parse_ipv4 and fails there instead of being taken as a domain.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // "If the last item in parts is the empty string ... remove it" (when there is more than one).
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return fail(kInvalidIpv4);
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  // "If the last item in numbers is greater than or equal to 256^(5 − numbers's size), failure."
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return fail(kInvalidIpv4);
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

// The opaque-host parser.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (kForbiddenHost[static_cast<unsigned char>(c)]) return fail(kInvalidHostCharacter);
  }
  std::string out;
  // In kC0ControlSet every byte above 0x7E is encoded, so non-ASCII UTF-8 leaves as %XX, while '%'
  // itself is kept.
  append_encoded(out, input, kC0ControlSet);
  return out;
}

}  // namespace

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon must be part of "::", which marks compression before the first piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (at(p) == ':') {
      if (compress) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail(kInvalidIpv6);
      // The digits just read as hex are read again as the first decimal IPv4 number. This needs
      // two free pieces, so piece must not be past 6.
      p -= length;
      if (piece > 6) return fail(kInvalidIpv6);
      unsigned numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(kInvalidIpv6);
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned>(at(p)))) return fail(kInvalidIpv6);
        while (at(p) != -1 && is_digit(static_cast<unsigned>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number may not have a leading zero: "01" fails but "0" is allowed.
            return fail(kInvalidIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        // Each pair of IPv4 numbers makes one 16-bit piece.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon that ends the input, as in "1:", is rejected.
      if (at(p) == -1) return fail(kInvalidIpv6);
    } else if (at(p) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after the "::" to the end of the address: "::1" has 1 in slot 1, and it is
    // swapped into slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }

  // Serialiser: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A run in the middle needs only one ':' because the piece before it already wrote one. A
      // run reaching slot 7 ends the loop, so [1,0,…,0] is written "1::".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[4];
    int len = 0;
    unsigned v = address[i];
    // The digits come out least significant first and are reversed on output, so no leading zeros
    // appear and a zero piece is written "0".
    do {
      buf[len++] = kHex[v & 0xF];
      v >>= 4;
    } while (v);
    while (len) out.push_back(buf[--len]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The brackets must enclose the address, so "[" on its own fails.
    if (input.size() < 2 || input.back() != ']') return fail(kInvalidIpv6);
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return v6;
    return "[" + *v6 + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  // "Let domain be the result of running UTF-8 decode without BOM on the
  // percent-decoding of input."
  std::string domain = percent_decode(input);
  std::string repaired;
  if (repair_utf8(domain, repaired)) domain = std::move(repaired);
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return ascii;
  // Checked after domain_to_ascii has lowercased the host, so "0X7F.1" also reaches parse_ipv4.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace sash::url::detail
