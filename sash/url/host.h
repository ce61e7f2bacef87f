// The URL Standard's host parser, for the URL parser.
#pragma once

#include <string>
#include <string_view>

#include "sash/base/result.h"

namespace sash::url::detail {

// Error texts shared by the parser and the host parser.
inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kInvalidHostCharacter = "invalid host character";
inline constexpr const char* kInvalidIdn = "invalid international domain name";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";

// Parses `input` (not empty unless `is_opaque`) to the host's serialisation:
// a lower-case ASCII domain, a dotted IPv4 address, "[" IPv6 "]" or an
// opaque host (percent-encoded) when `is_opaque`.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// The IPv6 parser and serialiser (`input` without the brackets); the result
// has no brackets either.
Result<std::string> parse_ipv6(std::string_view input);

}  // namespace sash::url::detail
