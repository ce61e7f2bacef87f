// Hands an address to the system's default browser or handler.
#pragma once

#include "sash/app.h"
#include "sash/opener.h"
#include "sash/url/url.h"

namespace quilo {

// Opens `address` with `opener` and waits for it; a failure writes
// "外部ブラウザで開けませんでした(<address>): <error>" on standard error.
void open_with(const sash::Opener& opener, const sash::url::Url& address);

// open_with the application's opener facility (registered first by app_main;
// its absence is a programming error and a fatal stop).
void open_in_browser(const sash::AppHandle& app, const sash::url::Url& address);

}  // namespace quilo
