/*
 * Decodes base64 in the strict canonical form and encodes with padding, both over the one standard
 * alphabet. Decoding checks the whole text before it writes a byte, so an error never comes with
 * partial output.
 */
#include "sash/updater/base64.h"

#include <array>
#include <string>

namespace sash::updater {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Every byte maps to its 6-bit value or to kInvalid; "=" is not in the alphabet, so it only passes
// where the padding check allows it.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_table();

Error invalid_symbol(std::uint8_t byte, std::size_t offset, bool last) {
  return fail(std::string(last ? "Invalid last symbol " : "Invalid symbol ") + std::to_string(byte) +
              ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Symbols run up to the first "="; everything after it must be padding.
  std::size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (std::size_t i = 0; i < symbols; ++i) {
    auto b = static_cast<std::uint8_t>(text[i]);
    if (kDecode[b] == kInvalid) return invalid_symbol(b, i, false);
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    // A symbol after padding: the padding was not at the end.
    if (text[i] != '=') return invalid_symbol('=', symbols, false);
  }
  // Four symbols carry three bytes; a single left-over symbol holds only 6 bits, too few for a
  // byte, so lengths such as 5 or 9 fail.
  const std::size_t rest = symbols % 4;
  if (rest == 1) return fail("Invalid input length: " + std::to_string(symbols));
  const std::size_t padding = text.size() - symbols;
  // Two left-over symbols need "==", three need "=", none need nothing: "TWE=" has 3 symbols and 1
  // pad.
  if (padding != (4 - rest) % 4) return fail("Invalid padding");
  if (rest != 0) {
    // The bits of the last symbol beyond the final byte must be zero, or two
    // different texts would decode to the same bytes.
    auto last = static_cast<std::uint8_t>(text[symbols - 1]);
    // With 2 left-over symbols, 12 bits give one byte and 4 spare bits; with 3, 18 bits give two
    // bytes and 2 spare bits.
    const std::uint8_t unused_mask = rest == 2 ? 0x0F : 0x03;
    if (kDecode[last] & unused_mask) return invalid_symbol(last, symbols - 1, true);
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kDecode[static_cast<std::uint8_t>(text[i])];
    bits += 6;
    // The accumulator never holds more than 12 bits: a byte is taken as soon as 8 are in, and the
    // bits already emitted are masked off.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  // Each group of up to three bytes gives four symbols, with "=" for each missing byte: "Ma" gives
  // "TWE=".
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < size) n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace sash::updater
