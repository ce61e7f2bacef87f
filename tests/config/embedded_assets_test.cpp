/*
 * Tests the embedded asset table in two settings: the table the product ships, reached through
 * embedded_asset_table, and a fixture table built here over streams made with the Brotli encoder.
 * get looks a path up exactly, decodes its stream and hands back a buffer the caller owns, or
 * nothing when the path is absent or the stream does not decode. iterate hands out the stored
 * compressed bytes in path order, and csp_hashes gives the global hashes followed by the page's
 * own.
 */
#include "config/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes compress(std::string_view text) {
  // The buffer is the encoder's worst-case size plus 16 bytes of slack; size goes in as that
  // capacity and comes back as the bytes written, which the resize then keeps.
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// The Japanese characters and the ellipsis take three bytes each in UTF-8, which brings the page
// to the 106 bytes checked below.
constexpr std::string_view kPage =
    "<!doctype html>\n"
    "<meta charset=\"utf-8\" />\n"
    "<title>Quilo</title>\n"
    "<p>Quilo を読み込んでいます…</p>\n";

TEST(ShippedAssets, IndexPageDecompressesToTheExactPage) {
  auto table = quilo::embedded_asset_table();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 106u);
  EXPECT_EQ(*page, bytes(kPage));
}

TEST(ShippedAssets, LookupIsExactAndCaseSensitive) {
  auto table = quilo::embedded_asset_table();
  // None of these is normalised to "/index.html": no slash is added, doubled slashes are not
  // merged, case is not folded, and a query, fragment or trailing slash is not stripped.
  for (std::string_view miss : {"index.html", "/", "", "/INDEX.HTML", "/Index.html", "/index.html/", "/index.htm",
                                "//index.html", "/index.html?x", "/index.html#top"}) {
    EXPECT_FALSE(table.get(miss)) << miss;
  }
}

TEST(ShippedAssets, OneCompressedEntryAndNoCspHashes) {
  auto table = quilo::embedded_asset_table();
  std::vector<std::pair<std::string, Bytes>> seen;
  table.iterate([&](std::string_view path, std::span<const std::uint8_t> data) {
    seen.emplace_back(std::string(path), Bytes(data.begin(), data.end()));
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "/index.html");
  // The entry holds the compressed stream, not the page itself.
  EXPECT_NE(seen[0].second, bytes(kPage));
  EXPECT_EQ(quilo::brotli_decompress(seen[0].second), bytes(kPage));
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
  EXPECT_TRUE(table.csp_hashes("/other.html").empty());
}

TEST(ShippedAssets, EveryGetReturnsAFreshBuffer) {
  auto table = quilo::embedded_asset_table();
  auto first = table.get("/index.html");
  ASSERT_TRUE(first);
  (*first)[0] = 'X';  // the caller owns its copy
  // An optional compares equal to a plain buffer only when it holds an equal value, so this also
  // fails if the second get returns nothing.
  EXPECT_EQ(table.get("/index.html"), bytes(kPage));
}

// A table of our own, to show lookups over several entries and damaged streams.
class AssetTableTest : public ::testing::Test {
 protected:
  Bytes script = compress("console.log(1);\n");
  Bytes page = compress(kPage);
  Bytes nested = compress(std::string(5000, 'q'));  // larger than the first output buffer
  Bytes empty = compress("");
  // Damaged inputs: truncated drops the last 3 bytes of a complete stream, trailing appends one
  // zero byte after its end, and garbage was never compressed.
  Bytes truncated = Bytes(page.begin(), page.end() - 3);
  Bytes trailing = [this] { Bytes b = page; b.push_back(0); return b; }();
  Bytes garbage = bytes("not a brotli stream at all");

  std::vector<quilo::EmbeddedAsset> assets = {
      {"/a.js", script},       {"/broken/garbage", garbage}, {"/broken/trailing", trailing},
      {"/broken/truncated", truncated}, {"/empty.txt", empty}, {"/index.html", page},
      {"/sub/page.html", nested},
  };
  std::vector<std::string_view> global = {"'sha256-global'"};
  std::vector<std::string_view> index_hashes = {"'sha256-one'", "'sha256-two'"};
  std::vector<quilo::PageCspHashes> per_page = {{"/index.html", index_hashes}};
  // Declared last so the vectors it is built over exist first; the iterate test shows the table
  // points into these buffers instead of copying them, so they must outlive it.
  quilo::EmbeddedAssetTable table{assets, global, per_page};
};

TEST_F(AssetTableTest, FindsEveryEntryByItsWholePath) {
  struct Case {
    std::string_view path;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"/a.js", bytes("console.log(1);\n")},
      {"/index.html", bytes(kPage)},
      {"/sub/page.html", Bytes(5000, 'q')},
      {"/empty.txt", Bytes{}},
      {"/sub", std::nullopt},
      {"/a.j", std::nullopt},
      {"/a.jsx", std::nullopt},
      {"/A.js", std::nullopt},
      {"/zzz", std::nullopt},  // after the last entry
      {"/", std::nullopt},     // before the first entry
  };
  for (const auto& c : cases) EXPECT_EQ(table.get(c.path), c.expected) << c.path;
}

TEST_F(AssetTableTest, DamagedStreamsGiveNothing) {
  for (std::string_view path : {"/broken/garbage", "/broken/trailing", "/broken/truncated"}) {
    // garbage is not a stream, truncated ends early and trailing carries bytes past the stream's
    // end; each must give nothing rather than partial data.
    EXPECT_FALSE(table.get(path)) << path;
  }
}

TEST_F(AssetTableTest, IterateVisitsEveryEntryInPathOrder) {
  std::vector<std::string> paths;
  table.iterate([&](std::string_view path, std::span<const std::uint8_t> data) {
    paths.emplace_back(path);
    if (path == "/a.js") {
      EXPECT_EQ(data.data(), script.data()) << "entries refer to the data, not a copy";
    }
  });
  EXPECT_EQ(paths, (std::vector<std::string>{"/a.js", "/broken/garbage", "/broken/trailing", "/broken/truncated",
                                             "/empty.txt", "/index.html", "/sub/page.html"}));
}

TEST_F(AssetTableTest, CspHashesAreTheGlobalOnesThenThePagesOwn) {
  EXPECT_EQ(table.csp_hashes("/index.html"),
            (std::vector<std::string>{"'sha256-global'", "'sha256-one'", "'sha256-two'"}));
  EXPECT_EQ(table.csp_hashes("/a.js"), (std::vector<std::string>{"'sha256-global'"}));
  // The per-page lookup is case-sensitive too, so an unlisted spelling gets only the global
  // hashes.
  EXPECT_EQ(table.csp_hashes("/INDEX.HTML"), (std::vector<std::string>{"'sha256-global'"}));
}

}  // namespace
