// The update agent's whole conversation against the loopback HTTPS update
// service: a release packed by tar and signed by minisign, installed in
// place of a bundle only when asked and only while somebody listens.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>

#include "sash/updater/agent.h"
#include "sash/updater/agent_protocol.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace sash::updater;
using updater_test::test_key;
using updater_test::TempDir;
using updater_test::UpdateService;

UpdateService& service() { return UpdateService::instance(); }

// An output that takes `room` bytes and then fails, as a closed socket does.
class ClosingBuffer : public std::streambuf {
 public:
  explicit ClosingBuffer(std::size_t room) : room_(room) {}
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (text.size() >= room_) return traits_type::eof();
    text += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::size_t room_;
};

struct Release {
  TempDir dir;
  fs::path installed;  // <dir>/apps/Q.app, holding "old"
  fs::path archive;

  // `executable`: the name the new bundle's Info.plist gives its program.
  explicit Release(const std::string& executable = "quilo") {
    const fs::path root = fs::canonical(dir.path());
    installed = root / "apps/Q.app";
    fs::create_directories(installed / "Contents/MacOS");
    fs::create_directories(root / "new/Q.app/Contents/MacOS");
    updater_test::write_file(installed / "Contents/MacOS/quilo", "old");
    updater_test::write_file(root / "new/Q.app/Contents/MacOS/quilo", "new");
    fs::permissions(root / "new/Q.app/Contents/MacOS/quilo", fs::perms(0755));
    updater_test::write_file(root / "new/Q.app/Contents/Info.plist",
                             "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" + executable +
                                 "</string></dict></plist>\n");
    archive = root / "release.tar.gz";
    updater_test::run({"tar", "-czf", archive.string(), "-C", (root / "new").string(), "Q.app"});
  }

  // Serves the release as 0.2.4, signed with `signature` (a good one unless given).
  void serve(std::string signature = "") const {
    const std::string bytes = updater_test::read_file(archive);
    if (signature.empty()) signature = test_key().sign(bytes, "timestamp:1765800000\tversion:0.2.4");
    json m = {{"version", "0.2.4"},
              {"platforms",
               {{"linux-x86_64", {{"url", service().url("/release.tar.gz")}, {"signature", signature}}}}}};
    service().set_routes({{"/latest.json", {{"body", m.dump()}}}, {"/release.tar.gz", {{"body_file", archive.string()}}}});
  }

  std::string request_lines(bool install) const {
    json settings = {{"endpoints", {service().url("/latest.json")}}, {"pubkey", test_key().pubkey()}};
    std::string lines = agent::encode(agent::CheckRequest{settings, "0.2.3"}) + "\n";
    if (install) lines += agent::encode(agent::InstallRequest{}) + "\n";
    return lines;
  }

  agent::AgentOptions options() const {
    agent::AgentOptions o;
    o.install_location = installed;
    o.platform = Platform{"linux", "x86_64", "app"};
    o.run_privileged = [](const std::string&) { return sash::fail(""); };  // the user may move it
    return o;
  }

  std::string installed_content() const { return updater_test::read_file(installed / "Contents/MacOS/quilo"); }
};

// The kinds of the replies, in order.
std::vector<std::string> kinds(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto reply = agent::decode_reply(line);
    if (!reply) {
      out.push_back("?" + line);
      continue;
    }
    const char* names[] = {"no_update", "update", "chunk", "finished", "installed", "error"};
    std::string name = names[static_cast<int>(reply->kind)];
    if (!out.empty() && name == "chunk" && out.back() == "chunk") continue;  // one entry for the run
    if (!reply->text.empty()) name += " " + reply->text;
    out.push_back(name);
  }
  return out;
}

TEST(UpdateAgentService, InstallsTheVerifiedReleaseWhenAsked) {
  Release release;
  release.serve();
  std::istringstream in(release.request_lines(true));
  std::ostringstream out;
  bool started = false;
  auto options = release.options();
  options.on_install_start = [&] { started = true; };
  EXPECT_EQ(agent::serve(in, out, options), 0);
  EXPECT_EQ(kinds(out.str()), (std::vector<std::string>{"update 0.2.4", "chunk", "finished", "installed"}));
  EXPECT_TRUE(started);
  EXPECT_EQ(release.installed_content(), "new");
}

TEST(UpdateAgentService, LeavesTheBundleAloneWhenNotAskedRefusedOrNotHeard) {
  struct Case {
    const char* name;
    bool install;
    bool bad_signature;
    std::size_t room;  // bytes the listener takes
    std::vector<std::string> replies;
    std::vector<std::string> paths;  // requested from the service
  };
  const Case cases[] = {
      {"input closed after the offer", false, false, 1 << 20, {"update 0.2.4"}, {"/latest.json"}},
      {"bad signature", true, true, 1 << 20, {"update 0.2.4", "chunk", "finished", "error The signature verification failed"},
       {"/latest.json", "/release.tar.gz"}},
      // The window went away after the offer: the download runs out, nothing is installed.
      {"listener gone", true, false, sizeof "{\"update\":\"0.2.4\"}\n" - 1, {"update 0.2.4"}, {"/latest.json", "/release.tar.gz"}},
  };
  for (const Case& c : cases) {
    Release release;
    std::string other_signature;
    if (c.bad_signature) other_signature = test_key().sign("other bytes", "version:0.2.4");
    release.serve(other_signature);
    std::istringstream in(release.request_lines(c.install));
    ClosingBuffer buffer(c.room);
    std::ostream out(&buffer);
    bool started = false;
    auto options = release.options();
    options.on_install_start = [&] { started = true; };
    EXPECT_EQ(agent::serve(in, out, options), 0) << c.name;
    EXPECT_EQ(kinds(buffer.text), c.replies) << c.name;
    EXPECT_FALSE(started) << c.name;
    EXPECT_EQ(release.installed_content(), "old") << c.name;
    std::vector<std::string> paths;
    for (const auto& r : service().requests()) paths.push_back(r["path"]);
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

// Every failure is one line in the window's process: a text the archive
// brings, here a program name with a line feed and an escape, loses its
// control characters on the way.
TEST(UpdateAgentService, ReportsAFailureAsOneLine) {
  Release release("gone\n\x1b[2Jname");
  release.serve();
  std::istringstream in(release.request_lines(true));
  std::ostringstream out;
  EXPECT_EQ(agent::serve(in, out, release.options()), 0);
  EXPECT_EQ(kinds(out.str()),
            (std::vector<std::string>{"update 0.2.4", "chunk", "finished",
                                      "error the update archive holds no application bundle: "
                                      "Contents/MacOS/gone[2Jname is missing"}));
  EXPECT_EQ(release.installed_content(), "old");
}

}  // namespace
