// A deployment without its window entry and without the self-update facility.
#include <gtest/gtest.h>

#include "config/app_context.h"

namespace {

TEST(BareDeployment, NoWindowEntryAndNoUpdaterSettings) {
  auto c = quilo::build_app_context(quilo::embedded_asset_table());
  EXPECT_TRUE(c.config.windows.empty());
  EXPECT_TRUE(c.config.plugins.empty());
  EXPECT_EQ(c.config.plugins.count("updater"), 0u);
  // Everything else is as shipped.
  EXPECT_EQ(c.config.product_name, "Quilo");
  EXPECT_EQ(c.product_info.version.to_string(), QUILO_CONFIGURED_VERSION);
  EXPECT_EQ(c.config.packaging.icon.size(), 5u);
  EXPECT_TRUE(c.default_window_icon);
  ASSERT_TRUE(c.assets);
  EXPECT_TRUE(c.assets->get("/index.html"));
}

}  // namespace
