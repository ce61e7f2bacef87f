// The program's entry: wires the window shell, assembles the application
// context and hands the main thread to the event loop.
#pragma once

namespace quilo {

// Runs on the main thread; ends only through the event loop or a fatal stop.
[[noreturn]] void app_main();

}  // namespace quilo
