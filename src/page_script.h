// The page script that sends plain clicks on links to other sites to the
// new-window handler (and so to the system browser) instead of the window.
#pragma once

#include <string>
#include <string_view>

namespace quilo {

inline constexpr std::string_view kBaseHostPlaceholder = "__BASE_HOST__";

// The fixed template: ASCII, holding kBaseHostPlaceholder once, as the
// initial value of the script's constant `baseHost`.
std::string_view page_script_template();

// The template with every placeholder replaced by the JSON string literal of
// `base_host`. Rendered once per launch by the set-up step.
std::string render_page_script(std::string_view base_host);

}  // namespace quilo
