// Minisign public keys and signatures (Ed25519), each carried as the base64
// text of the whole file, and the check of an archive against them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sash/base/result.h"

namespace sash::updater {

// Line 2 of a public-key file: algorithm "Ed", key id, Ed25519 public key.
struct PublicKeyFile {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};

  // Base64 of the whole file, as the `pubkey` setting holds it.
  static Result<PublicKeyFile> decode(std::string_view base64_text);
  // The file's own text (after the outer base64).
  static Result<PublicKeyFile> parse(std::string_view file_text);
};

struct SignatureFile {
  bool prehashed = false;  // "ED": signed over the BLAKE2b-512 digest; "Ed": over the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};

  // Base64 of the whole file, as a manifest's `signature` holds it.
  static Result<SignatureFile> decode(std::string_view base64_text);
  static Result<SignatureFile> parse(std::string_view file_text);
};

// Key id first, then the signature over `data`, then the global signature
// over signature + trusted comment. Nothing about versions is checked here.
Result<void> verify(const PublicKeyFile& key, const SignatureFile& signature,
                    std::span<const std::uint8_t> data);

// The "version:" field of a tab-separated trusted comment, if any.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Refuses a signature whose signed version differs from `announced_version`
// (leading "v" ignored on both sides), or that has none when `require` is set.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                                  bool require);

}  // namespace sash::updater
