/*
 * Decides what happens to a page's request for a new window: the window is always denied, and the
 * address may go to the system browser instead.
 */
#include "src/new_window_policy.h"

#include <algorithm>
#include <array>

namespace quilo {

bool is_page_only_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 4> kPageOnly = {"about", "blob", "data", "javascript"};
  return std::find(kPageOnly.begin(), kPageOnly.end(), scheme) != kPageOnly.end();
}

sash::WindowOpenAnswer handle_new_window(const sash::url::Url& address,
                                         const std::optional<sash::url::Url>& asking_page,
                                         const OpenInBrowser& open_in_browser) {
  // A file address with no known asking page counts as coming from elsewhere.
  const bool local_file_from_elsewhere =
      address.scheme() == "file" && (!asking_page || asking_page->scheme() != "file");
  if (!is_page_only_scheme(address.scheme()) && !local_file_from_elsewhere) open_in_browser(address);
  return sash::WindowOpenAnswer::deny();
}

}  // namespace quilo
