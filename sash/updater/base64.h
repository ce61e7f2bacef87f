// Base64 (RFC 4648 standard alphabet) decoding that accepts only the
// canonical form: padded to a multiple of four, no stray bits, no blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sash/base/result.h"

namespace sash::updater {

// Decodes `text`. Errors: "Invalid symbol B, offset I.", "Invalid input length: N",
// "Invalid last symbol B, offset I.", "Invalid padding" (B a byte value in decimal).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Encodes with padding; used by tests and tools that make settings.
std::string base64_encode(const std::uint8_t* data, std::size_t size);

}  // namespace sash::updater
