#include "sash/updater/agent_client.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sash/base/os_error.h"
#include "sash/base/process.h"

extern char** environ;

namespace sash::updater {
namespace {

// More than any reply needs: a longer line means the agent has gone wrong.
constexpr std::size_t kMaxReplyLine = 1 << 20;

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

Result<UpdateAgent> UpdateAgent::start(const std::filesystem::path& program, agent::CheckRequest request) {
  int fds[2];
  // Close-on-exec, so that no other child (the web engine starts several)
  // keeps the agent's end open and hides its exit from us.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return fail("failed to start the update agent: " + os_error_text(errno));

  // Its socket as its standard input and output, the window's standard
  // error, and nothing else of this process: the engine's and GLib's
  // descriptors without close-on-exec stay here.
  const StandardStreamsOnly streams(SpawnStream::descriptor(fds[1]), SpawnStream::descriptor(fds[1]),
                                    SpawnStream::inherited());
  // The agent starts with no signal blocked or ignored, whatever this thread has.
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int rc = spawn_clean(pid, path.c_str(), streams, argv, environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail("failed to start the update agent " + path + ": " + os_error_text(rc));
  }
  return UpdateAgent(pid, fds[0], std::move(request));
}

UpdateAgent::UpdateAgent(UpdateAgent&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      socket_(std::exchange(other.socket_, -1)),
      request_(std::move(other.request_)),
      buffer_(std::move(other.buffer_)) {}

UpdateAgent::~UpdateAgent() { finish(); }

void UpdateAgent::finish() {
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  reap();
}

std::optional<int> UpdateAgent::reap() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (waited < 0) return std::nullopt;
  return status;
}

Result<void> UpdateAgent::send(const std::string& line) {
  std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) {
    // No SIGPIPE for the whole window when the agent is already gone.
    const ssize_t n = ::send(socket_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("failed to talk to the update agent: " + os_error_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  return success();
}

Result<agent::Reply> UpdateAgent::receive() {
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return agent::decode_reply(line);
    }
    if (buffer_.size() > kMaxReplyLine) return fail("the update agent sent a reply line that is too long");
    char chunk[4096];
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("failed to talk to the update agent: " + os_error_text(errno));
    if (n == 0) {
      // The agent has gone without its answer: say how it ended.
      const auto status = reap();
      return fail("the update agent ended without an answer" + (status ? " (" + exit_text(*status) + ")" : ""));
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

Result<std::optional<UpdateOffer>> UpdateAgent::check() {
  if (auto sent = send(agent::encode(request_)); !sent) return sent.take_error();
  auto reply = receive();
  if (!reply) return reply.take_error();
  switch (reply->kind) {
    case agent::Reply::Kind::NoUpdate:
      return std::optional<UpdateOffer>();
    case agent::Reply::Kind::Update:
      return std::optional<UpdateOffer>(UpdateOffer{reply->text});
    case agent::Reply::Kind::Failed:
      return fail(reply->text);
    default:
      return fail("the update agent answered the check out of turn");
  }
}

Result<void> UpdateAgent::download_and_install(const OnChunk& on_chunk, const OnFinish& on_finish) {
  if (auto sent = send(agent::encode(agent::InstallRequest{})); !sent) return sent.take_error();
  for (;;) {
    auto reply = receive();
    if (!reply) return reply.take_error();
    switch (reply->kind) {
      case agent::Reply::Kind::Chunk:
        if (on_chunk) on_chunk(reply->chunk_length, reply->content_length);
        break;
      case agent::Reply::Kind::Finished:
        if (on_finish) on_finish();
        break;
      case agent::Reply::Kind::Installed:
        return success();
      case agent::Reply::Kind::Failed:
        return fail(reply->text);
      default:
        return fail("the update agent answered the installation out of turn");
    }
  }
}

}  // namespace sash::updater
