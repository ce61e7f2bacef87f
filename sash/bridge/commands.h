// The commands the page bridge serves once the access check lets a call through.
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "sash/app.h"
#include "sash/base/result.h"

namespace sash::bridge {

struct CallContext {
  AppHandle app;
  std::string window_label;
  WebKitWebView* view;  // the calling web view; its toplevel is the calling window
};

// Answers a let-through call. Served: the app module's version, name,
// identifier, sash_version, bundle_type and supports_multiple_windows, and
// the calling window's title, scale_factor and inner_size. Any other
// "plugin:" command answers "command not served"; the channel fetch answers
// "channel not found" (this system opens no channels); a command without the
// prefix answers "command <cmd> not found" (the application defines none).
Result<nlohmann::json> dispatch(const CallContext& call, const std::string& cmd, const nlohmann::json& args);

}  // namespace sash::bridge
