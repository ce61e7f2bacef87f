// What the process was started with, recorded once at start: the executable's
// path (for the update's install location and the relaunch) and the arguments.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sash/base/result.h"

namespace sash {

// Call first thing in main().
void record_process(int argc, char** argv);

// The running executable's canonical path, or an error saying that the path
// contains a symbolic link (then there is no relaunch either).
const Result<std::filesystem::path>& executable_path();

// The command-line arguments without the program name.
const std::vector<std::string>& process_arguments();

// Sets `name` in this process's environment for the process's own use, unless
// it is set already (a value the user set stays theirs). Programs started for
// the user (child_environment) do not see a value set here. Call before any
// other thread starts: setenv is not safe beside another thread's getenv.
void set_own_environment_variable(const char* name, const char* value);

// This process's environment as "NAME=value" entries, less what
// set_own_environment_variable added: what a program started on the user's
// behalf gets, as if it had been started beside us.
std::vector<std::string> child_environment();

// Spawn attributes for a program this process starts: every signal at its
// default disposition and none blocked, whatever this process chose for
// itself (GTK ignores SIGPIPE, and an ignored signal survives exec).
class CleanSpawnAttributes {
 public:
  CleanSpawnAttributes();
  ~CleanSpawnAttributes();
  CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
  CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;

  // 0, or the error number of the set-up call that failed: the program must
  // not be started with what this process had then.
  int error() const { return error_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool initialised_ = false;
  int error_ = 0;
};

// One standard stream of a program this process starts.
struct SpawnStream {
  enum class Kind {
    Inherited,   // this process's own stream of that number
    NullDevice,  // /dev/null, for reading or writing as the stream is used
    Descriptor,  // `fd` of this process
  };
  static SpawnStream inherited() { return {Kind::Inherited, -1}; }
  static SpawnStream null_device() { return {Kind::NullDevice, -1}; }
  static SpawnStream descriptor(int fd) { return {Kind::Descriptor, fd}; }

  Kind kind = Kind::Inherited;
  int fd = -1;
};

// Spawn file actions for a program this process starts: its standard
// streams as given and no other descriptor of this process. The web engine
// and GLib hold descriptors without close-on-exec, and a program of ours or
// the user's has no business with any of them. The streams are set in order
// from 0: a descriptor given for a later stream must not be the number of an
// earlier stream that is set to something else.
class StandardStreamsOnly {
 public:
  StandardStreamsOnly(SpawnStream input, SpawnStream output, SpawnStream error);
  ~StandardStreamsOnly();
  StandardStreamsOnly(const StandardStreamsOnly&) = delete;
  StandardStreamsOnly& operator=(const StandardStreamsOnly&) = delete;

  // 0, or the error number of the set-up call that failed: the program must
  // not be started then, since it would get what this process holds.
  int error() const { return error_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool initialised_ = false;
  int error_ = 0;
};

// Starts `program` (looked up in PATH when `search_path`) with `argv` and
// `envp`: its standard streams as `streams` sets them up and nothing else of
// this process, every signal at its default and none blocked. 0 with the
// child's number in `pid`, or the error number of the set-up or the start
// that failed; then nothing was started.
int spawn_clean(pid_t& pid, const char* program, const StandardStreamsOnly& streams, char* const argv[],
                char* const envp[], bool search_path = false);

}  // namespace sash
