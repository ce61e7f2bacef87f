/*
 * Registers the opener and dialog plugins and the set-up step on a builder, then builds the
 * application context on its own named thread with an 8 MiB stack and has the main thread wait for
 * it through join. The context must exist before build, which then takes it and enters the event
 * loop with a handler that ignores every event. A thread that cannot start, or one that ends
 * without a context, stops the process.
 */
#include "src/app_main.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "config/app_context.h"
#include "config/deployment.h"
#include "sash/app.h"
#include "sash/base/fatal.h"
#include "sash/base/thread.h"
#include "sash/dialog.h"
#include "sash/opener.h"
#include "src/setup_shell.h"

namespace quilo {
namespace {

// At most 15 bytes: Linux lists threads under their first 15 only.
constexpr std::string_view kContextThreadName = "context-builder";
// 8 MiB, the size the fatal message below names.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

}  // namespace

void app_main() {
  sash::Builder builder;
  builder.plugin(sash::opener_plugin(std::string(deployment().opener_program)))
      .plugin(sash::dialog_plugin())
      .setup(setup_shell);

  auto thread = sash::spawn_named_thread<sash::AppContext>(
      std::string(kContextThreadName), kContextThreadStack,
      [assets = embedded_asset_table()] { return run_app_context_builder(assets); });
  if (!thread) sash::fatal("unable to create thread with 8MiB stack: " + thread.error().message);
  std::optional<sash::AppContext> context = thread->join();
  // An empty join means the builder thread failed; _exit ends the process at once, skipping exit
  // handlers.
  if (!context) {
    // The thread's own fatal report is already out; one plain line follows.
    static constexpr std::string_view kLine = "the generated context panicked during creation\n";
    // The result of write is ignored: once this line fails, nothing is left to report to.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, kLine.data(), kLine.size());
    ::_exit(sash::kFatalExitStatus);
  }

  auto app = std::move(builder).build(std::move(*context));
  if (!app) sash::fatal("Quilo Desktop の起動に失敗しました: " + app.error().message);
  app->run([](sash::AppHandle&, const sash::RunEvent&) {});
}

}  // namespace quilo
