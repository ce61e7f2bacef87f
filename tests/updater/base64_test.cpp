/*
 * Checks base64_decode against the standard test vectors, round-trips encoded output, and pins the
 * exact error text for each kind of malformed input. The error strings are compared word for word,
 * so a change to any decoder message shows up here. The alphabet used is the standard one with '+'
 * and '/', and padding with '=' is required.
 */
#include "sash/updater/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sash::updater::base64_decode;
using sash::updater::base64_encode;

// Flags a failed decode without stopping the test and returns an empty string, so the caller's
// comparison fails as well. On failure the message names both the input and the decoder's error.
std::string decoded(std::string_view text) {
  auto r = base64_decode(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::string(r->begin(), r->end()) : std::string();
}

TEST(Base64, DecodesTheStandardVectors) {
  // RFC 4648 section 10, plus the two alphabet letters beyond 0-9.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"Zg==", "f"},     {"Zm8=", "fo"},         {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/8=", "\xfb\xff"},
  };
  // The "+/8=" case decodes to 0xfb 0xff, which exercises the two non-alphanumeric symbols of the
  // alphabet.
  for (auto [text, bytes] : cases) EXPECT_EQ(decoded(text), bytes) << text;
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Tries lengths 0, 37, 74, 111, 148, 185 and 222, stopping before 259. Their remainders mod 3
  // are 0, 1, 2, 0, 1, 2, 0, so every padding form ('', '==', '=') is produced and decoded.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    auto text = base64_encode(reinterpret_cast<const std::uint8_t*>(all.data()), n);
    EXPECT_EQ(decoded(text), all.substr(0, n));
  }
}

TEST(Base64, RefusesNonCanonicalTextWithTheDecodersTexts) {
  // Lengths are counted without padding: "Zm9vY===" has 5 symbols and is refused for length, while
  // "Zm9v====" has 4 symbols and is refused for padding. In "Zh==", 'h' is value 33 (100001). Its
  // top two bits complete the byte 0x66, but its low four bits 0001 are left over and nonzero, so
  // the input is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v!", "Invalid symbol 33, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm-_", "Invalid symbol 45, offset 2."},          // the URL-safe alphabet is not ours
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},      // padding in the middle
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY===", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},                         // padding left out
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},    // stray low bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (auto [text, message] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

}  // namespace
