/*
 * Runs the once-per-launch update check as a fixed sequence of steps: check, ask, install,
 * restart. The first failure stops the sequence and is reported as one line with the failure
 * prefix. run_update_check only drives the UpdateSteps callbacks, so it can be tested with fake
 * steps. check_for_update supplies the real steps, which share one updater agent. The check step
 * creates that agent, and the install step reuses it, so install must only run after check has
 * succeeded.
 */
#include "src/update_check.h"

#include <future>
#include <utility>

#include "sash/base/runtime.h"
#include "sash/dialog.h"
#include "sash/updater_plugin.h"
#include "src/error_line.h"

namespace quilo {
namespace {

constexpr std::string_view kQuestionTitle = "アップデート";
constexpr std::string_view kAccept = "更新する";
constexpr std::string_view kLater = "後で";
constexpr std::string_view kFailurePrefix = "アップデートの確認に失敗しました: ";

}  // namespace

std::string update_question(std::string_view version) {
  std::string text = "新しいバージョン(";
  text += version;
  text += ")があります。今すぐ更新しますか?\n更新するとアプリが再起動します。";
  return text;
}

std::string update_failure_line(std::string_view error_text) {
  std::string line(kFailurePrefix);
  line += error_text;
  return line;
}

bool await_answer(std::function<bool()> show) {
  try {
    // get() waits for the job and rethrows any exception the job threw, which the catch below
    // turns into a refusal.
    return sash::runtime::spawn_blocking<bool>(std::move(show)).get();
  } catch (...) {
    // The job threw, or was dropped before it ran: no consent.
    return false;
  }
}

void run_update_check(const UpdateSteps& steps) {
  auto found = steps.check();
  if (!found) {
    steps.report(update_failure_line(found.error().message));
    return;
  }
  // A successful check with an empty offer means there is no update, so the pass ends without a
  // report.
  if (!*found) return;
  const sash::updater::UpdateOffer& offer = **found;

  // A refusal, or a dialog job that failed (await_answer then answers false), ends the pass
  // silently.
  if (!steps.ask(update_question(offer.version))) return;

  if (auto installed = steps.install(offer); !installed) {
    steps.report(update_failure_line(installed.error().message));
    return;
  }
  // This is reached only after a successful install.
  steps.restart();
}

void check_for_update(sash::AppHandle app) {
  // Made by the first step, used again by the download; the agent ends
  // with this task.
  std::optional<sash::updater::UpdateAgent> updater;

  UpdateSteps steps;
  steps.check = [&]() -> sash::Result<std::optional<sash::updater::UpdateOffer>> {
    auto made = sash::make_updater(app);
    if (!made) return made.take_error();
    // The agent is stored in the shared optional so that the install step can use it;
    // run_update_check calls install only after this step has returned an offer.
    updater.emplace(std::move(*made));
    return updater->check();
  };
  steps.ask = [&](const std::string& message) {
    sash::MessageDialog dialog;
    dialog.title = std::string(kQuestionTitle);
    dialog.message = message;
    dialog.kind = sash::MessageKind::Info;
    dialog.ok_label = std::string(kAccept);
    dialog.cancel_label = std::string(kLater);
    // The dialog and handle are captured by value, so the blocking job holds its own copies rather
    // than references to this lambda's locals.
    return await_answer([dialog, app] { return dialog.blocking_show(app); });
  };
  steps.install = [&](const sash::updater::UpdateOffer&) {
    // Both callbacks are empty: progress and completion are ignored, and only the returned result
    // matters.
    return updater->download_and_install([](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  };
  steps.restart = [&] { app.restart(); };
  steps.report = [](std::string_view line) { write_error_line(line); };
  run_update_check(steps);
}

}  // namespace quilo
