#include "sash/bundle/bundle_install.h"

#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "sash/base/os_error.h"
#include "sash/bundle/temp_dir.h"

namespace {

using namespace sash::bundle;
using namespace bundle_test;

// The real file system, with one kind of operation made to fail.
struct FaultyFileSystem : FileSystem {
  enum class Op { Mkdir, Rename, Remove };
  struct Fault {
    Op op;
    std::function<bool(const fs::path& a, const fs::path& b)> matches;
    int error;
    int times = 1;  // how many matching calls fail
  };
  std::vector<Fault> faults;
  std::optional<fs::path> pretend_exists;  // exists() answers true here
  std::vector<std::pair<fs::path, fs::path>> renames;  // the ones that succeeded

  std::error_code inject(Op op, const fs::path& a, const fs::path& b = {}) {
    for (Fault& f : faults)
      if (f.op == op && f.times > 0 && f.matches(a, b)) {
        --f.times;
        return {f.error, std::generic_category()};
      }
    return {};
  }
  std::error_code create_directory(const fs::path& d) override {
    if (auto e = inject(Op::Mkdir, d)) return e;
    return FileSystem::create_directory(d);
  }
  std::error_code rename(const fs::path& a, const fs::path& b) override {
    if (auto e = inject(Op::Rename, a, b)) return e;
    auto e = FileSystem::rename(a, b);
    if (!e) renames.emplace_back(a, b);
    return e;
  }
  std::error_code remove_all(const fs::path& t) override {
    if (auto e = inject(Op::Remove, t)) return e;
    return FileSystem::remove_all(t);
  }
  bool exists(const fs::path& t) override { return t == pretend_exists || FileSystem::exists(t); }
};

bool named(const fs::path& p, std::string_view prefix) { return p.filename().string().rfind(prefix, 0) == 0; }
bool in_dir(const fs::path& p, std::string_view prefix) { return named(p.parent_path(), prefix); }

// An installed old bundle and the archive of a new one (another executable
// mode, another resource, a file fewer).
struct Install : testing::Test {
  Sandbox box;
  fs::path apps = box.root() / "apps";
  fs::path install;
  fs::path new_src;
  std::vector<std::uint8_t> archive;
  std::map<std::string, std::string> old_content;

  void SetUp() override {
    install = make_bundle(apps, "Quilo.app", "1.0.0");
    write_file(install / "Contents/Resources/old-only.txt", "gone after update");
    write_file(apps / "neighbour.txt", "stays");
    old_content = snapshot(install);
    new_src = make_bundle(box.root() / "work", "Quilo.app", "2.0.0");
    write_file(new_src / "Contents/MacOS/helper", "#!/bin/sh\n", fs::perms(0750));
    archive = tar_gz(box.root() / "work", "Quilo.app", box.root() / "new.tgz");
  }
  void expect_old_in_place_and_no_leftovers() {
    EXPECT_EQ(snapshot(install), old_content);
    EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(read_file(apps / "neighbour.txt"), "stays");
  }
};

bool never_called(const std::string&) {
  ADD_FAILURE() << "the privileged step ran";
  return false;
}

TEST_F(Install, ReplacesTheBundleByTwoRenames) {
  FaultyFileSystem fs;  // no faults, only the record of renames
  auto r = install_bundle(archive, install, never_called, fs);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(fs.renames.size(), 2u);
  EXPECT_EQ(fs.renames[0].first, install);
  EXPECT_EQ(fs.renames[0].second.filename(), "current_app");
  EXPECT_TRUE(in_dir(fs.renames[0].second, kBackupPrefix));
  EXPECT_TRUE(named(fs.renames[1].first, kExtractPrefix));
  EXPECT_EQ(fs.renames[1].second, install);
  EXPECT_EQ(snapshot(install), snapshot(new_src));
  EXPECT_EQ(fs::status(install).permissions(), fs::status(new_src).permissions());
  EXPECT_FALSE(fs::exists(install / "Contents/Resources/old-only.txt"));
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(read_file(apps / "neighbour.txt"), "stays");
}

TEST_F(Install, KeepsTheInstallLocationsOwnName) {
  fs::path other = make_bundle(box.root() / "other", "Quilo Beta.app", "3.0.0");
  auto bytes = tar_gz(box.root() / "other", "'Quilo Beta.app'", box.root() / "beta.tgz");
  auto r = install_bundle(bytes, install, never_called);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(snapshot(install), snapshot(other));
  EXPECT_FALSE(fs::exists(apps / "Quilo Beta.app"));
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
}

TEST_F(Install, FailsCleanlyOnABadArchive) {
  auto bad = archive;
  bad.resize(bad.size() / 2);
  auto r = install_bundle(bad, install, never_called);
  ASSERT_FALSE(r.ok());
  expect_old_in_place_and_no_leftovers();
  // A hostile entry as well: nothing moves.
  write_file(box.root() / "evil/Quilo.app/x", "x");
  auto evil = tar_gz(box.root() / "evil", "Quilo.app", box.root() / "evil.tgz",
                     "-P --transform 's,^Quilo.app/x$,Quilo.app/../../apps/neighbour.txt,'");
  r = install_bundle(evil, install, never_called);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("leads outside"), std::string::npos) << r.error().message;
  expect_old_in_place_and_no_leftovers();
}

using Op = FaultyFileSystem::Op;
struct StepFault {
  const char* step;
  std::vector<FaultyFileSystem::Fault> faults;
  bool something_left_at_install_location;
  int error;  // the errno whose text is the result
};

class InstallStepFault : public Install, public testing::WithParamInterface<StepFault> {};

TEST_P(InstallStepFault, LeavesTheOldBundleInPlace) {
  FaultyFileSystem fs;
  fs.faults = GetParam().faults;
  // Paths in the faults are relative to the sandbox; make them concrete here.
  const fs::path loc = install;
  for (auto& f : fs.faults) {
    auto m = f.matches;
    f.matches = [m, loc](const fs::path& a, const fs::path& b) {
      return m(a == loc ? fs::path("@install") : a, b == loc ? fs::path("@install") : b);
    };
  }
  if (GetParam().something_left_at_install_location) fs.pretend_exists = install;
  auto r = install_bundle(archive, install, never_called, fs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, sash::os_error_text(GetParam().error));
  expect_old_in_place_and_no_leftovers();
  for (auto& f : fs.faults) EXPECT_EQ(f.times, 0) << "the fault was never reached";
}

const fs::path kAt = "@install";
auto is_install = [](const fs::path& p) { return p == kAt; };

INSTANTIATE_TEST_SUITE_P(
    Steps, InstallStepFault,
    testing::Values(
        StepFault{"making the backup directory",
                  {{Op::Mkdir, [](auto& a, auto&) { return named(a, kBackupPrefix); }, ENOSPC}}, false, ENOSPC},
        StepFault{"making the extraction directory",
                  {{Op::Mkdir, [](auto& a, auto&) { return named(a, kExtractPrefix); }, EROFS}}, false, EROFS},
        StepFault{"first move",
                  {{Op::Rename, [](auto& a, auto&) { return is_install(a); }, EXDEV}}, false, EXDEV},
        StepFault{"removing what is at the install location",
                  {{Op::Remove, [](auto& a, auto&) { return is_install(a); }, EBUSY}}, true, EBUSY},
        StepFault{"second move",
                  {{Op::Rename, [](auto& a, auto& b) { return named(a, kExtractPrefix) && is_install(b); }, EIO}},
                  false, EIO},
        StepFault{"second move, then the first move back",
                  {{Op::Rename, [](auto& a, auto& b) { return named(a, kExtractPrefix) && is_install(b); }, EIO},
                   {Op::Rename, [](auto& a, auto& b) { return a.filename() == "current_app" && is_install(b); },
                    ENOTEMPTY}},
                  false, EIO}),
    [](const testing::TestParamInfo<StepFault>& info) {
      std::string n;
      for (char c : std::string(info.param.step)) n += std::isalnum(c) ? c : '_';
      return n;
    });

TEST_F(Install, KeepsTheOldBundleWhenItCannotBeMovedBack) {
  FaultyFileSystem fs;
  fs.faults = {{Op::Rename, [&](auto& a, auto& b) { return named(a, kExtractPrefix) && b == install; }, EIO},
               {Op::Rename, [&](auto& a, auto& b) { return a.filename() == "current_app" && b == install; }, EIO, 2}};
  auto r = install_bundle(archive, install, never_called, fs);
  ASSERT_FALSE(r.ok());
  auto left = box.leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(named(left[0], kBackupPrefix)) << left[0];
  fs::path kept = box.tmp() / left[0] / "current_app";
  EXPECT_EQ(snapshot(kept), old_content);
  EXPECT_NE(r.error().message.find(kept.string()), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.rfind(sash::os_error_text(EIO), 0), 0u) << r.error().message;
}

// The first move refused for lack of permission: the privileged step runs.
struct Privileged : Install {
  FaultyFileSystem fs;
  std::vector<std::string> commands;
  void SetUp() override {
    Install::SetUp();
    fs.faults = {{Op::Rename, [this](auto& a, auto&) { return a == install; }, EACCES}};
  }
};

TEST_F(Privileged, RefusalLeavesTheOldBundleUntouched) {
  auto r = install_bundle(archive, install, [&](const std::string& c) {
    commands.push_back(c);
    return false;
  }, fs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kPrivilegedMoveFailed);
  EXPECT_EQ(commands.size(), 1u);
  expect_old_in_place_and_no_leftovers();
}

TEST_F(Privileged, TheCommandInstallsTheNewBundle) {
  // Run as the privileged step would, without the privileges.
  auto r = install_bundle(archive, install, [&](const std::string& c) {
    commands.push_back(c);
    return sh("/bin/sh -c " + q(c)) == 0;
  }, fs);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(snapshot(install), snapshot(new_src));
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].find(shell_quote(install.string())), std::string::npos);
}

TEST_F(Privileged, AFailingCommandLeavesTheOldBundleInPlace) {
  // The command runs, but its move of the new bundle fails: the new bundle
  // has vanished.
  auto r = install_bundle(archive, install, [&](const std::string& c) {
    for (auto& e : fs::directory_iterator(box.tmp()))
      if (named(e.path(), kExtractPrefix)) fs::remove_all(e.path());
    return sh("/bin/sh -c " + q(c) + " 2>/dev/null") == 0;
  }, fs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kPrivilegedMoveFailed);
  expect_old_in_place_and_no_leftovers();
}

// Without root, a folder the user may not write to sends the installation to
// the privileged step with the real file system.
TEST_F(Install, UnwritableFolderAsksForPrivileges) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  fs::permissions(apps, fs::perms(0555));
  int asked = 0;
  auto r = install_bundle(archive, install, [&](const std::string&) { return ++asked, false; });
  fs::permissions(apps, fs::perms(0755));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kPrivilegedMoveFailed);
  EXPECT_EQ(asked, 1);
  expect_old_in_place_and_no_leftovers();
}

}  // namespace
