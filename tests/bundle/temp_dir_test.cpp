/*
 * Tests the temporary-directory helpers used by bundle updates. make_temp_dir creates
 * `<root>/<prefix><six alphanumerics>`, drawing another name when one is taken and reporting an
 * error otherwise. temp_root comes from TMPDIR, with /tmp as the fallback, and is made absolute.
 * TempDir removes its directory and contents when it goes out of scope unless release() was
 * called.
 */
#include "sash/bundle/temp_dir.h"

#include <cerrno>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "sash/base/os_error.h"

namespace {

using namespace sash::bundle;
using bundle_test::Sandbox;
namespace fs = std::filesystem;

TEST(TempDir, PrefixesAreSeventeenCharactersAndDistinct) {
  // Seventeen is the length of `quilo-upd-backup-` and of `quilo-upd-unpack-`.
  EXPECT_EQ(kBackupPrefix.size(), 17u);
  EXPECT_EQ(kExtractPrefix.size(), 17u);
  EXPECT_NE(kBackupPrefix, kExtractPrefix);
}

TEST(TempDir, NamesArePrefixAndSixRandomAlphanumerics) {
  Sandbox box;
  EXPECT_EQ(temp_root(), box.tmp());
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto dir = make_temp_dir(temp_root(), kBackupPrefix);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(dir->parent_path(), box.tmp());
    std::string name = dir->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("quilo-upd-backup-[A-Za-z0-9]{6}"))) << name;
    EXPECT_TRUE(fs::is_directory(*dir));
    names.insert(name);
  }
  // Twenty successive names must all differ; with 62^6 possible suffixes a repeat would point to a
  // broken generator.
  EXPECT_EQ(names.size(), 20u);
}

TEST(TempDir, RootIsTmpWithoutTmpdirAndAlwaysAbsolute) {
  Sandbox box;
  ::unsetenv("TMPDIR");
  // An unset TMPDIR and an empty one both fall back to /tmp.
  EXPECT_EQ(temp_root(), fs::path("/tmp"));
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_root(), fs::path("/tmp"));
  ::setenv("TMPDIR", "relative/tmp", 1);
  // A relative value is resolved against the current directory.
  EXPECT_EQ(temp_root(), fs::current_path() / "relative/tmp");
}

TEST(TempDir, TakenNamesAreSkipped) {
  Sandbox box;
  fs::create_directory(box.tmp() / "quilo-upd-unpack-AAAAAA");
  int calls = 0;
  auto dir = make_temp_dir(box.tmp(), kExtractPrefix, real_file_system(),
                           [&] { return ++calls == 1 ? std::string("AAAAAA") : std::string("BBBBBB"); });
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(dir->filename(), "quilo-upd-unpack-BBBBBB");
}

TEST(TempDir, NoFreeNameIsTooManyTemporaryFiles) {
  Sandbox box;
  fs::create_directory(box.tmp() / "quilo-upd-unpack-AAAAAA");
  // The generator only ever yields the taken name, so make_temp_dir gives up with its own message
  // instead of looping.
  auto dir = make_temp_dir(box.tmp(), kExtractPrefix, real_file_system(), [] { return std::string("AAAAAA"); });
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "too many temporary files exist");
}

TEST(TempDir, OtherErrorsGiveTheSystemText) {
  Sandbox box;
  auto dir = make_temp_dir(box.tmp() / "missing", kExtractPrefix);
  ASSERT_FALSE(dir.ok());
  // A missing root is not a name clash, so the system's text for ENOENT is passed through.
  EXPECT_EQ(dir.error().message, sash::os_error_text(ENOENT));
}

TEST(TempDir, RemovedWithContentUnlessReleased) {
  Sandbox box;
  fs::path kept;
  {
    // `a` is removed together with its nested file at scope end; only the released `b` remains.
    TempDir a(*make_temp_dir(box.tmp(), kBackupPrefix), real_file_system());
    bundle_test::write_file(a.path() / "x/y", "data");
    TempDir b(*make_temp_dir(box.tmp(), kExtractPrefix), real_file_system());
    kept = b.path();
    b.release();
  }
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{kept.filename().string()});
}

}  // namespace
