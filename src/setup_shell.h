// The set-up step: checks the configuration and creates the main window.
#pragma once

#include "sash/app.h"
#include "sash/base/result.h"

namespace quilo {

// Run once by the window shell on the main thread before the first event.
// Configuration faults are fatal stops; an error result stops the program
// through the window shell.
sash::Result<void> setup_shell(sash::App& app);

}  // namespace quilo
