// The compiled-in configuration record of this build's deployment.
#pragma once

#include <string_view>

#include "sash/context.h"

namespace quilo {

inline constexpr std::string_view kProductName = "Quilo";

// Builds the record from the deployment's values. An entry address that does
// not parse is a fatal stop on the calling thread (it is a packaging fault).
sash::BuiltInConfig built_in_config();

// The window address the deployment names: parsed for an external address
// (or a custom-protocol one), the text alone for an application path.
sash::WindowUrl window_url(std::string_view kind, std::string_view text);

}  // namespace quilo
