// The opener facility: hands an address to the system's default browser or handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sash/app.h"
#include "sash/base/result.h"

namespace sash {

class Opener {
 public:
  // `program` is the system's opener command (a compiled-in setting).
  explicit Opener(std::string program);

  // Runs the opener with the address as its one argument (never through a
  // shell), standard streams on the null device, and waits for it; exit 0 is
  // success. Errors: the OS text when it cannot be started, or
  // `Launcher "<program>" "<address>" failed with ExitStatus(unix_wait_status(N))`.
  Result<void> open_url(std::string_view address) const;

  const std::string& program() const { return program_; }

 private:
  std::string program_;
};

// The "opener" plug-in: manages an Opener running `program` (reach it with
// app.state<Opener>()).
std::unique_ptr<Plugin> opener_plugin(std::string program);

}  // namespace sash
