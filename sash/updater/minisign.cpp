/*
 * Reads minisign key and signature files, each given as base64 of the whole file text, and checks
 * data against them with libsodium's Ed25519. decode peels the outer base64 and requires UTF-8,
 * parse splits the lines and pulls fixed-size fields out of the base64 lines; verify then checks
 * key ids, the data signature and the global signature, and check_signed_version compares the
 * version named in the trusted comment.
 */
#include "sash/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "sash/base/fatal.h"
#include "sash/base/semver.h"
#include "sash/base/utf8.h"
#include "sash/updater/base64.h"

namespace sash::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Error invalid_encoding() { return fail("Invalid encoding in minisign data"); }
Error unsupported_algorithm() { return fail("This signature algorithm is not supported by this implementation"); }
Error verification_failed() { return fail("The signature verification failed"); }

// libsodium is set up once per process, on the first verify; a failure ends the process.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) sash::fatal("libsodium could not be initialised");
  });
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
  // A trailing line end yields no empty last line, and empty text yields no lines: "a\r\nb\n"
  // gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A base64 line of a minisign file that must decode to exactly `size` bytes.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(trim(line));
  // Any base64 error or a wrong size is reported as the same encoding error, without the base64
  // detail.
  if (!bytes || bytes->size() != size) return invalid_encoding();
  return std::move(bytes).value();
}

Result<std::string> decode_outer(std::string_view base64_text, const char* not_utf8_text) {
  auto bytes = base64_decode(base64_text);
  if (!bytes) return bytes.take_error();
  std::string text(bytes->begin(), bytes->end());
  // The caller's text, which says what to supply, is the error when the bytes are not valid UTF-8.
  if (!is_utf8(text)) return fail(not_utf8_text);
  return text;
}

std::string_view drop_leading_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

}  // namespace

Result<PublicKeyFile> PublicKeyFile::parse(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // Only the second line is read; the first is not examined.
  if (lines.size() < 2) return invalid_encoding();
  // 42 bytes: 2 of algorithm, 8 of key id, 32 of public key.
  auto bytes = decode_line(lines[1], 42);
  if (!bytes) return bytes.take_error();
  if (std::memcmp(bytes->data(), "Ed", 2) != 0) return unsupported_algorithm();
  PublicKeyFile key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKeyFile> PublicKeyFile::decode(std::string_view base64_text) {
  auto text = decode_outer(base64_text,
                           "The public key text could not be decoded as UTF-8: give the contents of the `.pub` "
                           "file made by `minisign -G`, as a string");
  if (!text) return text.take_error();
  return parse(*text);
}

Result<SignatureFile> SignatureFile::parse(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // The first line is skipped; the second holds the signature, the third the trusted comment, the
  // fourth the global signature, and any further lines are ignored.
  if (lines.size() < 4) return invalid_encoding();
  // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature.
  auto bytes = decode_line(lines[1], 74);
  if (!bytes) return bytes.take_error();
  SignatureFile sig;
  if (std::memcmp(bytes->data(), "ED", 2) == 0) sig.prehashed = true;
  else if (std::memcmp(bytes->data(), "Ed", 2) == 0) sig.prehashed = false;
  else return unsupported_algorithm();
  std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
  if (!lines[2].starts_with(kTrustedPrefix)) return invalid_encoding();
  // The comment is kept verbatim after the prefix, without trimming, since the global signature
  // covers these exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_line(lines[3], 64);
  if (!global) return global.take_error();
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<SignatureFile> SignatureFile::decode(std::string_view base64_text) {
  auto text = decode_outer(base64_text,
                           "The signature text could not be decoded as UTF-8: give the contents of the `.sig` "
                           "file made by `minisign -S` for the archive, as a string");
  if (!text) return text.take_error();
  return parse(*text);
}

Result<void> verify(const PublicKeyFile& key, const SignatureFile& sig, std::span<const std::uint8_t> data) {
  // A key id mismatch fails before any cryptography, with its own message.
  if (key.key_id != sig.key_id) return fail("The signature was created with a different key than the one provided");
  init_sodium();
  int rc;
  if (sig.prehashed) {
    // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed BLAKE2b-512 digest of the data.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.public_key.data());
  }
  if (rc != 0) return verification_failed();
  // The trusted comment is covered only by the global signature.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.public_key.data()) != 0)
    return verification_failed();
  return success();
}

// Fields are split on tabs and the first one starting with "version:" wins:
// "timestamp:1\tversion:2.0.1" gives "2.0.1"; the value is not trimmed.
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced, bool require) {
  auto signed_text = signed_version(trusted_comment);
  if (!signed_text) {
    // Without a version field the check passes unless require is set.
    if (require)
      return fail("The signature does not name the version it was made for, but the updater requires a signed "
                  "version");
    return success();
  }
  std::string_view a = drop_leading_v(*signed_text), b = drop_leading_v(announced);
  auto va = SemVer::parse(a), vb = SemVer::parse(b);
  // Versions compare semantically when both sides parse, so "v1.2.0" and "1.2.0" match; otherwise
  // the texts after dropping "v" must be equal.
  bool same = va && vb ? *va == *vb : a == b;
  if (!same)
    return fail("The update was signed for version " + std::string(*signed_text) +
                " but the update endpoint announced version " + std::string(announced) +
                ". The endpoint response may have been tampered with to force installing a different release.");
  return success();
}

}  // namespace sash::updater
