// The update agent seen from the window's process: a child process started
// for one check, spoken to through a socket on its standard input and output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "sash/base/result.h"
#include "sash/updater/agent_protocol.h"

namespace sash::updater {

// An update the agent offers, as far as the window's process needs it.
struct UpdateOffer {
  std::string version;  // normalised version text
};

class UpdateAgent {
 public:
  using OnChunk = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
  using OnFinish = std::function<void()>;

  // Starts `program` with this process's environment, for a check with
  // `request`; fails when it cannot be started. The agent ends with the
  // thread that starts it (see agent_main.cpp): start it from one that lives
  // as long as the process, as the run time's threads do.
  static Result<UpdateAgent> start(const std::filesystem::path& program, agent::CheckRequest request);

  UpdateAgent(UpdateAgent&& other) noexcept;
  UpdateAgent& operator=(UpdateAgent&&) = delete;
  UpdateAgent(const UpdateAgent&) = delete;
  // Closes the agent's input, which ends an agent that has nothing left to
  // do, and waits for it.
  ~UpdateAgent();

  // Makes the updater in the agent and asks the service: no update, an
  // update, or the error of either step.
  Result<std::optional<UpdateOffer>> check();

  // After an offered update: downloads, verifies and installs it, passing
  // the download's progress on.
  Result<void> download_and_install(const OnChunk& on_chunk, const OnFinish& on_finish);

 private:
  UpdateAgent(pid_t pid, int socket, agent::CheckRequest request)
      : pid_(pid), socket_(socket), request_(std::move(request)) {}

  Result<void> send(const std::string& line);
  Result<agent::Reply> receive();
  void finish();
  // Waits for the agent to end: its wait status, or nothing when there is no
  // agent (any more) to wait for.
  std::optional<int> reap();

  pid_t pid_ = -1;
  int socket_ = -1;
  agent::CheckRequest request_;
  std::string buffer_;  // bytes received after the last complete line
};

}  // namespace sash::updater
