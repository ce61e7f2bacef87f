// Fatal stops: a report on standard error, then exit status 101 (or, on a
// thread started by spawn_named_thread, the end of that thread only).
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace sash {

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
                        std::source_location where = std::source_location::current());

namespace detail {
void set_thread_name(std::string name, bool catches_fatal);
}

}  // namespace sash
