#include "sash/opener.h"

#include <glib.h>
#include <unistd.h>

#include <vector>

#include "sash/app_state.h"
#include "sash/base/os_error.h"
#include "sash/base/process.h"
#include "sash/hand_over_gate.h"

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
    app.manage(std::make_shared<Opener>(program_, app.state_ptr()->hand_over_gate));
    return success();
  }

 private:
  std::string program_;
};

// What the child watch needs once the program has ended.
struct Running {
  std::string program;
  std::string address;
  Opener::Done done;
};

void on_exit(GPid pid, gint status, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  g_spawn_close_pid(pid);
  if (!running.done) return;
  if (status == 0) {
    running.done(success());
  } else {
    running.done(Error("Launcher " + debug_quoted(running.program) + " " + debug_quoted(running.address) +
                       " failed with ExitStatus(unix_wait_status(" + std::to_string(status) + "))"));
  }
}

}  // namespace

Opener::Opener(std::string program, std::shared_ptr<HandOverGate> gate)
    : program_(std::move(program)), gate_(std::move(gate)) {}

void Opener::open_url(std::string_view address, Done done) const {
  if (gate_ && !gate_->admit(gate_->request_from_user(), HandOverGate::Clock::now())) return;

  // The program reads nothing and writes to nothing of ours, and gets none
  // of the engine's and GLib's descriptors that lack close-on-exec.
  const StandardStreamsOnly streams(SpawnStream::null_device(), SpawnStream::null_device(),
                                    SpawnStream::null_device());
  std::string argument(address);
  // The address is the one argument; a serialised URL begins with its scheme,
  // so the opener never reads it as an option.
  char* argv[] = {const_cast<char*>(program_.c_str()), argument.data(), nullptr};
  std::vector<std::string> environment = child_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = spawn_clean(pid, program_.c_str(), streams, argv, envp.data());
  if (rc != 0) {
    if (done) done(Error(os_error_text(rc)));
    return;
  }
  g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, on_exit,
                         new Running{program_, std::move(argument), std::move(done)},
                         [](gpointer data) { delete static_cast<Running*>(data); });
}

std::unique_ptr<Plugin> opener_plugin(std::string program) {
  return std::make_unique<OpenerPlugin>(std::move(program));
}

}  // namespace sash
