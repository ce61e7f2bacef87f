// Runs a piece of a test in a forked child: for what must not touch the test
// process itself (another user, a resource limit, a mount namespace).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Runs `set_up` and then `body` in a child process and gives the text `body`
// returned; nothing when `set_up` said false or the child did not end
// normally.
inline std::optional<std::string> output_of_child(const std::function<bool()>& set_up,
                                                  const std::function<std::string()>& body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (!set_up()) ::_exit(2);
    const std::string said = body();
    const ssize_t n = ::write(out[1], said.data(), said.size());
    ::_exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string said;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return said;
}

// Gives the calling process a mount namespace of its own, whose mounts no
// other process sees and which go with it. For a child made for a test.
inline bool enter_private_mount_namespace() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The same, with a fresh tmpfs mounted on `at` with `options` ("size=64k").
inline bool enter_private_tmpfs(const std::filesystem::path& at, const char* options) {
  return enter_private_mount_namespace() && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
}

}  // namespace testing_support
