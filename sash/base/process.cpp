/*
 * Records how the program was started and spawns child programs with a reset signal state, only
 * the three standard streams and an environment without the variables this process set for itself.
 * record_process must run first: until then executable_path holds an error and the argument list
 * is empty. set_own_environment_variable and child_environment share the list of names the process
 * added.
 */
#include "sash/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

extern char** environ;

namespace sash {
namespace {

Result<std::filesystem::path> g_executable{Error("the running executable was not recorded")};
std::vector<std::string> g_arguments;
std::vector<std::string> g_own_variables;

// The path the program was started by, made absolute. The kernel's own view
// (/proc/self/exe) has every link resolved, so comparing the two tells
// whether the path went through a symbolic link.
Result<std::filesystem::path> find_executable(const char* argv0) {
  namespace fs = std::filesystem;
  // AT_EXECFN is the path given to execve; when the auxiliary vector lacks it or it is empty,
  // argv[0] is used.
  const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (!started || !*started) started = argv0;
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("cannot find the running executable: " + ec.message());
  // With no start path at all, the resolved path is returned unchecked, as it is when the path
  // cannot be made absolute.
  if (!started) return real;
  fs::path given = fs::absolute(started, ec).lexically_normal();
  if (ec) return real;
  // Example: started as /usr/bin/app where that is a link to /opt/app/app, given and real differ
  // and the result is an error; lexically_normal removes only . and .. steps.
  if (given != real)
    return Error("the path of the running executable contains a symbolic link: " + given.string());
  return real;
}

}  // namespace

void record_process(int argc, char** argv) {
  g_executable = find_executable(argc > 0 ? argv[0] : nullptr);
  // Skips argv[0]; with argc 0 the lookup gets no argv[0] and the argument list is empty.
  g_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const Result<std::filesystem::path>& executable_path() { return g_executable; }

const std::vector<std::string>& process_arguments() { return g_arguments; }

void set_own_environment_variable(const char* name, const char* value) {
  // A variable already present is left alone and not recorded, so child_environment passes it on.
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) == 0) g_own_variables.emplace_back(name);
}

std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' counts as a name in full.
    const std::string_view name = text.substr(0, text.find('='));
    const bool own = std::any_of(g_own_variables.begin(), g_own_variables.end(),
                                 [&](const std::string& own_name) { return own_name == name; });
    if (!own) out.emplace_back(text);
  }
  return out;
}

CleanSpawnAttributes::CleanSpawnAttributes() {
  error_ = ::posix_spawnattr_init(&attr_);
  if (error_ != 0) return;
  initialised_ = true;
  // Children start with no blocked signals and every signal at its default action; error_ keeps
  // the first failing call's code, and initialised_ limits the destructor to what init created.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);  // the C library leaves out the signals it keeps for itself
  if ((error_ = ::posix_spawnattr_setsigmask(&attr_, &none)) != 0) return;
  if ((error_ = ::posix_spawnattr_setsigdefault(&attr_, &all)) != 0) return;
  error_ = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

CleanSpawnAttributes::~CleanSpawnAttributes() {
  if (initialised_) ::posix_spawnattr_destroy(&attr_);
}

StandardStreamsOnly::StandardStreamsOnly(SpawnStream input, SpawnStream output, SpawnStream error) {
  error_ = ::posix_spawn_file_actions_init(&actions_);
  if (error_ != 0) return;
  initialised_ = true;
  const SpawnStream streams[] = {input, output, error};
  // streams is indexed by descriptor number, 0 to 2.
  for (int number = STDIN_FILENO; number <= STDERR_FILENO; ++number) {
    const SpawnStream& stream = streams[number];
    switch (stream.kind) {
      case SpawnStream::Kind::Inherited:
        break;
      case SpawnStream::Kind::NullDevice:
        error_ = ::posix_spawn_file_actions_addopen(&actions_, number, "/dev/null",
                                                    number == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
      case SpawnStream::Kind::Descriptor:
        // Onto its own number as well: the C library then clears its
        // close-on-exec flag.
        error_ = ::posix_spawn_file_actions_adddup2(&actions_, stream.fd, number);
        break;
    }
    if (error_ != 0) return;
  }
  // Every descriptor from 3 up is closed in the child, so only the three standard streams pass on.
  error_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
}

StandardStreamsOnly::~StandardStreamsOnly() {
  if (initialised_) ::posix_spawn_file_actions_destroy(&actions_);
}

int spawn_clean(pid_t& pid, const char* program, const StandardStreamsOnly& streams, char* const argv[],
                char* const envp[], bool search_path) {
  // Returns 0 or an error number, as posix_spawn does; a failed set-up of either helper is
  // returned before spawning. search_path picks posix_spawnp, which looks the program up in PATH.
  if (streams.error() != 0) return streams.error();
  const CleanSpawnAttributes attributes;
  if (attributes.error() != 0) return attributes.error();
  return search_path ? ::posix_spawnp(&pid, program, streams.get(), attributes.get(), argv, envp)
                     : ::posix_spawn(&pid, program, streams.get(), attributes.get(), argv, envp);
}

}  // namespace sash
