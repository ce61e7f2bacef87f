// The update agent's side of the conversation: it makes the updater, checks,
// and on request downloads, verifies and installs the offered update.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>

#include "sash/base/result.h"
#include "sash/bundle/privileged_move.h"
#include "sash/updater/update_check.h"

namespace sash::updater::agent {

struct AgentOptions {
  // Where the update goes: the bundle around the agent's own executable.
  Result<std::filesystem::path> install_location = Error("no install location");
  Platform platform = Platform::current();
  bundle::PrivilegedRunner run_privileged = bundle::run_with_pkexec;
  // Called once the installation is about to start: from then on the agent
  // finishes its work even when the window's process is gone.
  std::function<void()> on_install_start = [] {};
};

// Reads requests from `in` and writes replies to `out` until the
// conversation ends; 0 then, or 2 when a request cannot be read.
int serve(std::istream& in, std::ostream& out, const AgentOptions& options);

}  // namespace sash::updater::agent
