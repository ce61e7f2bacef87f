/*
 * Picks the program to start after an update and starts it without waiting. relaunch asks
 * relaunch_program for the path, builds a null-terminated argv whose first entry is that path, and
 * spawns it with an empty signal mask.
 */
#include "sash/bundle/relaunch.h"

#include <signal.h>
#include <spawn.h>

#include "sash/bundle/bundle_info.h"

extern char** environ;

namespace sash::bundle {

namespace fs = std::filesystem;

fs::path relaunch_program(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return executable;
  if (auto name = bundle_executable_name(contents.parent_path())) return macos / *name;
  return executable;
}

void relaunch(const fs::path& executable, const std::vector<std::string>& args) {
  const fs::path program = relaunch_program(executable);
  std::vector<char*> argv;
  // argv points into program and args, which both outlive the posix_spawn call below, so no string
  // copies are needed.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The new process starts with no signal blocked, whatever this thread had.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag, posix_spawn ignores the mask set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
}

}  // namespace sash::bundle
