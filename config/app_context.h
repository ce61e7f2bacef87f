// Assembles the application context the window shell starts from.
#pragma once

#include <string_view>

#include "config/embedded_assets.h"
#include "sash/context.h"

namespace quilo {

inline constexpr std::string_view kAuthors = "";
inline constexpr std::string_view kDescription = "Quilo をデスクトップアプリとして開くための WebView シェル";
inline constexpr std::string_view kPackageName = "quilo-desktop";

// The configuration record, the product information, the default window
// icon, `assets` and the page bridge's permission authority. A compiled-in
// value that does not parse (entry address, version) is a fatal stop on the
// calling thread; there is no error result.
sash::AppContext build_app_context(EmbeddedAssetTable assets);

// What the context thread runs: build_app_context, nothing else.
sash::AppContext run_app_context_builder(EmbeddedAssetTable assets);

}  // namespace quilo
