#include "sash/bundle/bundle_install.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "child_process.h"
#include "deep_plist.h"
#include "sash/base/os_error.h"
#include "sash/bundle/temp_dir.h"
#include "test_names.h"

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
  bool pretend_tmpdir_elsewhere = false;   // TMPDIR on another file system than any bundle
  std::optional<fs::path> pretend_unwritable;  // writable() answers false here
  std::vector<fs::path> pretend_read_only;     // read_only() answers true here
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
  bool on_other_file_systems(const fs::path& a, const fs::path& b) override {
    const fs::path tmpdir = temp_root();
    if (pretend_tmpdir_elsewhere && (a == tmpdir || b == tmpdir)) return true;
    return FileSystem::on_other_file_systems(a, b);
  }
  bool writable(const fs::path& d) override { return d != pretend_unwritable && FileSystem::writable(d); }
  bool read_only(const fs::path& t) override {
    return std::find(pretend_read_only.begin(), pretend_read_only.end(), t) != pretend_read_only.end() ||
           FileSystem::read_only(t);
  }
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
    expect_no_leftovers();
  }
  // Nothing left in TMPDIR, nor beside the bundle.
  void expect_no_leftovers() {
    EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(names_in(apps), (std::vector<std::string>{"Quilo.app", "neighbour.txt"}));
    EXPECT_EQ(read_file(apps / "neighbour.txt"), "stays");
  }
};

sash::Result<void> never_called(const std::string&) {
  ADD_FAILURE() << "the privileged step ran";
  return sash::fail("");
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

// TMPDIR on another file system than the bundle (/tmp on a tmpfs): no
// rename could reach it, so the temporary directories go beside the bundle
// when its folder takes them, and are gone from there at the end.
TEST_F(Install, TemporaryDirectoriesGoBesideTheBundleWhenTmpdirIsElsewhere) {
  FaultyFileSystem fs;
  fs.pretend_tmpdir_elsewhere = true;
  auto r = install_bundle(archive, install, never_called, fs);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(fs.renames.size(), 2u);
  EXPECT_EQ(fs.renames[0].second.parent_path().parent_path(), apps);
  EXPECT_TRUE(in_dir(fs.renames[0].second, kBackupPrefix));
  EXPECT_EQ(fs.renames[1].first.parent_path(), apps);
  EXPECT_TRUE(named(fs.renames[1].first, kExtractPrefix));
  EXPECT_EQ(snapshot(install), snapshot(new_src));
  expect_no_leftovers();
}

TEST_F(Install, AFailureBesideTheBundleLeavesNothingThere) {
  auto truncated = archive;
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<FaultyFileSystem::Fault> faults;
  };
  const Case cases[] = {
      {"a damaged archive", truncated, {}},
      {"the second move fails",
       archive,
       {{FaultyFileSystem::Op::Rename, [&](auto& a, auto&) { return named(a, kExtractPrefix); }, EIO}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem fs;
    fs.pretend_tmpdir_elsewhere = true;
    fs.faults = c.faults;
    auto r = install_bundle(c.bytes, install, never_called, fs);
    ASSERT_FALSE(r.ok());
    expect_old_in_place_and_no_leftovers();
    for (auto& f : fs.faults) EXPECT_EQ(f.times, 0) << "the fault was never reached";
  }
}

// From a folder the user may not write to, the temporary directories stay
// in TMPDIR, and the first move, which cannot cross file systems, goes to
// the privileged step: it moves the new bundle across into a folder of
// root's beside the bundle, and renames only there.
TEST_F(Install, AMoveAcrossFileSystemsFromAnUnwritableFolderIsPrivileged) {
  FaultyFileSystem fs;
  fs.pretend_tmpdir_elsewhere = true;
  fs.pretend_unwritable = apps;
  fs.faults = {{FaultyFileSystem::Op::Rename, [&](auto& a, auto&) { return a == install; }, EXDEV}};
  std::vector<std::string> commands;
  auto r = install_bundle(archive, install, [&](const std::string& c) {
    commands.push_back(c);
    return run_and_wait({"/bin/sh", "-c", c});
  }, fs);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].find((box.tmp() / kExtractPrefix).string()), std::string::npos) << commands[0];
  EXPECT_NE(commands[0].find((apps / kBackupPrefix).string()), std::string::npos) << commands[0];
  EXPECT_EQ(snapshot(install), snapshot(new_src));
  expect_no_leftovers();
}

// The same st_dev is no proof that a rename leads from TMPDIR to the bundle
// (a bind mount): when the first move gives EXDEV from a writable folder,
// the installation starts again with the temporary directories beside the
// bundle, and nothing is left in either place.
TEST_F(Install, AMoveAcrossMountsFromAWritableFolderGoesBesideTheBundle) {
  FaultyFileSystem fs;
  fs.faults = {{FaultyFileSystem::Op::Rename,
                [&](auto& a, auto& b) { return a == install && b.parent_path().parent_path() == box.tmp(); }, EXDEV}};
  auto r = install_bundle(archive, install, never_called, fs);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(fs.faults[0].times, 0) << "the fault was never reached";
  ASSERT_EQ(fs.renames.size(), 2u);
  EXPECT_EQ(fs.renames[0].first, install);
  EXPECT_EQ(fs.renames[0].second.parent_path().parent_path(), apps);
  EXPECT_TRUE(in_dir(fs.renames[0].second, kBackupPrefix));
  EXPECT_EQ(fs.renames[1].first.parent_path(), apps);
  EXPECT_TRUE(named(fs.renames[1].first, kExtractPrefix));
  EXPECT_EQ(snapshot(install), snapshot(new_src));
  expect_no_leftovers();
}

// A bundle on a read-only file system cannot be replaced, not even by root:
// one failure with the system's text, before anyone is asked for a
// password, whichever refusal the first move met and whichever of the two
// (the bundle or its folder) is mounted read-only.
TEST_F(Install, AReadOnlyInstallLocationFailsWithoutAskingForAPassword) {
  for (const bool bundle_itself : {false, true}) {
    for (const int refusal : {EXDEV, EACCES, EPERM}) {
      SCOPED_TRACE(std::string(bundle_itself ? "the bundle" : "its folder") + " read-only, the move gives " +
                   sash::os_error_text(refusal));
      FaultyFileSystem fs;
      fs.pretend_tmpdir_elsewhere = true;
      fs.pretend_unwritable = apps;
      fs.pretend_read_only = {bundle_itself ? install : apps};
      fs.faults = {{FaultyFileSystem::Op::Rename, [&](auto& a, auto&) { return a == install; }, refusal}};
      auto r = install_bundle(archive, install, never_called, fs);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, sash::os_error_text(EROFS));
      expect_old_in_place_and_no_leftovers();
    }
  }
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

// A correctly unpacked archive that holds no runnable bundle never takes
// the old one's place: the user would be left without the application.
TEST_F(Install, RefusesAnArchiveWithoutARunnableBundle) {
  const std::string prefix = "the update archive holds no application bundle: ";
  auto plist = [](const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
  };
  auto naming = [&](const std::string& name) {
    return plist("<key>CFBundleExecutable</key><string>" + name + "</string>");
  };
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>(const fs::path& work)> make;
    std::string says;
  };
  const fs::path out = box.root() / "broken.tgz";
  // A bundle as the release would have it, then `change` applied to it.
  auto changed = [&](std::function<void(const fs::path& app)> change) {
    return [&, change](const fs::path& work) {
      const fs::path app = make_bundle(work, "Quilo.app", "2.0.0");
      change(app);
      return tar_gz(work, "Quilo.app", out);
    };
  };
  // Writes the deepest Info.plist that `make` makes within the bound, one
  // that the reader (not the size check) has to deal with.
  const std::size_t bound = 64 * 1024;
  auto xml_plist = [](std::size_t depth) { return deep_plist::xml(depth, "quilo-after-the-nesting"); };
  auto binary_plist = [](std::size_t depth) { return deep_plist::binary(depth, "quilo-after-the-nesting"); };
  auto nested_as_deep_as_allowed = [&](std::function<std::string(std::size_t)> make) {
    return [bound, make](const fs::path& app) {
      const std::size_t depth = deep_plist::deepest(bound, make);
      EXPECT_GT(make(depth + 1).size(), bound) << "a deeper one fits";
      write_file(app / "Contents/Info.plist", make(depth));
      EXPECT_LE(fs::file_size(app / "Contents/Info.plist"), bound);
    };
  };
  const Case cases[] = {
      {"an empty archive",
       [&](const fs::path& work) { return tar_gz(work, "-T /dev/null", out); },
       "Contents/Info.plist is missing"},
      {"a gzip of zeros",
       [&](const fs::path&) {
         EXPECT_EQ(sh("head -c 10240 /dev/zero | gzip -c > " + q(out)), 0);
         return read_bytes(out);
       },
       "Contents/Info.plist is missing"},
      {"only the bundle's directory",
       [&](const fs::path& work) {
         fs::create_directories(work / "Quilo.app");
         return tar_gz(work, "Quilo.app", out);
       },
       "Contents/Info.plist is missing"},
      {"no Info.plist", changed([](const fs::path& app) { fs::remove(app / "Contents/Info.plist"); }),
       "Contents/Info.plist is missing"},
      {"Info.plist is a directory",
       changed([](const fs::path& app) {
         fs::remove(app / "Contents/Info.plist");
         fs::create_directories(app / "Contents/Info.plist");
       }),
       "Contents/Info.plist is not a readable file"},
      {"Info.plist is no property list",
       changed([](const fs::path& app) { write_file(app / "Contents/Info.plist", "quilo"); }),
       "Contents/Info.plist is not a property list"},
      {"Info.plist is empty", changed([](const fs::path& app) { write_file(app / "Contents/Info.plist", ""); }),
       "Contents/Info.plist is not a property list"},
      {"no CFBundleExecutable",
       changed([&](const fs::path& app) {
         write_file(app / "Contents/Info.plist", plist("<key>CFBundleName</key><string>Quilo</string>"));
       }),
       "Contents/Info.plist names no CFBundleExecutable"},
      {"CFBundleExecutable not a text",
       changed([&](const fs::path& app) {
         write_file(app / "Contents/Info.plist", plist("<key>CFBundleExecutable</key><integer>1</integer>"));
       }),
       "Contents/Info.plist names no CFBundleExecutable"},
      {"CFBundleExecutable empty", changed([&](const fs::path& app) { write_file(app / "Contents/Info.plist", naming("")); }),
       "Contents/Info.plist names no CFBundleExecutable"},
      {"the executable is missing", changed([](const fs::path& app) { fs::remove(app / "Contents/MacOS/quilo"); }),
       "Contents/MacOS/quilo is missing"},
      {"Info.plist names a missing file",
       changed([&](const fs::path& app) { write_file(app / "Contents/Info.plist", naming("quilo-next")); }),
       "Contents/MacOS/quilo-next is missing"},
      {"a path instead of a name",
       changed([&](const fs::path& app) { write_file(app / "Contents/Info.plist", naming("../MacOS/quilo")); }),
       "CFBundleExecutable \"../MacOS/quilo\" is not a file name"},
      {"a name of the directory above",
       changed([&](const fs::path& app) { write_file(app / "Contents/Info.plist", naming("..")); }),
       "CFBundleExecutable \"..\" is not a file name"},
      {"the executable is a directory",
       changed([](const fs::path& app) {
         fs::remove(app / "Contents/MacOS/quilo");
         fs::create_directories(app / "Contents/MacOS/quilo");
       }),
       "Contents/MacOS/quilo is not a regular file"},
      {"the executable may not be run",
       changed([](const fs::path& app) { fs::permissions(app / "Contents/MacOS/quilo", fs::perms(0644)); }),
       "Contents/MacOS/quilo is not executable"},
      {"Info.plist over 64 KiB",
       changed([&](const fs::path& app) {
         std::string text = naming("quilo");
         text.insert(text.find("</dict>"), 64 * 1024 + 1 - text.size(), ' ');
         write_file(app / "Contents/Info.plist", text);
       }),
       "Contents/Info.plist is larger than 64 KiB"},
      // As deep as the size bound lets through, XML and binary: the reader
      // gets through the whole depth without a crash and reads the name
      // after it (one that is not there, so that the bundle is refused).
      {"Info.plist nested as deep as 64 KiB allow, XML", changed(nested_as_deep_as_allowed(xml_plist)),
       "Contents/MacOS/quilo-after-the-nesting is missing"},
      {"Info.plist nested as deep as 64 KiB allow, binary", changed(nested_as_deep_as_allowed(binary_plist)),
       "Contents/MacOS/quilo-after-the-nesting is missing"},
      // Deeper than any bound on its size: it has no end.
      {"a binary Info.plist that holds itself",
       changed([](const fs::path& app) {
         write_file(app / "Contents/Info.plist", deep_plist::binary(1, "quilo", true));
       }),
       "Contents/Info.plist is not a property list"},
      {"the executable is a dangling link",
       changed([](const fs::path& app) {
         fs::remove(app / "Contents/MacOS/quilo");
         fs::create_symlink("quilo-gone", app / "Contents/MacOS/quilo");
       }),
       "Contents/MacOS/quilo is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = box.root() / "broken" / c.name;
    fs::create_directories(work);
    auto bytes = c.make(work);
    FaultyFileSystem fs;  // records any move
    auto r = install_bundle(bytes, install, never_called, fs);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, prefix + c.says);
    EXPECT_EQ(fs.renames.size(), 0u);
    expect_old_in_place_and_no_leftovers();
  }
}

// An executable that is a link to a runnable file inside the bundle runs as
// well as the file itself.
TEST_F(Install, AcceptsAnExecutableLinkedInsideTheBundle) {
  const fs::path work = box.root() / "linked";
  const fs::path app = make_bundle(work, "Quilo.app", "2.0.0", "quilo-2.0.0");
  fs::create_symlink("quilo-2.0.0", app / "Contents/MacOS/quilo");
  write_file(app / "Contents/Info.plist",
             "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>quilo</string></dict></plist>");
  auto r = install_bundle(tar_gz(work, "Quilo.app", box.root() / "linked.tgz"), install, never_called);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(snapshot(install), snapshot(app));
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
                  {{Op::Rename, [](auto& a, auto&) { return is_install(a); }, EBUSY}}, false, EBUSY},
        // From TMPDIR, and again from beside the bundle.
        StepFault{"first move across mounts, twice",
                  {{Op::Rename, [](auto& a, auto&) { return is_install(a); }, EXDEV, 2}}, false, EXDEV},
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
    [](const testing::TestParamInfo<StepFault>& info) { return quilo::testing::name_part(info.param.step); });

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
  // The refusal's own words follow the failure's, on the same line.
  for (const std::string& says : {std::string(), std::string("Error getting authority: no bus")}) {
    SCOPED_TRACE(says);
    commands.clear();
    fs.faults[0].times = 1;
    auto r = install_bundle(archive, install, [&](const std::string& c) {
      commands.push_back(c);
      return sash::fail(says);
    }, fs);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, says.empty() ? std::string(kPrivilegedMoveFailed)
                                              : std::string(kPrivilegedMoveFailed) + ": " + says);
    EXPECT_EQ(commands.size(), 1u);
    expect_old_in_place_and_no_leftovers();
  }
}

TEST_F(Privileged, TheCommandInstallsTheNewBundle) {
  // Run as the privileged step would, without the privileges.
  auto r = install_bundle(archive, install, [&](const std::string& c) {
    commands.push_back(c);
    return run_and_wait({"/bin/sh", "-c", c});
  }, fs);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(snapshot(install), snapshot(new_src));
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].find(shell_quote(install.string())), std::string::npos);
}

// Every entry below `root` (links not followed) with its owner and group.
std::map<std::string, std::pair<uid_t, gid_t>> owners(const fs::path& root) {
  std::map<std::string, std::pair<uid_t, gid_t>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    out[it->path().lexically_relative(root).string()] = {st.st_uid, st.st_gid};
  }
  struct stat st {};
  ::lstat(root.c_str(), &st);
  out["."] = {st.st_uid, st.st_gid};
  return out;
}

// A system-wide bundle belongs to its administrator, not to whoever updated
// it: the new one takes the old one's owner and group, and keeps the
// archive's modes. The pkexec here is a stand-in that runs the command as
// given, found in PATH as the real one is.
TEST_F(Privileged, TheNewBundleTakesTheOldOwnerAndKeepsItsModes) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  fs::create_symlink("helper", new_src / "Contents/MacOS/helper-link");
  archive = tar_gz(box.root() / "work", "Quilo.app", box.root() / "new.tgz");
  ASSERT_EQ(sh("chown -R -h 4242:4343 " + q(install)), 0);
  write_file(box.root() / "bin/pkexec", "#!/bin/sh\nexec \"$@\"\n", fs::perms(0755));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (box.root() / "bin").string().append(":").append(path).c_str(), 1);
  auto r = install_bundle(archive, install, run_with_pkexec, fs);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(snapshot(install), snapshot(new_src));
  EXPECT_EQ(fs::status(install).permissions(), fs::status(new_src).permissions());
  auto got = owners(install);
  EXPECT_EQ(got.size(), snapshot(new_src).size() + 1);
  for (const auto& [name, owner] : got) {
    EXPECT_EQ(owner.first, 4242u) << name;
    EXPECT_EQ(owner.second, 4343u) << name;
  }
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
}

TEST_F(Privileged, AFailingCommandLeavesTheOldBundleInPlace) {
  // The command runs, but fails: the new bundle has vanished.
  auto r = install_bundle(archive, install, [&](const std::string& c) {
    for (auto& e : fs::directory_iterator(box.tmp()))
      if (named(e.path(), kExtractPrefix)) fs::remove_all(e.path());
    return run_and_wait({"/bin/sh", "-c", c});
  }, fs);
  ASSERT_FALSE(r.ok());
  // The complaint about the vanished directory, on the failure's line.
  const std::string prefix = std::string(kPrivilegedMoveFailed) + ": ";
  EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
  EXPECT_NE(r.error().message.find(kExtractPrefix), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
  expect_old_in_place_and_no_leftovers();
}

// Without root, a folder the user may not write to sends the installation to
// the privileged step with the real file system.
TEST_F(Install, UnwritableFolderAsksForPrivileges) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  fs::permissions(apps, fs::perms(0555));
  int asked = 0;
  auto r = install_bundle(archive, install, [&](const std::string&) { return ++asked, sash::fail(""); });
  fs::permissions(apps, fs::perms(0755));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kPrivilegedMoveFailed);
  EXPECT_EQ(asked, 1);
  expect_old_in_place_and_no_leftovers();
}

// An update run by another user than root: of a bundle installed
// system-wide (root's, in a folder of root's) through a pkexec stand-in that
// runs the command as root, as the real one does, or of the user's own
// bundle. Mounts made here are in a mount namespace of this process's own,
// seen by nobody else and gone with it.
//
// Whatever the file systems, mounts and files are like, two things hold:
// the old bundle never leaves its file system (it is renamed, never copied,
// so no copy of it fills a small file system or is left as the only one in
// a place a reboot empties), and nothing root made outlives the command
// (but the only copy of an old bundle that could not be moved back, or what
// of the old bundle nobody can remove, both in root's folder beside the
// bundle).

constexpr uid_t kUser = 4242;

bool own_mount_namespace() {
  static const bool made = testing_support::enter_private_mount_namespace();
  return made;
}

// A tmpfs mounted at `at` while this lives.
struct Tmpfs {
  fs::path at;
  bool mounted = false;
  Tmpfs(const fs::path& where, const std::string& options) : at(where) {
    fs::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// `from` mounted once more at `at`, read-only when asked, while this lives:
// the same file system (the same st_dev), but another mount, which no
// rename crosses.
struct BindMount {
  fs::path at;
  bool mounted = false;
  BindMount(const fs::path& from, const fs::path& where, bool read_only) : at(where) {
    mounted = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted && read_only &&
        ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(at.c_str(), MNT_DETACH);
      mounted = false;
    }
  }
  ~BindMount() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// The immutable attribute on `target` while this lives: it can be neither
// renamed nor removed, nor can anything in it if it is a directory, not
// even by root. Held by a descriptor, so that it is cleared wherever
// `target` has been moved meanwhile.
struct Immutable {
  int fd = -1;
  bool set = false;
  explicit Immutable(const fs::path& target) : fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    set = change(true);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  ~Immutable() {
    if (set) change(false);
    if (fd >= 0) ::close(fd);
  }
  bool change(bool on) {
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
};

enum class ReadOnly { no, apps_folder, bundle };

// What the apps folder holds besides the bundle when the update has ended.
enum class Beside {
  nothing,
  old_remains,  // a folder of root's with what of the old bundle cannot be removed
  old_bundle,   // a folder of root's with the old bundle, which could not be moved back
};

struct SystemCase {
  const char* name;
  bool tmp_on_tmpfs = false;              // TMPDIR on a file system of its own
  const char* tmp_size = nullptr;         // that holds only this much
  const char* apps_tmpfs = nullptr;       // the apps folder on a tmpfs of these options, else beside TMPDIR
  bool apps_bind_of_tmpdir_fs = false;    // the apps folder another mount of TMPDIR's file system
  ReadOnly read_only = ReadOnly::no;      // a read-only bind mount over this
  bool apps_immutable = false;            // nothing can leave the apps folder
  const char* old_unremovable = nullptr;  // this file of the old bundle can be neither removed nor renamed
  std::size_t old_large = 0;              // the old bundle holds a file this large
  // The privileged step's renames (perl's rename(), which never copies)
  // fail for a source path that matches this shell pattern.
  const char* failing_renames = nullptr;
  bool users_bundle = false;  // the apps folder and the bundle are the user's, not root's
  bool installs = true;
  int error = 0;      // the failure is this error's text; else the privileged step's
  bool asks = true;   // for a password, when the bundle is root's
  Beside beside = Beside::nothing;
};

void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class SystemWide : public testing::TestWithParam<SystemCase> {
 protected:
  Sandbox box;
  fs::path apps = box.root() / "apps";
  std::optional<Tmpfs> bin, tmp, apps_fs;
  std::optional<BindMount> apps_bind;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to mount";
    ASSERT_TRUE(own_mount_namespace()) << std::strerror(errno);
    const SystemCase& c = GetParam();
    fs::permissions(box.root(), fs::perms(0755));
    // The stand-in: a set-user-ID copy of setpriv that takes root again,
    // on a tmpfs of this namespace only.
    bin.emplace(box.root() / "bin", "mode=0755");
    ASSERT_TRUE(bin->mounted);
    ASSERT_EQ(sh("cp \"$(command -v setpriv)\" " + q(bin->at / "as-root") + " && chmod 4755 " +
                 q(bin->at / "as-root")),
              0);
    write_file(bin->at / "pkexec",
               "#!/bin/sh\nexec \"$(dirname \"$0\")/as-root\" --reuid=0 --regid=0 --clear-groups /bin/sh -c "
               "'echo >> \"$0\"; exec \"$@\"' " + q(asked()) + " \"$@\"\n",
               fs::perms(0755));
    if (c.failing_renames)
      write_file(bin->at / "perl",
                 std::string("#!/bin/sh\n# perl -e <script> -- <from> <to>\ncase \"$4\" in ") + c.failing_renames +
                     ") echo \"cannot move $4: Input/output error\" >&2; exit 1;; esac\nexec /usr/bin/perl \"$@\"\n",
                 fs::perms(0755));
    if (c.tmp_on_tmpfs) {
      std::string options = "mode=0700,uid=" + std::to_string(kUser) + ",gid=" + std::to_string(kUser);
      if (c.tmp_size) options += std::string(",size=") + c.tmp_size;
      tmp.emplace(box.tmp(), options);
      ASSERT_TRUE(tmp->mounted);
    } else {
      ASSERT_EQ(::chown(box.tmp().c_str(), kUser, kUser), 0);
    }
    if (c.apps_tmpfs) {
      apps_fs.emplace(apps, c.apps_tmpfs);
      ASSERT_TRUE(apps_fs->mounted);
    }
    if (c.apps_bind_of_tmpdir_fs) {
      ASSERT_FALSE(c.tmp_on_tmpfs);
      fs::create_directories(box.root() / "apps-source");
      fs::create_directories(apps);
      apps_bind.emplace(box.root() / "apps-source", apps, false);
      ASSERT_TRUE(apps_bind->mounted) << std::strerror(errno);
      struct stat a {}, t {};
      ASSERT_EQ(::stat(apps.c_str(), &a), 0);
      ASSERT_EQ(::stat(box.tmp().c_str(), &t), 0);
      ASSERT_EQ(a.st_dev, t.st_dev);
    }
  }

  // Written to each time the stand-in runs.
  fs::path asked() const { return box.root() / "asked"; }

  // install_bundle as kUser with the real pkexec runner, in a child
  // process; its error text, or nothing on success.
  std::optional<std::string> install_as_user(std::span<const std::uint8_t> archive, const fs::path& install) {
    auto said = testing_support::output_of_child(
        [&] {
          const std::string path = bin->at.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
          return ::setenv("PATH", path.c_str(), 1) == 0 && ::setgroups(0, nullptr) == 0 &&
                 ::setresgid(kUser, kUser, kUser) == 0 && ::setresuid(kUser, kUser, kUser) == 0;
        },
        [&] {
          auto r = install_bundle(archive, install);
          return r.ok() ? std::string() : "!" + r.error().message;
        });
    if (!said) return "the child failed (could it become the user?)";
    if (said->empty()) return std::nullopt;
    return said->substr(1);
  }
};

// Whether two snapshots are equal; the paths that differ when not (the
// content of a large file would drown the report).
testing::AssertionResult same_tree(const std::map<std::string, std::string>& got,
                                   const std::map<std::string, std::string>& want) {
  if (got == want) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "differs at:";
  for (const auto& [name, entry] : got)
    if (!want.count(name) || want.at(name) != entry) failure << " " << name;
  for (const auto& [name, entry] : want)
    if (!got.count(name)) failure << " " << name << " (missing)";
  return failure;
}

std::vector<std::string> keys_of(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> keys;
  for (const auto& [name, entry] : tree) keys.push_back(name);
  return keys;
}

TEST_P(SystemWide, EndsWithOneBundleAndNoTemporaryFiles) {
  const SystemCase& c = GetParam();
  const fs::path install = make_bundle(apps, "Quilo.app", "1.0.0");
  if (c.old_large) write_file(install / "Contents/Resources/old-large", std::string(c.old_large, 'o'));
  fs::permissions(apps, fs::perms(0755));
  const uid_t owner = c.users_bundle ? kUser : 0;
  ASSERT_EQ(sh("chown -R " + std::to_string(owner) + ":" + std::to_string(owner) + " " + q(apps)), 0);
  const auto old_content = snapshot(install);
  const fs::path new_src = make_bundle(box.root() / "work", "Quilo.app", "2.0.0");
  // More than a small apps file system holds.
  write_file(new_src / "Contents/Resources/large", std::string(1 << 20, 'x'));
  const auto archive = tar_gz(box.root() / "work", "Quilo.app", box.root() / "new.tgz");
  std::optional<Immutable> frozen, frozen_file;
  if (c.apps_immutable) {
    frozen.emplace(apps);
    ASSERT_TRUE(frozen->set) << "the immutable attribute: " << std::strerror(errno);
  }
  if (c.old_unremovable) {
    frozen_file.emplace(install / c.old_unremovable);
    ASSERT_TRUE(frozen_file->set) << "the immutable attribute: " << std::strerror(errno);
  }
  std::optional<BindMount> read_only;
  if (c.read_only != ReadOnly::no) {
    const fs::path at = c.read_only == ReadOnly::apps_folder ? apps : install;
    read_only.emplace(at, at, true);
    ASSERT_TRUE(read_only->mounted) << "a read-only bind mount: " << std::strerror(errno);
  }

  const auto failed = install_as_user(archive, install);
  frozen.reset();
  frozen_file.reset();
  read_only.reset();
  if (c.installs) {
    ASSERT_FALSE(failed) << *failed;
    EXPECT_TRUE(same_tree(snapshot(install), snapshot(new_src)));
    struct stat st {};
    ASSERT_EQ(::lstat((install / "Contents/Resources/large").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);  // the old bundle's
  } else {
    ASSERT_TRUE(failed);
    if (c.error) {
      EXPECT_EQ(*failed, sash::os_error_text(c.error));
    } else {
      EXPECT_EQ(failed->rfind(std::string(kPrivilegedMoveFailed) + ": ", 0), 0u) << *failed;
    }
    EXPECT_EQ(failed->find('\n'), std::string::npos) << *failed;
    if (c.beside != Beside::old_bundle) {
      EXPECT_TRUE(same_tree(snapshot(install), old_content));
    }
  }
  // A password is asked for only where the user may not move the bundle,
  // and not for a bundle that cannot be moved at all.
  EXPECT_EQ(read_file(asked()), c.users_bundle || !c.asks ? "" : "\n");
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
  const auto names = names_in(apps);
  switch (c.beside) {
    case Beside::nothing:
      EXPECT_EQ(names, std::vector<std::string>{"Quilo.app"});
      break;
    case Beside::old_remains: {
      // Only the file that cannot be removed, and the folders it is in.
      ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
      EXPECT_EQ(names[0], "Quilo.app");
      ASSERT_TRUE(named(names[1], kBackupPrefix)) << names[1];
      std::vector<std::string> kept;
      for (fs::path p = fs::path("current_app") / c.old_unremovable; !p.empty(); p = p.parent_path())
        kept.insert(kept.begin(), p.string());
      EXPECT_EQ(keys_of(snapshot(apps / names[1])), kept);
      break;
    }
    case Beside::old_bundle: {
      // The only copy, whole, where the failure says it is.
      ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
      ASSERT_TRUE(named(names[0], kBackupPrefix)) << names[0];
      const fs::path kept = apps / names[0] / "current_app";
      EXPECT_EQ(names_in(apps / names[0]), std::vector<std::string>{"current_app"});
      EXPECT_TRUE(same_tree(snapshot(kept), old_content));
      ASSERT_TRUE(failed);
      EXPECT_NE(failed->find(kept.string()), std::string::npos) << *failed;
      break;
    }
  }
}

constexpr int kReadOnly = EROFS;
constexpr const char* kUnremovable = "Contents/Resources/version.txt";

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemWide,
    testing::Values(SystemCase{.name = "privileged"},
                    SystemCase{.name = "immutable_apps_folder", .apps_immutable = true, .installs = false},
                    // TMPDIR on another file system than the bundle, as /tmp
                    // on a tmpfs is.
                    SystemCase{.name = "tmpfs_tmpdir_users_bundle", .tmp_on_tmpfs = true, .users_bundle = true},
                    SystemCase{.name = "tmpfs_tmpdir_privileged", .tmp_on_tmpfs = true},
                    // The new bundle cannot be moved into root's folder.
                    SystemCase{.name = "tmpfs_tmpdir_full_apps_disk",
                               .tmp_on_tmpfs = true,
                               .apps_tmpfs = "size=256k,mode=0755",
                               .installs = false},
                    // TMPDIR holds the new bundle, but not a copy of the old one.
                    SystemCase{.name = "small_tmpfs_tmpdir_privileged",
                               .tmp_on_tmpfs = true,
                               .tmp_size = "1536k",
                               .old_large = 2 << 20},
                    SystemCase{.name = "small_tmpfs_tmpdir_users_bundle",
                               .tmp_on_tmpfs = true,
                               .tmp_size = "1536k",
                               .old_large = 2 << 20,
                               .users_bundle = true},
                    // A file of the old bundle that nobody can remove: the
                    // new bundle is in place all the same, the old one never
                    // half gone.
                    SystemCase{.name = "unremovable_old_file",
                               .old_unremovable = kUnremovable,
                               .beside = Beside::old_remains},
                    SystemCase{.name = "tmpfs_tmpdir_unremovable_old_file",
                               .tmp_on_tmpfs = true,
                               .old_unremovable = kUnremovable,
                               .beside = Beside::old_remains},
                    // A read-only /usr or /opt: one line, no password, nothing left.
                    SystemCase{.name = "read_only_apps_folder",
                               .read_only = ReadOnly::apps_folder,
                               .installs = false,
                               .error = kReadOnly,
                               .asks = false},
                    SystemCase{.name = "tmpfs_tmpdir_read_only_apps_folder",
                               .tmp_on_tmpfs = true,
                               .read_only = ReadOnly::apps_folder,
                               .installs = false,
                               .error = kReadOnly,
                               .asks = false},
                    SystemCase{.name = "tmpfs_tmpdir_read_only_bundle",
                               .tmp_on_tmpfs = true,
                               .read_only = ReadOnly::bundle,
                               .installs = false,
                               .error = kReadOnly,
                               .asks = false},
                    SystemCase{.name = "read_only_users_bundle",
                               .read_only = ReadOnly::apps_folder,
                               .users_bundle = true,
                               .installs = false,
                               .error = kReadOnly},
                    // The apps folder is TMPDIR's file system mounted once
                    // more: the same st_dev, yet no rename between them.
                    SystemCase{.name = "apps_bind_of_tmpdir_fs_users_bundle",
                               .apps_bind_of_tmpdir_fs = true,
                               .users_bundle = true},
                    SystemCase{.name = "apps_bind_of_tmpdir_fs_privileged", .apps_bind_of_tmpdir_fs = true},
                    // The renames in root's folder fail: the old bundle goes
                    // back, or, when even that fails, the failure says where
                    // it is.
                    SystemCase{.name = "failed_rename_into_place",
                               .failing_renames = "*/new_app",
                               .installs = false},
                    SystemCase{.name = "failed_rename_into_place_and_back",
                               .failing_renames = "*/new_app|*/current_app",
                               .installs = false,
                               .beside = Beside::old_bundle}),
    [](const testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); });

}  // namespace
