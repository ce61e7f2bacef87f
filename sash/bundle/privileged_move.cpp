#include "sash/bundle/privileged_move.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace sash::bundle {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string privileged_move_command(const std::filesystem::path& extracted,
                                    const std::filesystem::path& install_location,
                                    const std::filesystem::path& backup) {
  const std::string from = shell_quote(extracted.string());
  const std::string to = shell_quote(install_location.string());
  const std::string old = shell_quote(backup.string());
  // -T: never move into an existing directory of that name. A failed removal
  // of the old bundle after the new one is in place is no failure of the
  // update.
  return "mv -T -- " + to + " " + old + " || exit 1; " +
         "if mv -T -- " + from + " " + to + "; then rm -rf -- " + old + " || true; " +
         "else mv -T -- " + old + " " + to + "; exit 1; fi";
}

Result<void> run_with_pkexec(const std::string& shell_command) {
  return run_and_wait({"pkexec", "/bin/sh", "-c", shell_command});
}

Result<void> run_and_wait(const std::vector<std::string>& args) {
  if (args.empty()) return fail("");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return fail("");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return success();
  return fail("");
}

}  // namespace sash::bundle
