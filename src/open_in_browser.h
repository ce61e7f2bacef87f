// Hands an address to the system's default browser or handler.
#pragma once

#include <functional>

#include "sash/app.h"
#include "sash/opener.h"
#include "sash/url/url.h"

namespace quilo {

// Hands `address` to `opener` and returns at once; when the opener fails, a
// line "外部ブラウザで開けませんでした(<address>): <error>" goes to standard
// error (from the main loop, once the opener has ended). `then` runs after
// that, when the opener has ended or could not start.
void open_with(const sash::Opener& opener, const sash::url::Url& address, std::function<void()> then = {});

// open_with the application's opener facility (registered first by app_main;
// its absence is a programming error and a fatal stop).
void open_in_browser(const sash::AppHandle& app, const sash::url::Url& address);

}  // namespace quilo
