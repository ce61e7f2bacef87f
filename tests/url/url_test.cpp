#include "sash/url/url.h"

#include <gtest/gtest.h>

namespace sash::url {
namespace {

TEST(Url, Placeholder) { EXPECT_TRUE(Url::parse("https://a/").ok()); }

}  // namespace
}  // namespace sash::url
