// The once-per-launch update check: ask the update service, ask the user one
// question, and on consent download, verify, install and restart.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sash/app.h"
#include "sash/base/result.h"
#include "sash/updater/agent_client.h"

namespace quilo {

// The question's message for an offered version (inserted as it is).
std::string update_question(std::string_view version);

// The one standard-error line of a failed update check, without its line feed.
std::string update_failure_line(std::string_view error_text);

// Runs `show` on the run time's blocking pool and waits for it; a job that
// fails or never runs answers false.
bool await_answer(std::function<bool()> show);

// The facilities the check drives, in the order it calls them.
struct UpdateSteps {
  // Makes the updater and asks the service: no update, an update, or an error.
  std::function<sash::Result<std::optional<sash::updater::UpdateOffer>>()> check;
  // Shows the question and waits for the answer: true only for consent.
  std::function<bool(const std::string& message)> ask;
  // Downloads, verifies and installs the offered release.
  std::function<sash::Result<void>(const sash::updater::UpdateOffer&)> install;
  // Starts the new version; does not return in the application.
  std::function<void()> restart;
  // Writes one failure line.
  std::function<void(std::string_view line)> report;
};

// One pass of the check with the given facilities: the first error ends it
// with one failure line; a refusal or no update ends it silently.
void run_update_check(const UpdateSteps& steps);

// The update-check task, spawned detached by the set-up step.
void check_for_update(sash::AppHandle app);

}  // namespace quilo
