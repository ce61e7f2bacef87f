// Text to its JSON string literal (RFC 8259).
#pragma once

#include <string>
#include <string_view>

#include "sash/base/result.h"

namespace sash::url {

// `"` + text + `"` with `"` and `\` escaped, \b \f \n \r \t as two-character
// escapes, other characters below U+0020 as \u00xx (lower-case hex), and
// everything else (solidus, non-ASCII) unchanged. Text that is not UTF-8 is an error.
Result<std::string> to_json_string(std::string_view text);

}  // namespace sash::url
