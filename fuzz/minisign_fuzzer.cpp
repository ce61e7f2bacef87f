// Base64 and the minisign file parsers on arbitrary bytes: no crash, and a
// text the decoder accepts is exactly the canonical encoding of its bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sash/updater/base64.h"
#include "sash/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sash::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = base64_decode(text);
  if (bytes.ok() && base64_encode(bytes->data(), bytes->size()) != text) std::abort();

  auto key = PublicKeyFile::decode(text);
  auto sig = SignatureFile::decode(text);
  auto raw_key = PublicKeyFile::parse(text);
  auto raw_sig = SignatureFile::parse(text);
  if (raw_key.ok() && raw_sig.ok()) (void)verify(*raw_key, *raw_sig, {data, size});
  if (raw_sig.ok()) (void)check_signed_version(raw_sig->trusted_comment, "0.2.4", true);
  (void)key;
  (void)sig;
  return 0;
}
