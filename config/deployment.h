// The deployment this build was made for (service, update service, identity).
#pragma once

#include <string_view>

namespace quilo {

struct Deployment {
  std::string_view service_host;
  std::string_view entry_url;       // the first window entry's url text
  std::string_view entry_kind;      // "External", "App" or "CustomProtocol"
  bool window_entry;                // false: the window list is empty
  std::string_view update_endpoint;
  bool updater;                     // false: `plugins` holds no "updater"
  std::string_view identifier;
  std::string_view update_pubkey;
  std::string_view version;
  std::string_view opener_program;
};

// Defined by the deployment library linked into the executable.
const Deployment& deployment();

}  // namespace quilo
