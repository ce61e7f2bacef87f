/*
 * Formats fatal reports with the calling thread's name and source place, writes each in a single
 * call, then either unwinds the thread or ends the process. The name and the catch flag are
 * thread-local, set by init_main_thread or set_thread_name.
 */
#include "sash/base/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sash {
namespace {
thread_local std::string t_name;
thread_local bool t_catches_fatal = false;
}  // namespace

void init_main_thread() { detail::set_thread_name("main", false); }

std::string current_thread_name() { return t_name.empty() ? "<unnamed>" : t_name; }

void detail::set_thread_name(std::string name, bool catches_fatal) {
  t_name = std::move(name);
  t_catches_fatal = catches_fatal;
}

void fatal(std::string_view message, SourceLocation where) {
  std::string report = "thread '" + current_thread_name() + "' stopped at " + where.file_name() + ":" +
                       std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n";
  report.append(message);
  report += '\n';
  // One write, so that the report is not interleaved with other threads' lines.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, report.data(), report.size());
  // Threads marked as catching get FatalStop instead of an exit; all others flush stdio and _Exit
  // with 101.
  if (t_catches_fatal) throw FatalStop{};
  std::fflush(nullptr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace sash
