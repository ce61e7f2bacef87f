// Operating-system error texts as the program's messages show them.
#pragma once

#include <string>

namespace sash {

// "<description> (os error N)", e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// "Os { code: N, kind: K, message: \"<description>\" }", e.g. for EAGAIN
// "Os { code: 11, kind: WouldBlock, message: \"Resource temporarily unavailable\" }".
std::string os_error_debug(int error_number);

}  // namespace sash
