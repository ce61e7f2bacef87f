/*
 * Tests unpack_bundle_archive on gzip-compressed tar bytes made by the real tar and gzip. A good
 * archive's top directory is not itself extracted: its contents land in the destination, which
 * takes its mode, and the snapshots must match. Each malicious archive must fail with its reason
 * and leave the sandbox outside the destination unchanged. Damaged gzip streams must fail too,
 * with an exact message where one is given.
 */
#include "sash/bundle/archive_unpack.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "test_names.h"

namespace {

using namespace bundle_test;
using sash::bundle::unpack_bundle_archive;

// A bundle tree with what a real one holds: nested folders, an executable,
// restricted modes, a relative link and a hard link.
fs::path make_rich_bundle(const fs::path& parent, const std::string& name) {
  fs::path app = make_bundle(parent, name, "2.0.0");
  // Restricted modes on a file (0600) and, below, on an empty directory (0700) must come back
  // exactly, since the snapshot records permission bits.
  write_file(app / "Contents/Resources/private.key.txt", "k", fs::perms(0600));
  fs::create_directories(app / "Contents/Resources/empty");
  fs::permissions(app / "Contents/Resources/empty", fs::perms(0700));
  // A relative link that stays inside the bundle must be kept as a link, not refused like the
  // attacks below.
  fs::create_directory_symlink("../Resources", app / "Contents/MacOS/res");
  // The snapshot counts hard links, so both names must end up as one file with two links.
  fs::create_hard_link(app / "Contents/Resources/version.txt", app / "Contents/version-copy.txt");
  return app;
}

struct Unpack : testing::Test {
  Sandbox box;
  fs::path work = box.root() / "work";
  fs::path dest = box.tmp() / "dest";
  void SetUp() override { fs::create_directories(dest); }
};

TEST_F(Unpack, KeepsFilesModesAndLinksWithoutTheTopDirectory) {
  struct Case {
    const char* top;
    const char* members;
    fs::perms top_mode;
  };
  for (const Case& c : {Case{"Quilo.app", "Quilo.app", fs::perms(0755)},
                        Case{"Renamed.app", "Renamed.app", fs::perms(0750)},
                        // A leading "./" is no component of its own.
                        Case{"Dot.app", "./Dot.app", fs::perms(0755)}}) {
    SCOPED_TRACE(c.top);
    fs::path src = make_rich_bundle(work, c.top);
    // The bundle's own mode differs between cases (0750 in one) to show it is carried over to the
    // destination folder itself.
    fs::permissions(src, c.top_mode);
    auto bytes = tar_gz(work, c.members, box.root() / "a.tgz");
    fs::remove_all(dest);
    fs::create_directory(dest);
    fs::permissions(dest, fs::perms(0700));  // as the private temporary is
    auto r = unpack_bundle_archive(bytes, dest);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Equal snapshots mean the top directory's name, whatever it is, appears nowhere in the
    // destination.
    EXPECT_EQ(snapshot(dest), snapshot(src));
    EXPECT_EQ(fs::status(dest).permissions(), c.top_mode);
  }
}

// A malicious archive: the files it is made of go under `work`; the victims
// it aims at lie in the sandbox outside the temporary folder.
struct Attack {
  const char* name;
  const char* reason;  // a piece of the expected error text
  std::function<std::vector<std::uint8_t>(const fs::path& root, const fs::path& work)> make;
};

// Runs the tar commands inside root, compresses evil.tar in place, and returns the bytes of
// evil.tar.gz; a failing command fails the test through the exit status.
std::vector<std::uint8_t> finish(const fs::path& root, const std::string& tar_commands) {
  EXPECT_EQ(sh("cd " + q(root) + " && " + tar_commands + " && gzip -f evil.tar 2>/dev/null"), 0);
  return read_bytes(root / "evil.tar.gz");
}

const Attack kAttacks[] = {
    {"dot-dot entry", "leads outside",
     [](const fs::path& root, const fs::path& work) {
       write_file(work / "Quilo.app/evil.txt", "pwned");
       // -P keeps the ".." that tar would otherwise strip. With the top directory gone the member
       // is ../../victim.txt, and from root/tmp/dest that is the victim in root.
       return finish(root, "tar -cPf evil.tar -C work --transform 's,^Quilo.app/evil.txt$,Quilo.app/../../../victim.txt,'"
                           " Quilo.app");
     }},
    {"dot-dot inside the path", "leads outside",
     [](const fs::path& root, const fs::path& work) {
       write_file(work / "Quilo.app/evil.txt", "pwned");
       // Here the ".." sits mid-path: Contents/../../x ends one level above the bundle's top.
       return finish(root, "tar -cPf evil.tar -C work --transform 's,^Quilo.app/evil.txt$,Quilo.app/Contents/../../x,'"
                           " Quilo.app");
     }},
    {"absolute entry", "leads outside",
     [](const fs::path& root, const fs::path&) {
       write_file(root / "abs/evil.txt", "pwned");
       // An absolute member name; the transform changes only its last component, so it would land
       // at root/abs/written.txt.
       return finish(root, "tar -cPf evil.tar --transform 's,evil.txt$,written.txt,' " + q(root / "abs/evil.txt"));
     }},
    {"absolute link outside, then a file through it", "links outside",
     [](const fs::path& root, const fs::path& work) {
       fs::create_directories(work / "a/Quilo.app");
       fs::create_directory_symlink(root / "outside", work / "a/Quilo.app/link");
       write_file(work / "b/Quilo.app/link/pwn.txt", "pwned");
       // Two archives are joined by -r: the link comes first, then a file whose path runs through
       // it. Each member alone looks harmless; only in this order do they reach root/outside.
       return finish(root, "tar -cf evil.tar -C work/a Quilo.app && tar -rf evil.tar -C work/b Quilo.app/link/pwn.txt");
     }},
    {"relative link outside, then a file through it", "links outside",
     [](const fs::path& root, const fs::path& work) {
       fs::create_directories(work / "a/Quilo.app");
       // The same attack with a relative target, which climbs past the extraction folder from
       // where the link sits.
       fs::create_directory_symlink("../../../outside", work / "a/Quilo.app/link");
       write_file(work / "b/Quilo.app/link/pwn.txt", "pwned");
       return finish(root, "tar -cf evil.tar -C work/a Quilo.app && tar -rf evil.tar -C work/b Quilo.app/link/pwn.txt");
     }},
    {"links that reach outside only together", "a/b/x links outside",
     [](const fs::path& root, const fs::path& work) {
       // x is judged before y exists; with y in place x leads two levels up.
       fs::create_directories(work / "Quilo.app/a/b");
       fs::create_symlink("y/../..", work / "Quilo.app/a/b/x");
       fs::create_symlink("../..", work / "Quilo.app/a/b/y");
       // The expected reason names x: y alone, ../.. from a/b, ends at the bundle's top, so only
       // x, read with y in place, leaves it.
       return finish(root, "tar -cf evil.tar -C work Quilo.app/a/b/x Quilo.app/a/b/y");
     }},
    {"hard link to a file outside (relative)", "links outside",
     [](const fs::path& root, const fs::path& work) {
       write_file(work / "Quilo.app/a.txt", "x");
       fs::create_hard_link(work / "Quilo.app/a.txt", work / "Quilo.app/h");
       // The flags RSh leave member names and symbolic link targets alone and rewrite only hard
       // link targets, so a.txt keeps its name while h becomes a hard link to a path above the
       // bundle.
       return finish(root, "tar -cPf evil.tar -C work --transform 's,^Quilo.app/a.txt$,Quilo.app/../../victim.txt,RSh'"
                           " Quilo.app/a.txt Quilo.app/h");
     }},
    {"hard link to a file outside (absolute)", "links outside",
     [](const fs::path& root, const fs::path& work) {
       write_file(work / "Quilo.app/a.txt", "x");
       fs::create_hard_link(work / "Quilo.app/a.txt", work / "Quilo.app/h");
       return finish(root, "tar -cPf evil.tar -C work --transform 's,^Quilo.app/a.txt$," + (root / "victim.txt").string() +
                               ",RSh' Quilo.app/a.txt Quilo.app/h");
     }},
    {"file as the bundle", "is not the application bundle's directory",
     [](const fs::path& root, const fs::path& work) {
       write_file(work / "Quilo.app", "not a folder");
       return finish(root, "tar -cf evil.tar -C work Quilo.app");
     }},
    {"fifo", "is not a file, directory or link",
     [](const fs::path& root, const fs::path& work) {
       fs::create_directories(work / "Quilo.app");
       ::mkfifo((work / "Quilo.app/pipe").c_str(), 0644);
       // The FIFO made above goes into the archive as a FIFO member, a kind the unpacker must
       // refuse.
       return finish(root, "tar -cf evil.tar -C work Quilo.app");
     }},
};

class MaliciousArchive : public testing::TestWithParam<Attack> {};

TEST_P(MaliciousArchive, FailsAndChangesNothingOutside) {
  Sandbox box;
  write_file(box.root() / "victim.txt", "secret");
  fs::create_directories(box.root() / "outside");
  // The archive is built before the first snapshot, so its inputs under work and root are in both
  // snapshots and only extraction could change them.
  auto bytes = GetParam().make(box.root(), box.root() / "work");
  fs::path dest = box.tmp() / "dest";
  fs::create_directories(dest);
  auto outside_before = snapshot(box.root());

  auto r = unpack_bundle_archive(bytes, dest);
  EXPECT_FALSE(r.ok());
  if (!r.ok()) {
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_NE(r.error().message.find(GetParam().reason), std::string::npos) << r.error().message;
  }
  auto outside_after = snapshot(box.root());
  // Only the extraction folder itself may have changed.
  auto in_dest = [](const auto& kv) { return kv.first.rfind("tmp/dest", 0) == 0; };
  std::erase_if(outside_before, in_dest);
  std::erase_if(outside_after, in_dest);
  EXPECT_EQ(outside_after, outside_before);
}

INSTANTIATE_TEST_SUITE_P(Attacks, MaliciousArchive, testing::ValuesIn(kAttacks),
                         [](const testing::TestParamInfo<Attack>& info) {
                           return quilo::testing::name_part(info.param.name);
                         });

TEST_F(Unpack, DamagedStreamsFail) {
  make_bundle(work, "Quilo.app", "2.0.0");
  // A large, repetitive file makes the archive well over 200 bytes, so the flipped offsets below
  // fall apart: in the header, the deflate data and the trailer.
  write_file(work / "Quilo.app/Contents/Resources/big.bin", std::string(200000, 'q') + "end");
  const auto good = tar_gz(work, "Quilo.app", box.root() / "good.tgz");
  ASSERT_GT(good.size(), 200u);
  sh("tar -cf " + q(box.root() / "plain.tar") + " -C " + q(work) + " Quilo.app");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;  // nullptr: any non-empty text
  };
  auto flipped = [&](std::size_t at) {
    auto b = good;
    b[at] ^= 0x5a;
    return b;
  };
  // Byte 2 is gzip's compression method field. The last 8 bytes hold the CRC-32 and then the
  // length, so size-6 falls in the checksum and size-2 in the length; both give the checksum
  // message.
  std::vector<Case> cases = {
      {"empty", {}, "invalid gzip header"},
      {"not gzip", read_bytes(box.root() / "plain.tar"), "invalid gzip header"},
      {"bad compression method", flipped(2), nullptr},
      {"corrupt deflate data", flipped(good.size() / 2), nullptr},
      // The tar reader alone would never notice a broken trailer.
      {"wrong checksum", flipped(good.size() - 6), "corrupt gzip stream does not have a matching checksum"},
      {"wrong length", flipped(good.size() - 2), "corrupt gzip stream does not have a matching checksum"},
      {"trailing garbage", [&] { auto b = good; b.push_back('x'); b.push_back('y'); return b; }(),
       "invalid gzip header"},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unpack_bundle_archive(c.bytes, dest);
    ASSERT_FALSE(r.ok());
    if (c.text)
      EXPECT_EQ(r.error().message, c.text);
    else
      EXPECT_FALSE(r.error().message.empty());
  }
}

}  // namespace
