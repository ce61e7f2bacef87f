#include "sash/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sash/base/os_error.h"

extern char** environ;

namespace sash {
namespace {

// A text in double quotes as a debug form shows it.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(std::string program) : program_(std::move(program)) {}
  std::string name() const override { return "opener"; }
  Result<void> initialize(AppHandle& app, const nlohmann::json&) override {
    app.manage(std::make_shared<Opener>(program_));
    return success();
  }

 private:
  std::string program_;
};

}  // namespace

Opener::Opener(std::string program) : program_(std::move(program)) {}

Result<void> Opener::open_url(std::string_view address) const {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string argument(address);
  // The address is the one argument; a serialised URL begins with its scheme,
  // so the opener never reads it as an option.
  char* argv[] = {const_cast<char*>(program_.c_str()), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error(os_error_text(rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(os_error_text(errno));
  }
  if (status == 0) return success();
  return Error("Launcher " + debug_quoted(program_) + " " + debug_quoted(address) + " failed with ExitStatus(unix_wait_status(" +
               std::to_string(status) + "))");
}

std::unique_ptr<Plugin> opener_plugin(std::string program) {
  return std::make_unique<OpenerPlugin>(std::move(program));
}

}  // namespace sash
