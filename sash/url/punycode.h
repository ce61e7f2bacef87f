// Punycode (RFC 3492): encoding for labels of any length, and decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sash::url::detail {

// The Punycode form of `code_points`, without the "xn--" prefix: the basic
// code points as given (case kept), "-" if there were any, then the deltas.
// Nothing when a delta would exceed 2^31 - 1, the limit that decoders hold to.
// Time O(n log n), so a label of any length is cheap.
std::optional<std::string> punycode_encode(std::u32string_view code_points);

// The code points of a Punycode form (without "xn--"); nothing when it is not
// valid Punycode or a delta exceeds 2^31 - 1. Each code point is inserted
// into place, so this is meant for labels of ordinary length.
std::optional<std::u32string> punycode_decode(std::string_view punycode);

}  // namespace sash::url::detail
