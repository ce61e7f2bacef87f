// UTF-8 checks and repairs for texts that come from the file system.
#pragma once

#include <string>
#include <string_view>

namespace quilo {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Valid UTF-8 `text` without leading and trailing Unicode White_Space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace quilo
