/*
 * Tests minisign public key and signature parsing and archive verification, using keys and
 * signatures made by the real minisign tool. Signatures travel as base64 of the whole .minisig
 * text. The helpers decode that text, replace or bit-flip a single line, and encode it again to
 * build tampered inputs. The cases cover both signing modes, the version check on the trusted
 * comment, and the exact error text for every malformed input.
 */
#include "sash/updater/minisign.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "sash/updater/base64.h"
#include "sash/updater/download.h"
#include "test_support.h"

namespace {

using namespace sash::updater;
using updater_test::base64;
using updater_test::MinisignKey;

const std::string kArchive = [] {
  std::string s;
  // Keeps the low byte of i * 7919 for 100000 bytes, so the offset 54321 used below lies inside
  // the archive.
  for (int i = 0; i < 100000; ++i) s += static_cast<char>((i * 7919) & 0xFF);
  return s;
}();

// Returns a view over the string's own bytes without copying, valid only while that string lives
// and stays unchanged.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Flags a failed decode without stopping the test and returns an empty string.
std::string unbase64(std::string_view text) {
  auto r = base64_decode(text);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::string(r->begin(), r->end()) : std::string();
}

// The keys are made once: minisign -G is the slowest step here.
const MinisignKey& key() {
  // Each function has its own static key, so key() and other_key() are two distinct key pairs for
  // the different-key case.
  static MinisignKey k;
  return k;
}
const MinisignKey& other_key() {
  static MinisignKey k;
  return k;
}

std::string verify_text(std::string_view pubkey, std::string_view signature, const std::string& archive,
                        std::string_view announced = "0.2.4", bool require = false) {
  // Maps success to "ok" and failure to the error text, so each case compares a single string.
  auto r = verify_archive(pubkey, signature, announced, require, bytes(archive));
  return r.ok() ? "ok" : r.error().message;
}

// Replaces line `index` (0-based) of the signature file inside its base64.
std::string with_line(const std::string& signature_b64, std::size_t index, const std::string& line) {
  std::string text = unbase64(signature_b64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return base64(out);
}

std::string line_of(const std::string& signature_b64, std::size_t index) {
  std::string text = unbase64(signature_b64);
  std::size_t start = 0;
  // Skips past index newlines, then cuts up to the next one. Index 1, for example, returns the
  // base64 signature line.
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Flips one bit of the decoded bytes of a base64 line.
std::string flip_byte(const std::string& line_b64, std::size_t offset) {
  std::string raw = unbase64(line_b64);
  // Flips the lowest bit of the byte at offset; at() throws if the decoded line is shorter than
  // that.
  raw.at(offset) = static_cast<char>(raw.at(offset) ^ 0x01);
  return base64(raw);
}

TEST(MinisignVerify, AcceptsSignaturesOfTheRealTool) {
  struct Case {
    const char* name;
    bool legacy;
    const char* comment;
    const char* announced;
  } cases[] = {
      {"prehashed, no version field", false, "timestamp:1765800000\tfile:quilo.tar.gz\thashed", "0.2.4"},
      {"legacy, no version field", true, "timestamp:1765800000\tfile:quilo.tar.gz", "0.2.4"},
      {"prehashed, matching version", false, "timestamp:1765800000\tversion:0.2.4", "0.2.4"},
      {"legacy, matching version", true, "version:0.2.4\tfile:quilo.tar.gz", "0.2.4"},
      {"leading v on both sides", false, "version:v0.2.4", "v0.2.4"},
      {"leading v on the signed side", false, "version:vv0.2.4", "0.2.4"},
      {"pre-release", false, "version:1.0.0-rc.1", "1.0.0-rc.1"},
  };
  for (const auto& c : cases) {
    // The comment becomes the signed trusted comment. The "hashed" word in one case is only
    // comment text, and the algorithm comes from the legacy flag alone. The "vv0.2.4" case is
    // expected to match an announced "0.2.4".
    const std::string sig = key().sign(kArchive, c.comment, c.legacy);
    EXPECT_EQ(verify_text(key().pubkey(), sig, kArchive, c.announced), "ok") << c.name;
  }
}

TEST(MinisignVerify, ParsesTheAlgorithmAndTrustedComment) {
  // decode takes the base64 form of the file; parse, used further below, takes the plain text.
  const auto prehashed = SignatureFile::decode(key().sign(kArchive, "timestamp:1\tversion:0.2.4"));
  ASSERT_TRUE(prehashed.ok()) << prehashed.error().message;
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_EQ(prehashed->trusted_comment, "timestamp:1\tversion:0.2.4");
  const auto legacy = SignatureFile::decode(key().sign(kArchive, "plain", true));
  ASSERT_TRUE(legacy.ok());
  EXPECT_FALSE(legacy->prehashed);
  auto pub = PublicKeyFile::decode(key().pubkey());
  ASSERT_TRUE(pub.ok());
  // The key id in the public key must equal the one carried by each signature, so a signature from
  // another key can be told apart.
  EXPECT_EQ(pub->key_id, prehashed->key_id);
}

// In the standard minisign layout, a decoded signature line has a 2-byte algorithm, an 8-byte key
// id and a 64-byte signature. Offset 40 therefore lands in the signature, and offset 7 lands in
// the 64-byte global signature.
TEST(MinisignVerify, RefusesWhatIsNotGenuine) {
  const std::string sig = key().sign(kArchive, "timestamp:1765800000\tversion:0.2.4");
  const std::string legacy = key().sign(kArchive, "timestamp:1765800000\tversion:0.2.4", true);
  std::string flipped_archive = kArchive;
  flipped_archive[54321] = static_cast<char>(flipped_archive[54321] ^ 0x80);
  const std::string tamper =
      "The update was signed for version 0.2.4 but the update endpoint announced version 0.2.5. The endpoint "
      "response may have been tampered with to force installing a different release.";

  // Editing the trusted comment to 0.2.5 and announcing 0.2.5 still fails on the global signature
  // before any version comparison. Only the unedited signature with a different announcement
  // reaches the tamper text.
  struct Case {
    const char* name;
    std::string pubkey, signature, archive, announced;
    std::string expected;
  } cases[] = {
      {"another key's signature", key().pubkey(), other_key().sign(kArchive, "version:0.2.4"), kArchive, "0.2.4",
       "The signature was created with a different key than the one provided"},
      {"a flipped archive byte (prehashed)", key().pubkey(), sig, flipped_archive, "0.2.4",
       "The signature verification failed"},
      {"a flipped archive byte (legacy)", key().pubkey(), legacy, flipped_archive, "0.2.4",
       "The signature verification failed"},
      {"a flipped signature byte", key().pubkey(), with_line(sig, 1, flip_byte(line_of(sig, 1), 40)), kArchive,
       "0.2.4", "The signature verification failed"},
      {"a flipped global-signature byte", key().pubkey(), with_line(sig, 3, flip_byte(line_of(sig, 3), 7)), kArchive,
       "0.2.4", "The signature verification failed"},
      {"an edited trusted comment", key().pubkey(),
       with_line(sig, 2, "trusted comment: timestamp:1765800000\tversion:0.2.5"), kArchive, "0.2.5",
       "The signature verification failed"},
      {"another announced version", key().pubkey(), sig, kArchive, "0.2.5", tamper},
      {"a truncated signature text", key().pubkey(), sig.substr(0, sig.size() - 1), kArchive, "0.2.4",
       "Invalid padding"},
      {"a signature text cut to 4n+1", key().pubkey(), sig.substr(0, 9), kArchive, "0.2.4",
       "Invalid input length: 9"},
      {"a signature text that is not base64", key().pubkey(), "untrusted comment: x\n" + sig, kArchive, "0.2.4",
       "Invalid symbol 32, offset 9."},
      {"a public key that is not base64", "RWQ*", sig, kArchive, "0.2.4", "Invalid symbol 42, offset 3."},
  };
  // Base64 errors from the signature or the key pass through unchanged. For example, "untrusted
  // comment: x" puts a space (symbol 32) at offset 9, right after the nine letters of "untrusted".
  for (const auto& c : cases)
    EXPECT_EQ(verify_text(c.pubkey, c.signature, c.archive, c.announced), c.expected) << c.name;
}

TEST(MinisignVerify, RequiredSignedVersion) {
  const std::string without = key().sign(kArchive, "timestamp:1765800000\tfile:quilo.tar.gz");
  const std::string with = key().sign(kArchive, "timestamp:1765800000\tversion:0.2.4");
  EXPECT_EQ(verify_text(key().pubkey(), without, kArchive, "0.2.4", /*require=*/false), "ok");
  EXPECT_NE(verify_text(key().pubkey(), without, kArchive, "0.2.4", /*require=*/true), "ok");
  EXPECT_EQ(verify_text(key().pubkey(), with, kArchive, "0.2.4", /*require=*/true), "ok");
}

TEST(MinisignFiles, RefusesMalformedFiles) {
  // A short signature over "data" with trusted comment "c" serves as the source for every
  // malformed variant below.
  const std::string sig_text = unbase64(key().sign("data", "c"));
  const std::string key_text = unbase64(key().pubkey());
  auto line = [](const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  const std::string sig_bytes = unbase64(line(sig_text, 1));
  const std::string key_bytes = unbase64(line(key_text, 1));
  const std::string comment = "untrusted comment: x\n";
  // rest holds the trusted-comment and global-signature lines, so each case can swap out only the
  // signature line.
  const std::string rest = line(sig_text, 2) + "\n" + line(sig_text, 3) + "\n";

  // In order: a file with only a comment line, signatures of 73 and 75 bytes (the valid length is
  // 74), a line that is not base64, algorithm bytes "Xd", a trusted comment without its "trusted
  // comment: " prefix, a missing global signature, and a 63-byte global signature. A bad base64
  // line gives the general encoding error here, not the decoder's own text.
  const std::pair<std::string, std::string> signatures[] = {
      {"only a comment\n", "Invalid encoding in minisign data"},
      {comment + base64(sig_bytes.substr(0, 73)) + "\n" + rest, "Invalid encoding in minisign data"},
      {comment + base64(sig_bytes + "x") + "\n" + rest, "Invalid encoding in minisign data"},
      {comment + "not base64!\n" + rest, "Invalid encoding in minisign data"},
      {comment + base64("Xd" + sig_bytes.substr(2)) + "\n" + rest,
       "This signature algorithm is not supported by this implementation"},
      {comment + line(sig_text, 1) + "\ncomment: c\n" + line(sig_text, 3) + "\n", "Invalid encoding in minisign data"},
      {comment + line(sig_text, 1) + "\n" + line(sig_text, 2) + "\n", "Invalid encoding in minisign data"},
      {comment + line(sig_text, 1) + "\n" + line(sig_text, 2) + "\n" + base64(std::string(63, 'a')) + "\n",
       "Invalid encoding in minisign data"},
  };
  for (const auto& [text, message] : signatures) {
    auto r = SignatureFile::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  // Carriage returns of a file written on another system are line ends too.
  std::string crlf;
  // Replaces each '\n' with "\r\n" to show that parse accepts both line ends.
  for (char c : sig_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(SignatureFile::parse(crlf).ok());

  // In order: text with no key line, a 41-byte key (the standard length is 42), and a key whose
  // algorithm bytes are "ED", which public keys do not use.
  const std::pair<std::string, std::string> keys[] = {
      {"untrusted comment only", "Invalid encoding in minisign data"},
      {comment + base64(key_bytes.substr(0, 41)) + "\n", "Invalid encoding in minisign data"},
      {comment + base64("ED" + key_bytes.substr(2)) + "\n",
       "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& [text, message] : keys) {
    auto r = PublicKeyFile::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(MinisignFiles, TextThatIsNotUtf8AfterBase64) {
  // Both byte pairs are invalid UTF-8 after decoding. The signature error is expected to mention
  // the signature and the `.sig` file, and the key error to mention UTF-8.
  auto sig = SignatureFile::decode(base64("untrusted comment: \xff\xfe\n"));
  ASSERT_FALSE(sig.ok());
  EXPECT_NE(sig.error().message.find("signature"), std::string::npos);
  EXPECT_NE(sig.error().message.find("`.sig`"), std::string::npos);
  auto pub = PublicKeyFile::decode(base64("\xc0\xaf"));
  ASSERT_FALSE(pub.ok());
  EXPECT_NE(pub.error().message.find("UTF-8"), std::string::npos);
}

TEST(SignedVersion, FirstVersionFieldOfTheTrustedComment) {
  // Fields are split at tabs and must begin exactly with "version:". The first such field wins,
  // and an empty value gives "" instead of nullopt.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"timestamp:1\tfile:a", std::nullopt},
      {"version:0.2.4", "0.2.4"},
      {"timestamp:1\tversion:1.0.0\tversion:2.0.0", "1.0.0"},
      {"timestamp:1 version:1.0.0", std::nullopt},  // fields are split at tabs only
      {"xversion:1.0.0", std::nullopt},
      {"version:", ""},
  };
  for (auto [comment, expected] : cases) EXPECT_EQ(signed_version(comment), expected) << comment;
}

// When both sides parse as versions they are compared as versions, and a leading v on the signed
// side is ignored. The pre-release tag and the build suffix both take part, so 0.2.4-rc.1 and
// 0.2.4+b1 do not match. "0.2.04" does not parse and is compared as text.
TEST(SignedVersion, ComparesAsVersionsWhenBothParseElseAsText) {
  const struct {
    const char* comment;
    const char* announced;
    bool accepted;
  } cases[] = {
      {"version:0.2.4", "0.2.4", true},
      {"version:v0.2.4", "0.2.4", true},
      {"version:0.2.4", "0.2.5", false},
      {"version:0.2.4-rc.1", "0.2.4", false},
      {"version:0.2.4+b1", "0.2.4+b2", false},
      {"version:nightly", "nightly", true},   // neither parses: the texts are equal
      {"version:nightly", "0.2.4", false},
      {"version:0.2.04", "0.2.4", false},     // not a version: compared as text
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_signed_version(c.comment, c.announced, false).ok(), c.accepted) << c.comment << " / " << c.announced;
}

}  // namespace
