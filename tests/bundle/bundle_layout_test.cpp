// The bundle that quilo_add_bundle lays out for the fixture program.
#include <plist/plist.h>

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "sash/bundle/install_location.h"
#include "sash/bundle/relaunch.h"

namespace {

using namespace bundle_test;

// Parses the whole file as an XML property list and returns the string under key in its top-level
// dictionary, or a marker text: "<not a property list>" when parsing yields no root, "<missing>"
// when the key is absent or holds no string.
std::string plist_string(const fs::path& file, const char* key) {
  std::string data = read_file(file);
  plist_t root = nullptr;
  plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return "<not a property list>";
  std::string out = "<missing>";
  if (plist_t v = plist_dict_get_item(root, key); v && plist_get_node_type(v) == PLIST_STRING) {
    char* s = nullptr;
    plist_get_string_val(v, &s);
    out = s;
    // The string from plist_get_string_val is the caller's to free, so it is copied into out
    // first.
    std::free(s);
  }
  plist_free(root);
  return out;
}

TEST(BundleLayout, HoldsTheExecutableInfoPlistAndIcons) {
  const fs::path bundle = FIXTURE_BUNDLE;
  EXPECT_EQ(bundle.filename(), "Fixture.app");
  const fs::path exe = bundle / "Contents/MacOS/bundle_fixture_app";
  ASSERT_TRUE(fs::is_regular_file(exe));
  // The owner-execute bit must survive the bundle layout.
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);

  const fs::path info = bundle / "Contents/Info.plist";
  EXPECT_EQ(plist_string(info, "CFBundleExecutable"), "bundle_fixture_app");
  EXPECT_EQ(plist_string(info, "CFBundleIdentifier"), "com.example.fixture");
  EXPECT_EQ(plist_string(info, "CFBundleShortVersionString"), "9.8.7");
  EXPECT_EQ(plist_string(info, "CFBundleVersion"), "9.8.7");
  EXPECT_EQ(plist_string(info, "CFBundlePackageType"), "APPL");

  // The update and the relaunch find their way around it.
  auto location = sash::bundle::install_location(sash::Result<fs::path>(exe));
  // From Contents/MacOS/bundle_fixture_app, the install location must climb to the .app directory
  // itself.
  ASSERT_TRUE(location.ok()) << location.error().message;
  EXPECT_EQ(*location, bundle);
  EXPECT_EQ(sash::bundle::relaunch_program(exe), exe);

  for (const auto& icon : fs::directory_iterator(ICONS_DIR)) {
    // Helper .py files are skipped; every other file must appear byte for byte under
    // Contents/Resources.
    if (icon.path().extension() == ".py") continue;
    EXPECT_EQ(read_file(bundle / "Contents/Resources" / icon.path().filename()), read_file(icon.path()))
        << icon.path().filename();
  }
}

}  // namespace
