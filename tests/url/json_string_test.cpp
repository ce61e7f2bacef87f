#include "sash/url/json_string.h"

#include <gtest/gtest.h>

namespace sash::url {
namespace {

TEST(JsonString, Placeholder) { EXPECT_EQ(to_json_string("a").value(), "\"a\""); }

}  // namespace
}  // namespace sash::url
