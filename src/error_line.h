// Recoverable failures: one line on standard error, and the program goes on.
#pragma once

#include <string_view>

namespace quilo {

// Writes `text` and a line feed to standard error in one write, so that the
// line is not interleaved with other threads' output.
void write_error_line(std::string_view text);

}  // namespace quilo
