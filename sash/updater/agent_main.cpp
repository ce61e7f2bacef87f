// The update agent program: started by the application, beside it in the
// bundle, for one check; it talks on its standard input and output.
#include <signal.h>
#include <sys/prctl.h>

#include <iostream>

#include "sash/base/process.h"
#include "sash/bundle/install_location.h"
#include "sash/updater/agent.h"

int main(int argc, char** argv) {
  sash::record_process(argc, argv);
  // A check or download outlives no window: end with the application...
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // ...and learn of its end from a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);

  sash::updater::agent::AgentOptions options;
  options.install_location = sash::bundle::install_location(sash::executable_path());
  // Half-moved bundles are worse than a finished update nobody restarts into.
  options.on_install_start = [] { ::prctl(PR_SET_PDEATHSIG, 0); };
  return sash::updater::agent::serve(std::cin, std::cout, options);
}
