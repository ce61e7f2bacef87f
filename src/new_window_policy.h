// The main window's new-window policy: the program shows one window only.
#pragma once

#include <optional>

#include <string_view>

#include "sash/url/url.h"
#include "sash/window.h"
#include "src/navigation_policy.h"

namespace quilo {

// True for about, blob, data and javascript: addresses that mean something
// only inside a page, so a new-window request for them is dropped.
bool is_page_only_scheme(std::string_view scheme);

// The new-window handler: hands every other address to `open_in_browser`,
// and always denies the window. A `file` address is handed over only for a
// page that is itself a `file` page (`asking_page`, the address of the page
// that asked, when known): the engine keeps remote pages away from local
// files by every other road, and a page's window.open must not be one.
sash::WindowOpenAnswer handle_new_window(const sash::url::Url& address,
                                         const std::optional<sash::url::Url>& asking_page,
                                         const OpenInBrowser& open_in_browser);

}  // namespace quilo
