// Fatal stops: a report on standard error, then exit status 101 (or, on a
// thread started by spawn_named_thread, the end of that thread only).
#pragma once

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <string>
#include <string_view>

namespace sash {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 with libstdc++ 12 (the fuzz build) has no std::source_location;
// these builtins give the caller's place the same way.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    return SourceLocation{file, line, column};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }
  const char* file_;
  unsigned line_;
  unsigned column_;
};
#endif

inline constexpr int kFatalExitStatus = 101;

// Marks the calling thread as the main thread for fatal reports ("main").
void init_main_thread();

// The name fatal reports use for the calling thread ("<unnamed>" if none).
std::string current_thread_name();

// Thrown by fatal() on a thread started by spawn_named_thread; that thread's
// wrapper catches it and reports the stop to the joiner. Never catch it elsewhere.
struct FatalStop {};

// Writes "thread '<name>' stopped at <file>:<line>:<column>:\n<message>\n" to
// standard error. On the main thread (or any thread not started by
// spawn_named_thread) the process then exits with status 101.
[[noreturn]] void fatal(std::string_view message,
                        SourceLocation where = SourceLocation::current());

namespace detail {
void set_thread_name(std::string name, bool catches_fatal);
}

}  // namespace sash
