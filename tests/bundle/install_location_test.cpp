#include "sash/bundle/install_location.h"

#include <gtest/gtest.h>

#include "test_names.h"

namespace {

using sash::bundle::install_location;
using sash::bundle::kNoInstallLocation;

struct Case {
  const char* executable;
  const char* expected;  // nullptr: no install location
};

class InstallLocation : public testing::TestWithParam<Case> {};

TEST_P(InstallLocation, FollowsTheBundleLayout) {
  const Case& c = GetParam();
  auto got = install_location(sash::Result<std::filesystem::path>(std::filesystem::path(c.executable)));
  if (c.expected) {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->string(), c.expected);
  } else {
    ASSERT_FALSE(got.ok()) << "got " << got->string();
    EXPECT_EQ(got.error().message, kNoInstallLocation);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InstallLocation,
    testing::Values(Case{"/opt/Quilo.app/Contents/MacOS/quilo-desktop", "/opt/Quilo.app"},
                    Case{"/home/u/Apps/My Quilo.app/Contents/MacOS/quilo", "/home/u/Apps/My Quilo.app"},
                    // The bundle may have any name; the archive does not rename it.
                    Case{"/srv/bundle/Contents/MacOS/x", "/srv/bundle"},
                    // Outside a bundle: never the executable's own directory.
                    Case{"/usr/bin/quilo-desktop", nullptr},
                    Case{"/opt/quilo/bin/quilo-desktop", nullptr},
                    // Only the directory names count, not a piece of the path text.
                    Case{"/home/u/Contents/MacOSX/quilo", nullptr},
                    Case{"/home/u/Quilo.app/Contents/MacOS/sub/quilo", nullptr},
                    Case{"/x/NotContents/MacOS/quilo", nullptr},
                    // A bundle must lie in some directory, never be the root itself.
                    Case{"/Contents/MacOS/quilo", nullptr},
                    Case{"Quilo.app/Contents/MacOS/quilo", nullptr}),
    [](const auto& info) { return quilo::testing::case_name(info.index, info.param.executable); });

TEST(InstallLocation, PassesOnTheSymbolicLinkError) {
  sash::Result<std::filesystem::path> refused(
      sash::Error("the path of the running executable contains a symbolic link: /a/b"));
  auto got = install_location(refused);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, refused.error().message);
}

}  // namespace
