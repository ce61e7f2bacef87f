#include "sash/bundle/privileged_move.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sash/base/control_characters.h"
#include "sash/base/os_error.h"
#include "sash/base/process.h"
#include "sash/bundle/temp_dir.h"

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
                                    const std::filesystem::path& install_location) {
  const std::string from = shell_quote(extracted.string());
  const std::string to = shell_quote(install_location.string());
  // Root's own folder on the bundle's file system, made where the user may
  // not write: nothing in it can be swapped by the user while root works.
  const std::string staging =
      shell_quote((install_location.parent_path() / (std::string(kBackupPrefix) + "XXXXXX")).string());
  // mv falls back to a copy and a delete when a rename fails, which could
  // leave the old bundle half deleted, or wholly elsewhere; these moves are
  // renames or nothing.
  const std::string rename_only =
      "rn() { perl -e 'rename($ARGV[0], $ARGV[1]) or die \"cannot move $ARGV[0] to $ARGV[1]: $!\\n\"' "
      "-- \"$1\" \"$2\"; }; ";
  // The new bundle was unpacked by the user who updates; in a folder that
  // needs administrator rights it must not stay that user's to change, so it
  // takes the old bundle's owner and group, in root's folder (links are
  // changed themselves, never followed out of the bundle; the modes stay).
  // -T: never move into an existing directory of that name. A failed removal
  // of the old bundle after the new one is in place is no failure of the
  // update: what nobody can remove stays in root's folder.
  return "s=$(mktemp -d -- " + staging + ") || exit 1; " + rename_only +
         "mv -T -- " + from + " \"$s/new_app\" && chown -R -P -h --reference=" + to + " -- \"$s/new_app\" && " +
         "rn " + to + " \"$s/current_app\" || { rm -rf -- \"$s\"; exit 1; }; " +
         "if rn \"$s/new_app\" " + to + "; then rm -rf -- \"$s\" || true; exit 0; fi; " +
         "if rn \"$s/current_app\" " + to + "; then rm -rf -- \"$s\"; exit 1; fi; " +
         "rm -rf -- \"$s/new_app\"; " +
         "printf '%s\\n' \"the previous version could not be moved back and is kept at $s/current_app\" >&2; exit 1";
}

Result<void> run_with_pkexec(const std::string& shell_command) {
  return run_and_wait({"pkexec", "/bin/sh", "-c", shell_command});
}

namespace {

// What a line of the child's output looks like in an error text: no control
// characters, no surrounding blanks.
std::string printable(std::string_view line) {
  const std::string out = without_control_characters(line);
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// A longer line keeps only its beginning: an error text needs no more.
constexpr std::size_t kMaxLine = 4096;

// Reads `fd` to its end; the last line that holds something.
std::string last_line_of(int fd) {
  std::string last, current;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        if (std::string line = printable(current); !line.empty()) last = std::move(line);
        current.clear();
      } else if (current.size() < kMaxLine) {
        current += chunk[i];
      }
    }
  }
  if (std::string line = printable(current); !line.empty()) last = std::move(line);
  return last;
}

}  // namespace

Result<void> run_and_wait(const std::vector<std::string>& args) {
  if (args.empty()) return fail("");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child's output goes to us, not to the standard streams this process
  // shares with the application (its standard output is the agent's socket);
  // it reads nothing. Close-on-exec, so that no other child holds the pipe.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(args[0] + ": " + os_error_text(errno));
  // Nothing else of this process's either (pkexec's command runs as root),
  // and no signal ignored or blocked.
  const StandardStreamsOnly streams(SpawnStream::null_device(), SpawnStream::descriptor(out[1]),
                                    SpawnStream::descriptor(out[1]));
  pid_t pid = 0;
  const int rc = spawn_clean(pid, argv[0], streams, argv.data(), environ, /*search_path=*/true);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return fail(args[0] + ": " + os_error_text(rc));
  }
  std::string last = last_line_of(out[0]);
  ::close(out[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return success();
  return fail(last);
}

}  // namespace sash::bundle
