// The web assets compiled into the program, Brotli-compressed, as the window
// shell's asset provider sees them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sash/context.h"

namespace quilo {

// One asset: its path as requested ("/index.html") and its compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// The content-security-policy hashes of one HTML asset.
struct PageCspHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// A constant table over data that lives as long as the program; copying the
// table copies no asset bytes. Lookups are exact and case-sensitive.
class EmbeddedAssetTable final : public sash::AssetProvider {
 public:
  // `assets` and `page_csp` must be sorted by path, byte by byte, without
  // duplicates (the build tool writes them so).
  explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                              std::span<const std::string_view> global_csp = {},
                              std::span<const PageCspHashes> page_csp = {});

  // Decompresses the asset at exactly `path` into a new buffer on every call;
  // nothing for an unknown path or a stream that does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override;
  std::vector<std::string> csp_hashes(std::string_view path) const override;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const std::string_view> global_csp_;
  std::span<const PageCspHashes> page_csp_;
};

// The assets of web/, compressed when the program was built (generated source).
std::span<const EmbeddedAsset> compiled_assets();

// The table the program ships: the compiled assets and no CSP hashes.
EmbeddedAssetTable embedded_asset_table();

// A whole Brotli stream to its bytes; nothing when the stream is damaged,
// truncated or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace quilo
