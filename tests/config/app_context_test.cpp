/*
 * Tests build_app_context, which combines the built-in configuration, a given embedded asset
 * table, the default window icon and the permission tables into one AppContext. Most tests share
 * one context built lazily by context(). One builds a second context from a custom table to show
 * that assets follow the argument. The last runs run_app_context_builder on a named thread to
 * check that it hands back a full context and prints nothing to standard error.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "config/window_icon.h"
#include "sash/base/semver.h"
#include "sash/base/thread.h"

namespace {

// The exact bytes get("/index.html") must return.
constexpr std::string_view kPage =
    "<!doctype html>\n"
    "<meta charset=\"utf-8\" />\n"
    "<title>Quilo</title>\n"
    "<p>Quilo を読み込んでいます…</p>\n";

sash::AppContext& context() {
  // A function-local static is built once on first use and shared by every test in this file.
  static sash::AppContext c = quilo::build_app_context(quilo::embedded_asset_table());
  return c;
}

TEST(AppContext, ProductInfo) {
  const sash::ProductInfo& p = context().product_info;
  EXPECT_EQ(p.name, "Quilo");
  // The version this build was configured with, parsed.
  auto configured = sash::SemVer::parse(QUILO_CONFIGURED_VERSION);
  ASSERT_TRUE(configured) << QUILO_CONFIGURED_VERSION;
  EXPECT_EQ(p.version.major, configured->major);
  EXPECT_EQ(p.version.minor, configured->minor);
  EXPECT_EQ(p.version.patch, configured->patch);
  EXPECT_EQ(p.version.pre, configured->pre);
  EXPECT_EQ(p.version.build, configured->build);
  EXPECT_EQ(p.version.to_string(), QUILO_CONFIGURED_VERSION);
  EXPECT_EQ(p.authors, "");
  EXPECT_NE(p.authors.data(), nullptr) << "empty, not absent";
  EXPECT_EQ(p.description, "Quilo をデスクトップアプリとして開くための WebView シェル");
  // size() counts bytes, and the description contains multi-byte UTF-8 characters, so this is more
  // than its character count.
  EXPECT_EQ(p.description.size(), 78u);
  EXPECT_EQ(p.package_name, "quilo-desktop");
  // The name is the context's own copy, the record keeps its own.
  EXPECT_EQ(context().config.product_name, "Quilo");
}

TEST(AppContext, IconAndAbsentParts) {
  const auto& c = context();
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
  // Equal data pointers show the context refers to the same icon pixels rather than a separate
  // buffer.
  EXPECT_EQ(c.default_window_icon->rgba.data(), quilo::default_window_icon().rgba.data());
  // Byte 3 is the alpha of the first pixel.
  EXPECT_EQ(c.default_window_icon->rgba[3], 0) << "top-left pixel transparent";
  EXPECT_FALSE(c.app_icon);
  EXPECT_FALSE(c.page_api_scripts);
  EXPECT_EQ(c.pattern, sash::BridgePattern::Direct);
}

TEST(AppContext, AssetsAreTheGivenTable) {
  ASSERT_TRUE(context().assets);
  const sash::AssetProvider& assets = *context().assets;
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->begin(), page->end()), kPage);
  // Lookup is by exact key, so the leading slash is required.
  EXPECT_FALSE(assets.get("index.html"));
  int entries = 0;
  assets.iterate([&](std::string_view, std::span<const std::uint8_t>) { ++entries; });
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(assets.csp_hashes("/index.html").empty());

  // Whatever table it is given becomes `assets`.
  static const std::uint8_t kNotBrotli[] = {1, 2, 3};
  static const quilo::EmbeddedAsset kOther[] = {{"/other.txt", kNotBrotli}};
  auto other = quilo::build_app_context(quilo::EmbeddedAssetTable(kOther));
  std::vector<std::string> paths;
  other.assets->iterate([&](std::string_view path, std::span<const std::uint8_t>) { paths.emplace_back(path); });
  EXPECT_EQ(paths, std::vector<std::string>{"/other.txt"});
}

TEST(AppContext, PermissionAuthorityHoldsTheTablesAndNoScopes) {
  ASSERT_TRUE(context().permission_authority);
  const sash::acl::PermissionAuthority& a = *context().permission_authority;
  ASSERT_EQ(a.manifests.size(), 13u);
  // First and last keys in iteration order; 13 manifests and 92 allowed entries are counts pinned
  // to the current tables.
  EXPECT_EQ(a.manifests.begin()->first, "core");
  EXPECT_EQ(a.manifests.rbegin()->first, "updater");
  EXPECT_EQ(a.allowed.size(), 92u);
  EXPECT_TRUE(a.denied.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_TRUE(a.global_scopes.empty());
  EXPECT_TRUE(a.command_scope_cache.empty());
  EXPECT_TRUE(a.global_scope_cache.by_type.empty());
  EXPECT_FALSE(a.has_app_manifest);
}

TEST(AppContext, BuilderOnItsOwnThreadHandsBackTheContext) {
  testing::internal::CaptureStderr();
  // `8 << 20` is an 8 MiB stack for the builder thread.
  auto thread = sash::spawn_named_thread<std::shared_ptr<sash::AppContext>>(
      "context-builder", 8 << 20, [table = quilo::embedded_asset_table()] {
        return std::make_shared<sash::AppContext>(quilo::run_app_context_builder(table));
      });
  ASSERT_TRUE(thread);
  auto result = thread->join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a sound configuration prints nothing";
  // Both the join result and the shared pointer inside it must be present.
  ASSERT_TRUE(result && *result);
  const sash::AppContext& c = **result;
  ASSERT_EQ(c.config.windows.size(), 1u);
  ASSERT_TRUE(c.config.windows[0].url.external);
  EXPECT_EQ(c.config.windows[0].url.external->href(), "https://quilo.test/dashboard");
  EXPECT_EQ(c.product_info.version.to_string(), QUILO_CONFIGURED_VERSION);
  // The threaded build must yield the same plugin settings as the shared context.
  EXPECT_EQ(c.config.plugins, context().config.plugins);
  ASSERT_TRUE(c.assets);
  EXPECT_TRUE(c.assets->get("/index.html"));
}

}  // namespace
