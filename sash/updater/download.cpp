/*
 * Fetches an update archive into memory with progress callbacks, and separately checks it against
 * the minisign key and signature; Updater::download runs the two in that order.
 */
#include "sash/updater/download.h"

#include <algorithm>

#include "sash/updater/minisign.h"

namespace sash::updater {

Result<std::vector<std::uint8_t>> download_archive(const UpdateRecord& record, const Updater::OnChunk& on_chunk,
                                                   const Updater::OnFinish& on_finish) {
  HttpClient client(record.transport);
  std::vector<std::uint8_t> buffer;
  std::optional<std::uint64_t> total;
  bool wanted = false;
  auto head = client.get(
      record.download_url, {{"Accept", "application/octet-stream"}},
      [&](const ResponseHead& h) {
        // A non-2xx status declines the body, so the HTTP client stops the transfer and returns
        // the head, and the status error below is reported, for example "404 Not Found".
        wanted = h.status >= 200 && h.status <= 299;
        if (!wanted) return false;
        if (auto length = h.header("Content-Length")) {
          std::uint64_t n = 0;
          // At most 19 digits keeps the value within 64 bits, since every 19-digit number is below
          // 2^64; a length with any non-digit is ignored and progress then reports no total.
          bool numeric = !length->empty() && length->size() <= 19;
          for (char c : *length) {
            if (c < '0' || c > '9') numeric = false;
            else n = n * 10 + static_cast<std::uint64_t>(c - '0');
          }
          if (numeric) {
            total = n;
            // The length is the peer's claim: reserve no more than a sane amount up front.
            constexpr std::uint64_t kMaxReserve = 256u << 20;
            // 256u << 20 is 256 MiB; the buffer still grows past it if more data arrives.
            buffer.reserve(static_cast<std::size_t>(std::min(n, kMaxReserve)));
          }
        }
        return true;
      },
      [&](std::string_view chunk) {
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        if (on_chunk) on_chunk(chunk.size(), total);
      });
  if (!head) return head.take_error();
  if (!wanted)
    return fail("`Download request failed with status: " + std::to_string(head->status) + " " +
                std::string(reason_phrase(head->status)) + "`");
  // Runs only after the whole body arrived with a 2xx status; the archive has not been verified
  // yet at this point.
  if (on_finish) on_finish();
  return buffer;
}

Result<void> verify_archive(std::string_view pubkey, std::string_view signature, std::string_view announced_version,
                            bool require_signed_version, std::span<const std::uint8_t> archive) {
  auto key = PublicKeyFile::decode(pubkey);
  if (!key) return key.take_error();
  auto sig = SignatureFile::decode(signature);
  if (!sig) return sig.take_error();
  // The signed version is checked only after both signatures pass, so the trusted comment it reads
  // has been authenticated.
  if (auto v = verify(*key, *sig, archive); !v) return v;
  return check_signed_version(sig->trusted_comment, announced_version, require_signed_version);
}

}  // namespace sash::updater
