// The builder and the application handle, without a display: GTK's start
// fails last in build(), after everything these tests look at.
#include "sash/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sash/bridge/dialog_page_script.h"
#include "sash/dialog.h"
#include "tests/sash/app_fixture.h"

namespace sash {
namespace {

// One line per initialize call, "<plug-in name> <settings as compact JSON>". Every Recorder in a
// test appends to the same Log by reference, so the vector shows the order across plug-ins.
struct Log {
  std::vector<std::string> lines;
};

// A plug-in that logs its own initialisation, hands back the page scripts it was built with, and
// fails with `failure` as the message when that string is non-empty.
class Recorder : public Plugin {
 public:
  Recorder(std::string name, Log& log, std::vector<std::string> scripts = {}, std::string failure = {})
      : name_(std::move(name)), log_(log), scripts_(std::move(scripts)), failure_(std::move(failure)) {}
  std::string name() const override { return name_; }
  // A plug-in with no entry under config.plugins receives JSON null, which dumps as "null"; that
  // is where "second null" comes from.
  Result<void> initialize(AppHandle&, const nlohmann::json& settings) override {
    log_.lines.push_back(name_ + " " + settings.dump());
    // The line is logged before the failure is returned, so a failing plug-in still shows in the
    // log. This lets the failure test tell that it ran and that the ones after it did not.
    if (!failure_.empty()) return Error(failure_);
    return success();
  }
  std::vector<std::string> page_scripts() const override { return scripts_; }

 private:
  std::string name_;
  // Held by reference: the Log must outlive every Recorder that writes to it, which the tests
  // ensure by keeping it on the stack through the whole build.
  Log& log_;
  std::vector<std::string> scripts_;
  std::string failure_;
};

using sash_test::Probe;

// Only the plug-in named "first" gets settings; every other plug-in name has no entry and sees
// null.
AppContext context_with_plugins(nlohmann::json first_settings) {
  AppContext context = sash_test::bare_context("com.example.sash.test", "Sash Test");
  context.config.plugins["first"] = std::move(first_settings);
  return context;
}

class BuilderTest : public ::testing::Test {
 protected:
  // Clearing both display variables before each test makes build() reach GTK's start and fail
  // there, whatever session the test runner was started from.
  void SetUp() override { sash_test::forget_display(); }
};

TEST_F(BuilderTest, PluginsInitialiseInRegistrationOrderWithTheirSettings) {
  Log log;
  auto built = std::move(Builder()
                   .plugin(std::make_unique<Recorder>("first", log))
                   .plugin(std::make_unique<Recorder>("second", log))
                   ).build(context_with_plugins({{"endpoints", {"https://u.example/x"}}}));
  // Registration order, not name order, decides who runs first. Each line carries exactly the
  // settings stored under that plug-in's name.
  EXPECT_EQ(log.lines, (std::vector<std::string>{R"(first {"endpoints":["https://u.example/x"]})", "second null"}));
  // With the plug-ins done, GTK's start is what fails without a display.
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "failed to initialise GTK: cannot open display");
}

TEST_F(BuilderTest, AFailingPluginStopsTheBuildWithItsName) {
  Log log;
  auto built = std::move(Builder()
                   .plugin(std::make_unique<Recorder>("first", log))
                   .plugin(std::make_unique<Recorder>("updater", log, std::vector<std::string>{}, "bad pubkey"))
                   .plugin(std::make_unique<Recorder>("third", log))
                   ).build(context_with_plugins(nullptr));
  ASSERT_FALSE(built.ok());
  // The plug-in's own message is wrapped with its name in backticks. The log below shows "third"
  // was never initialised, so the build stops at the first failure.
  EXPECT_EQ(built.error().message, "failed to initialize plugin `updater`: bad pubkey");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"first null", "updater null"}));
}

TEST_F(BuilderTest, TheHandleSeesEarlierPluginsAndItsOwnState) {
  Log log;
  bool probed = false;
  auto built =
      std::move(Builder()
          .plugin(std::make_unique<Recorder>("first", log, std::vector<std::string>{"a()", "b()"}))
          .plugin(dialog_plugin())
          .plugin(std::make_unique<Probe>([&](AppHandle& app) {
            probed = true;
            EXPECT_EQ(app.config().identifier, "com.example.sash.test");
            EXPECT_EQ(app.product_info().name, "Sash Test");
            // Scripts are gathered in registration order: the Recorder's two, then the dialog
            // plug-in's one. Plug-ins registered after the probe are not included yet.
            EXPECT_EQ(app.plugin_page_scripts(),
                      (std::vector<std::string>{"a()", "b()", std::string(bridge::kDialogPageScript)}));

            // A plug-in registered at run time is initialised at once; its
            // failure names it and leaves it out.
            auto late = app.plugin(std::make_unique<Recorder>("late", log, std::vector<std::string>{"late()"}, "nope"));
            ASSERT_FALSE(late.ok());
            EXPECT_EQ(late.error().message, "failed to initialize plugin `late`: nope");
            EXPECT_TRUE(app.plugin(std::make_unique<Recorder>("later", log, std::vector<std::string>{"later()"})).ok());
            // The failed "late" plug-in added nothing, so "later()" comes last rather than
            // "late()".
            EXPECT_EQ(app.plugin_page_scripts().back(), "later()");

            // State is stored once per type; copies of the handle share it.
            EXPECT_EQ(app.state<std::string>(), nullptr);
            // The first value managed for a type stays. The second call, for the same std::string
            // type, leaves "kept" in place.
            app.manage(std::make_shared<std::string>("kept"));
            app.manage(std::make_shared<std::string>("ignored"));
            // The copy reads the same stored state, as the next two checks show.
            AppHandle copy = app;
            ASSERT_NE(copy.state<std::string>(), nullptr);
            EXPECT_EQ(*copy.state<std::string>(), "kept");

            // The authority comes with a lock that is held for as long as `lock` lives, so it is
            // reached under that lock.
            auto [lock, authority] = app.permission_authority();
            EXPECT_TRUE(lock.owns_lock());
            EXPECT_NE(authority, nullptr);
          }))
          ).build(context_with_plugins(nullptr));
  // Shows the probe really ran before GTK's start failed; without it, the assertions inside the
  // lambda could be skipped silently.
  EXPECT_TRUE(probed);
  EXPECT_FALSE(built.ok());
}

TEST_F(BuilderTest, TheDialogPluginIsNamedDialog) { EXPECT_EQ(dialog_plugin()->name(), "dialog"); }

TEST_F(BuilderTest, TheInvokeKeyIsDrawnPerBuilder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    (void)std::move(Builder()
        .plugin(std::make_unique<Probe>([&](AppHandle& app) { keys.push_back(app.invoke_key()); }))
        ).build(context_with_plugins(nullptr));
  }
  ASSERT_EQ(keys.size(), 2u);
  // A key is 64 characters long, and two builders built one after the other get different keys.
  EXPECT_EQ(keys[0].size(), 64u);
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(BuilderTest, ConfigDirFollowsTheIdentifier) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/sash-config-test", 1);
  std::string dir;
  (void)std::move(Builder()
      .plugin(std::make_unique<Probe>([&](AppHandle& app) {
        auto found = app.app_config_dir();
        ASSERT_TRUE(found.ok());
        dir = found->string();
      }))
      ).build(context_with_plugins(nullptr));
  // The directory is XDG_CONFIG_HOME joined with the configured identifier.
  EXPECT_EQ(dir, "/tmp/sash-config-test/com.example.sash.test");
}

}  // namespace
}  // namespace sash
