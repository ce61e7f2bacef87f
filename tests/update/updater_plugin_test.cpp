// The updater plug-in inside a real (display-less) application: its
// registration rule, the state it keeps, and making the updater from that
// state.
#include "sash/updater_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "sash/base/process.h"
#include "sash/bundle/install_location.h"
#include "tests/sash/app_fixture.h"

namespace sash {
namespace {

using sash_test::Probe;

// A minimal context that carries the given updater settings and product version 0.2.3, which the
// state test expects to read back.
AppContext context_with(nlohmann::json updater) {
  AppContext context = sash_test::bare_context("com.example.sash.updatetest", "Update Test");
  context.config.plugins["updater"] = std::move(updater);
  context.product_info.version = *SemVer::parse("0.2.3");
  return context;
}

// Builds an application with the updater plug-in: the build's error (GTK's
// missing display when the plug-in registered), and the probe's findings.
std::string build_with(nlohmann::json updater, std::function<void(AppHandle&)> probe = [](AppHandle&) {}) {
  sash_test::forget_display();
  auto built = std::move(Builder().plugin(updater_plugin()).plugin(std::make_unique<Probe>(std::move(probe))))
                   .build(context_with(std::move(updater)));
  // An empty string means the build succeeded; the tests below expect it to fail, either in
  // registration or at the display.
  return built.ok() ? "" : built.error().message;
}

// The error a build gives once registration has passed, so the tests read it as registration
// having succeeded.
constexpr const char* kNoDisplay = "failed to initialise GTK: cannot open display";

// The plug-in refuses a plain http endpoint unless dangerousInsecureTransportProtocol is true.
// When it registers, the probe finds state holding the settings unchanged and the context's
// version.
TEST(UpdaterPlugin, RegistrationAppliesTheSettingsAndTheSecureTransportRule) {
  struct Case {
    const char* name;
    nlohmann::json settings;
    std::string error;  // "" when registration succeeds
  };
  const Case cases[] = {
      {"https endpoint", {{"endpoints", {"https://u.example/latest.json"}}, {"pubkey", "a2V5"}}, ""},
      {"http endpoint",
       {{"endpoints", {"http://u.example/latest.json"}}, {"pubkey", "a2V5"}},
       "failed to initialize plugin `updater`: The configured updater endpoint must use a secure protocol like "
       "`https`."},
      {"http endpoint, insecure transport allowed",
       {{"endpoints", {"http://u.example/latest.json"}}, {"pubkey", "a2V5"},
        {"dangerousInsecureTransportProtocol", true}},
       ""},
  };
  for (const Case& c : cases) {
    // kept turns true only when the probe ran and found the state, so a probe that never runs
    // fails the success rows.
    bool kept = false;
    std::string error = build_with(c.settings, [&](AppHandle& app) {
      auto state = app.state<UpdaterPluginState>();
      kept = state != nullptr;
      if (!state) return;
      EXPECT_EQ(state->settings, c.settings) << c.name;
      EXPECT_EQ(state->current_version.to_string(), "0.2.3") << c.name;
    });
    // A registration error takes the place of the display error, so a failing row compares the
    // whole message.
    if (c.error.empty()) {
      EXPECT_EQ(error, kNoDisplay) << c.name;
      EXPECT_TRUE(kept) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

// A number where the endpoint list belongs fails in registration with the updater-prefixed
// message, before GTK is reached.
TEST(UpdaterPlugin, SettingsOfTheWrongShapeFailRegistrationNamingTheUpdater) {
  std::string error = build_with({{"endpoints", 5}, {"pubkey", "a2V5"}});
  // rfind from position 0 tests only for the prefix; the wording after it is not fixed here.
  EXPECT_EQ(error.rfind("failed to initialize plugin `updater`: ", 0), 0u) << error;
  EXPECT_NE(error, kNoDisplay);
}

// make_updater checks the endpoint list before the install location: an empty list is reported
// even though there is no location either.
TEST(UpdaterPlugin, MakingTheUpdaterReportsNoEndpointsAndNoInstallLocation) {
  // This test program lies outside a bundle, so it has no install location.
  ASSERT_FALSE(bundle::install_location(executable_path()).ok());
  struct Case {
    nlohmann::json settings;
    std::string error;
  };
  const Case cases[] = {
      {{{"endpoints", nlohmann::json::array()}, {"pubkey", "a2V5"}}, "Updater does not have any endpoints set."},
      {{{"endpoints", {"https://u.example/latest.json"}}, {"pubkey", "a2V5"}},
       std::string(bundle::kNoInstallLocation)},
  };
  for (const Case& c : cases) {
    std::string made;
    // make_updater runs inside the probe, where the app handle exists; the build's own result is
    // ignored.
    build_with(c.settings, [&](AppHandle& app) {
      auto updater = make_updater(app);
      made = updater.ok() ? "made" : updater.error().message;
    });
    EXPECT_EQ(made, c.error) << c.settings.dump();
  }
}

}  // namespace
}  // namespace sash

// The process is recorded before GoogleTest removes its own flags from argv, so the recording sees
// the full argument list.
int main(int argc, char** argv) {
  sash::record_process(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
