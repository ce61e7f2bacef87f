// The release script makes what the update service serves, and what it makes
// installs; the install rules put the bundle and its desktop entry in place.
#include <sys/utsname.h>

#include <cstdio>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bundle_fixture.h"
#include "sash/bundle/bundle_install.h"
#include "sash/bundle/relaunch.h"

namespace {

using namespace bundle_test;

// Standard output of a shell command, and its exit status.
std::pair<std::string, int> output_of(const std::string& command) {
  // Reads the whole standard output in 4096-byte chunks until fread returns 0; standard error is
  // not captured.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  // -1 stands for either a failed popen or a command that did not exit normally, such as one ended
  // by a signal.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string machine() {
  utsname u{};
  ::uname(&u);
  // The machine field, such as x86_64, appears in the archive name and the manifest's platform
  // key.
  return u.machine;
}

// Each test gets its own sandbox and a fresh minisign key pair, created in SetUp before any
// release runs.
struct Release : testing::Test {
  Sandbox box;
  fs::path key = box.root() / "test.key";
  fs::path pub = box.root() / "test.pub";
  fs::path out = box.root() / "out";
  void SetUp() override {
    // A key without a password, for tests only.
    ASSERT_EQ(sh("minisign -G -W -p " + q(pub) + " -s " + q(key) + " >/dev/null"), 0);
  }
  std::pair<std::string, int> release(const std::string& options, const std::string& version = "1.2.3",
                                      const std::string& url = "https://127.0.0.1:8443/dl/") {
    // Positional order is options, bundle, version, key, base address, output directory. Standard
    // input is empty so the script cannot wait on a prompt, and only standard output is kept.
    return output_of("bash " + q(RELEASE_SCRIPT) + " " + options + " " + q(FIXTURE_BUNDLE) + " " + q(version) +
                     " " + q(key) + " " + q(url) + " " + q(out) + " 2>/dev/null </dev/null");
  }
};

TEST_F(Release, PacksSignsAndDescribesTheBundle) {
  struct Case {
    const char* options;
    const char* algorithm;  // the signature file's algorithm tag
  };
  // The notes contain quotes and an ampersand to check they survive JSON escaping; `--legacy`
  // switches the signature to the other algorithm tag.
  for (const Case& c : {Case{"--notes 'Fixes \"quotes\" & more'", "ED"}, Case{"--legacy", "Ed"}}) {
    SCOPED_TRACE(c.options);
    // Clears the previous case's output so the archive and latest.json checked below come from
    // this run.
    fs::remove_all(out);
    auto [printed, rc] = release(c.options);
    ASSERT_EQ(rc, 0);
    // The name is bundle stem, version and machine joined by underscores, for example
    // Fixture_1.2.3_x86_64.app.tar.gz; the script prints only that path and a newline.
    const std::string archive_name = "Fixture_1.2.3_" + machine() + ".app.tar.gz";
    const fs::path archive = out / archive_name;
    EXPECT_EQ(printed, archive.string() + "\n");

    // One top directory, the bundle's own name.
    auto [listing, tar_rc] = output_of("tar -tzf " + q(archive));
    ASSERT_EQ(tar_rc, 0);
    std::istringstream lines(listing);
    int entries = 0;
    for (std::string line; std::getline(lines, line); ++entries)
      EXPECT_EQ(line.rfind("Fixture.app/", 0), 0u) << line;
    EXPECT_GE(entries, 4);

    // The real minisign accepts it; the trusted comment carries the version.
    auto [verified, v_rc] = output_of("minisign -V -p " + q(pub) + " -m " + q(archive));
    EXPECT_EQ(v_rc, 0);
    EXPECT_NE(verified.find("\tversion:1.2.3"), std::string::npos) << verified;
    auto [tag, t_rc] = output_of("sed -n 2p " + q(archive.string() + ".minisig") + " | base64 -d | head -c 2");
    EXPECT_EQ(tag, c.algorithm);

    auto manifest = nlohmann::json::parse(read_file(out / "latest.json"));
    EXPECT_EQ(manifest["version"], "1.2.3");
    // Without `--notes` the manifest still has a notes field, holding an empty string.
    EXPECT_EQ(manifest["notes"], std::string(c.options).find("notes") != std::string::npos
                                     ? "Fixes \"quotes\" & more" : "");
    // A UTC timestamp to the second, ending in Z.
    EXPECT_TRUE(std::regex_match(manifest["pub_date"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << manifest["pub_date"];
    ASSERT_EQ(manifest["platforms"].size(), 1u);
    const auto& entry = manifest["platforms"]["linux-" + machine() + "-app"];
    // With a trailing slash the address is a base, and the archive name is appended to it.
    EXPECT_EQ(entry["url"], "https://127.0.0.1:8443/dl/" + archive_name);
    auto [b64, b_rc] = output_of("base64 -w0 " + q(archive.string() + ".minisig"));
    // The signature field holds the whole .minisig file in base64 on one line (`-w0`), not only
    // the signature line.
    EXPECT_EQ(entry["signature"], b64);
  }
}

TEST_F(Release, AnAddressNotEndingInSlashIsTakenAsIs) {
  // The version is not required to be bare digits: a leading v and a pre-release part are accepted
  // and copied into the manifest and the archive name.
  ASSERT_EQ(release("", "v2.0.0-beta.1", "http://localhost:9/latest.tgz").second, 0);
  auto manifest = nlohmann::json::parse(read_file(out / "latest.json"));
  EXPECT_EQ(manifest["version"], "v2.0.0-beta.1");
  EXPECT_EQ(manifest["platforms"]["linux-" + machine() + "-app"]["url"], "http://localhost:9/latest.tgz");
  EXPECT_TRUE(fs::exists(out / ("Fixture_v2.0.0-beta.1_" + machine() + ".app.tar.gz")));
}

TEST_F(Release, RefusesBadInputAndLeavesNoHalfRelease) {
  struct Case {
    const char* name;
    std::string command;
  };
  const std::string script = "bash " + q(RELEASE_SCRIPT) + " ";
  // Key, base address and output directory; cases that need other values there spell out their
  // own.
  const std::string tail = " " + q(key) + " https://127.0.0.1/dl/ " + q(out);
  write_file(box.root() / "bad.key", "not a key\n");
  fs::create_directories(box.root() / "NotABundle.app");
  const Case cases[] = {
      {"too few arguments", script + q(FIXTURE_BUNDLE) + " 1.0.0"},
      {"unknown option", script + "--sign-twice " + q(FIXTURE_BUNDLE) + " 1.0.0" + tail},
      {"no bundle", script + q(box.root() / "missing.app") + " 1.0.0" + tail},
      {"no Info.plist", script + q(box.root() / "NotABundle.app") + " 1.0.0" + tail},
      {"not a version", script + q(FIXTURE_BUNDLE) + " 1.0" + tail},
      {"not a web address", script + q(FIXTURE_BUNDLE) + " 1.0.0 " + q(key) + " file:///x " + q(out)},
      {"no key", script + q(FIXTURE_BUNDLE) + " 1.0.0 " + q(box.root() / "none.key") + " https://x/ " + q(out)},
      {"damaged key", script + q(FIXTURE_BUNDLE) + " 1.0.0 " + q(box.root() / "bad.key") + " https://x/ " + q(out)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must end with a non-zero status.
    EXPECT_NE(sh(c.command + " >/dev/null 2>&1 </dev/null"), 0);
    // The message operand is only evaluated when the check fails, which means `out` exists and has
    // an entry, so the iterator never runs on a missing directory.
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "left: " << fs::directory_iterator(out)->path();
  }
}

TEST_F(Release, TheArchiveInstallsInPlaceOfAnOldBundleAndRuns) {
  ASSERT_EQ(release("").second, 0);
  // An older bundle with a different name than the fixture, to be replaced in place under its own
  // path.
  const fs::path install = make_bundle(box.root() / "apps", "Quilo.app", "0.0.1");
  // The callback fails for any string, and the install is still expected to succeed.
  auto r = sash::bundle::install_bundle(read_bytes(out / ("Fixture_1.2.3_" + machine() + ".app.tar.gz")), install,
                                        [](const std::string&) { return sash::fail(""); });
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The installed tree must match the fixture exactly, so nothing of the 0.0.1 bundle remains. The
  // leftovers check below shows no temporary directories were left behind.
  EXPECT_EQ(snapshot(install), snapshot(FIXTURE_BUNDLE));
  EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
  // The relaunch after it finds the new executable through the new Info.plist.
  const fs::path next = sash::bundle::relaunch_program(install / "Contents/MacOS/quilo");
  // The executable name comes from the new bundle's Info.plist, not from the old `quilo` path.
  EXPECT_EQ(next, install / "Contents/MacOS/bundle_fixture_app");
  EXPECT_EQ(output_of(q(next) + " 'a b'").first, "fixture-app [a b]\n");
}

TEST(InstallRules, PutTheBundleDesktopEntryAndIconsInPlace) {
  Sandbox box;
  const fs::path build = box.root() / "build";
  const fs::path prefix = box.root() / "prefix";
  const std::string cmake = q(CMAKE_PROGRAM);
  // Configure, build and install are chained with `&&`, so a failure at any step gives a non-zero
  // status.
  ASSERT_EQ(sh(cmake + " -S " + q(fs::path(SOURCE_DIR) / "tests/bundle/install_project") + " -B " + q(build) +
               " -G Ninja -DQUILO_SOURCE_DIR=" + q(SOURCE_DIR) + " -DCMAKE_INSTALL_PREFIX=" + q(prefix) +
               " >/dev/null && " + cmake + " --build " + q(build) + " >/dev/null && " + cmake + " --install " +
               q(build) + " >/dev/null"),
            0);
  const fs::path bundle = prefix / "lib/quilo-desktop/Quilo.app";
  const fs::path exe = bundle / "Contents/MacOS/check-app";
  EXPECT_EQ(output_of(q(exe)).first, "check-app\n");
  EXPECT_TRUE(fs::exists(bundle / "Contents/Info.plist"));

  const std::string entry = read_file(prefix / "share/applications/com.example.check.desktop");
  // The Exec line quotes the installed absolute path, so a prefix containing spaces still works.
  EXPECT_NE(entry.find("\nExec=\"" + exe.string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=com.example.check\n"), std::string::npos) << entry;
  // Starts-with test: the group header must be the file's first line.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);

  // The 256x256 slot is filled by the 128x128@2x image.
  for (auto [size, file] : {std::pair{"32x32", "32x32.png"}, std::pair{"128x128", "128x128.png"},
                            std::pair{"256x256", "128x128@2x.png"}}) {
    const fs::path icon = prefix / "share/icons/hicolor" / size / "apps/com.example.check.png";
    ASSERT_TRUE(fs::is_symlink(icon)) << icon;
    // Each icon is a symlink into the bundle's Resources rather than a copy, so it resolves to the
    // installed file.
    EXPECT_EQ(fs::canonical(icon), fs::canonical(bundle / "Contents/Resources" / file));
  }
}

}  // namespace
