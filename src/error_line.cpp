/*
 * Writes the text plus a line feed to standard error, looping over partial writes.
 */
#include "src/error_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quilo {

void write_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    // Interrupted writes are retried; other failures give up.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quilo
