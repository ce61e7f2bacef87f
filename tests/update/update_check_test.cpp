// The update check's own logic: the question, the failure line, the answer
// of a blocking job, and the order of the steps with faked facilities.
#include "src/update_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quilo {
namespace {

using sash::updater::UpdateOffer;

// Each row checks the whole two-line message, line break included, with the version placed
// verbatim between the parentheses.
TEST(UpdateQuestion, InsertsTheVersionUnchangedIntoTheTwoLineMessage) {
  struct Case {
    const char* version;
    const char* expected;
  };
  const Case cases[] = {
      {"0.2.4",
       "\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3(0.2.4)"
       "\xE3\x81\x8C\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82"
       "\xE4\xBB\x8A\xE3\x81\x99\xE3\x81\x90\xE6\x9B\xB4\xE6\x96\xB0\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x81\x8B?"
       "\n"
       "\xE6\x9B\xB4\xE6\x96\xB0\xE3\x81\x99\xE3\x82\x8B\xE3\x81\xA8\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x81\x8C"
       "\xE5\x86\x8D\xE8\xB5\xB7\xE5\x8B\x95\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82"},
      // A pre-release keeps its suffix; odd text is not quoted or escaped.
      {"1.0.0-rc.1+build.7", "新しいバージョン(1.0.0-rc.1+build.7)があります。今すぐ更新しますか?\n更新するとアプリが再起動します。"},
      {"\"<b>\"", "新しいバージョン(\"<b>\")があります。今すぐ更新しますか?\n更新するとアプリが再起動します。"},
  };
  // Each failure is streamed with its version, so the failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(update_question(c.version), c.expected) << c.version;
}

TEST(UpdateFailureLine, IsTheFixedTextThenTheErrorText) {
  EXPECT_EQ(update_failure_line("The signature verification failed"),
            "アップデートの確認に失敗しました: The signature verification failed");
  // An empty error text still yields the fixed prefix and separator, with nothing after it.
  EXPECT_EQ(update_failure_line(""), "アップデートの確認に失敗しました: ");
}

// await_answer turns every outcome except a normal true return into false: a false result, a
// thrown exception and an empty job alike.
TEST(AwaitAnswer, IsTrueOnlyWhenTheJobCompletesWithTrue) {
  EXPECT_TRUE(await_answer([] { return true; }));
  EXPECT_FALSE(await_answer([] { return false; }));
  EXPECT_FALSE(await_answer([]() -> bool { throw std::runtime_error("no display"); }));
  EXPECT_FALSE(await_answer(nullptr));  // a job that cannot even be called
}

// The job records its thread id, and the test compares it with the caller's after the call has
// returned true. That return means the job has completed.
TEST(AwaitAnswer, RunsTheJobOffTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  EXPECT_TRUE(await_answer([&] {
    ran_on = std::this_thread::get_id();
    return true;
  }));
  EXPECT_NE(ran_on, caller);
}

// Builds an offer that carries only a version, for the flow table below.
UpdateOffer offer(std::string version) { return UpdateOffer{std::move(version)}; }

using CheckResult = sash::Result<std::optional<UpdateOffer>>;

// One path through run_update_check: what the faked check returns, the user's answer, the install
// result and the event list it must produce.
struct FlowCase {
  const char* name;
  CheckResult checked;
  bool consent;
  sash::Result<void> installed;
  std::vector<std::string> events;  // what the facilities saw, in order
};

TEST(RunUpdateCheck, CallsTheFacilitiesInOrderAndStopsAtTheFirstError) {
  const std::string q = update_question("0.2.4");
  const std::string fail = "アップデートの確認に失敗しました: ";
  // The rows cover each place the flow can stop. A failed check only reports, and no offer does
  // nothing. A refusal stops after asking, a failed install reports after installing, and success
  // ends in a restart.
  FlowCase cases[] = {
      {"check fails", sash::fail("error sending request for url (https://localhost/)"), true, sash::success(),
       {"report:" + fail + "error sending request for url (https://localhost/)"}},
      {"no update", std::optional<UpdateOffer>(), true, sash::success(), {}},
      {"declined", std::optional<UpdateOffer>(offer("0.2.4")), false, sash::success(), {"ask:" + q}},
      {"install fails", std::optional<UpdateOffer>(offer("0.2.4")), true,
       sash::fail("The signature verification failed"),
       {"ask:" + q, "install:0.2.4", "report:" + fail + "The signature verification failed"}},
      {"installed", std::optional<UpdateOffer>(offer("0.2.4")), true, sash::success(),
       {"ask:" + q, "install:0.2.4", "restart"}},
  };
  // Each row gets fresh fakes that append to a local log, so the calls of one row never appear in
  // the next.
  for (FlowCase& c : cases) {
    std::vector<std::string> events;
    UpdateSteps steps;
    // The fakes capture the row and the log by reference; both outlive the call to
    // run_update_check.
    steps.check = [&] { return c.checked; };
    steps.ask = [&](const std::string& message) {
      events.push_back("ask:" + message);
      return c.consent;
    };
    steps.install = [&](const UpdateOffer& r) {
      events.push_back("install:" + r.version);
      return c.installed;
    };
    steps.restart = [&] { events.push_back("restart"); };
    steps.report = [&](std::string_view line) { events.push_back("report:" + std::string(line)); };
    run_update_check(steps);
    EXPECT_EQ(events, c.events) << c.name;
  }
}

}  // namespace
}  // namespace quilo
