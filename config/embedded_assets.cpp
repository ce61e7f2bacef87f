/*
 * Serves web assets compiled into the program as Brotli streams, together with their CSP hashes.
 * Lookups find entries by binary search over tables sorted by path, which the constructor asserts
 * in debug builds. Each get decompresses the stored stream anew, while iterate exposes the
 * compressed bytes as they are.
 */
#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cassert>
#include <memory>

namespace quilo {
namespace {

// Needs `table` sorted ascending by path. For example, with paths "a.js" and "b.css", a search for
// "b" lands on "b.css", which does not match, so the result is nullptr.
template <typename Entry>
const Entry* find_by_path(std::span<const Entry> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

// `!(a.path < b.path)` matches any neighbouring pair that is equal or out of order, so the check
// fails on duplicates. An empty or one-entry table passes.
template <typename Entry>
bool sorted_unique(std::span<const Entry> table) {
  return std::adjacent_find(table.begin(), table.end(),
                            [](const Entry& a, const Entry& b) { return !(a.path < b.path); }) == table.end();
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                                       std::span<const std::string_view> global_csp,
                                       std::span<const PageCspHashes> page_csp)
    : assets_(assets), global_csp_(global_csp), page_csp_(page_csp) {
  assert(sorted_unique(assets_) && sorted_unique(page_csp_));
}

// A missing path and a corrupt stream both return nullopt, so callers cannot tell them apart.
std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  const EmbeddedAsset* asset = find_by_path(assets_, path);
  if (!asset) return std::nullopt;
  return brotli_decompress(asset->brotli);
}

void EmbeddedAssetTable::iterate(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  for (const EmbeddedAsset& asset : assets_) visit(asset.path, asset.brotli);
}

// The global hashes always come first. A path with no page entry gets only the global ones.
std::vector<std::string> EmbeddedAssetTable::csp_hashes(std::string_view path) const {
  std::vector<std::string> out(global_csp_.begin(), global_csp_.end());
  if (const PageCspHashes* page = find_by_path(page_csp_, path)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

EmbeddedAssetTable embedded_asset_table() { return EmbeddedAssetTable(compiled_assets()); }

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  // The deleter frees the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  for (;;) {
    std::size_t written = out.size();
    // Each round at least doubles the buffer, starting at 256 bytes, so the sizes go 256, 512,
    // 1024, and so on. Because the line below trims `out` to the bytes actually produced,
    // `written` is always the count decoded so far.
    out.resize(std::max<std::size_t>(256, out.size() * 2));
    std::uint8_t* next_out = out.data() + written;
    std::size_t avail_out = out.size() - written;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input was supplied at the start, so a request for more input means the stream is
      // truncated.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends too early
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace quilo
