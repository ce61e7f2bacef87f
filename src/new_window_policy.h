// The main window's new-window policy: the program shows one window only.
#pragma once

#include <string_view>

#include "sash/url/url.h"
#include "sash/window.h"
#include "src/navigation_policy.h"

namespace quilo {

// True for about, blob, data and javascript: addresses that mean something
// only inside a page, so a new-window request for them is dropped.
bool is_page_only_scheme(std::string_view scheme);

// The new-window handler: hands every other address to `open_in_browser`,
// and always denies the window.
sash::WindowOpenAnswer handle_new_window(const sash::url::Url& address, const OpenInBrowser& open_in_browser);

}  // namespace quilo
