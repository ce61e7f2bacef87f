// The opener facility: hands an address to the system's default browser or handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sash/app.h"
#include "sash/base/result.h"

namespace sash {

class HandOverGate;

class Opener {
 public:
  using Done = std::function<void(Result<void>)>;

  // `program` is the system's opener command (a compiled-in setting). With a
  // gate, only the hand-overs it admits start (the others are dropped
  // silently); without one, every call starts the program.
  explicit Opener(std::string program, std::shared_ptr<HandOverGate> gate = nullptr);

  // Starts the opener with the address as its one argument (never through a
  // shell): standard streams on the null device, no other descriptor of this
  // process, the environment less what the window shell set for itself.
  // Returns at once; the main loop never waits for the program. `done` gets
  // the outcome on the main loop once the program has ended (exit 0 is
  // success), or at once when it cannot be started; it is not called for a
  // dropped hand-over. Errors: the OS text when it cannot be started, or
  // `Launcher "<program>" "<address>" failed with ExitStatus(unix_wait_status(N))`.
  void open_url(std::string_view address, Done done) const;

  const std::string& program() const { return program_; }

 private:
  std::string program_;
  std::shared_ptr<HandOverGate> gate_;
};

// The "opener" plug-in: manages an Opener running `program`, gated by the
// application's hand-over gate (reach it with app.state<Opener>()).
std::unique_ptr<Plugin> opener_plugin(std::string program);

}  // namespace sash
