// What the window's process and its update agent say to each other: one JSON
// object a line, requests on the agent's standard input and replies on its
// standard output. The agent is a separate program so that the window's own
// process never loads the TLS, archive and signature libraries the update
// path needs; they are mapped only while a check or an installation runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "sash/base/result.h"

namespace sash::updater::agent {

// The agent's file name, beside the application's executable in the bundle.
inline constexpr std::string_view kProgramName = "sash-update-agent";

// The first request: what making the updater needs. The agent finds the
// install location from its own path, which is in the same bundle.
struct CheckRequest {
  nlohmann::json settings;      // the "updater" plug-in settings
  std::string current_version;  // the product version
};

// The second request, sent only after an offered update: download, verify
// and install it. Closing the agent's input instead ends it with nothing done.
struct InstallRequest {};

// A line from the agent.
struct Reply {
  enum class Kind {
    NoUpdate,   // the check found nothing to install; the agent ends
    Update,     // an update is offered: `text` is its version
    Chunk,      // a piece of the download arrived: `chunk_length`, `content_length`
    Finished,   // the download is complete
    Installed,  // the new bundle is in place; the agent ends
    Failed,     // `text` is the error; the agent ends
  };
  Kind kind = Kind::Failed;
  std::string text;
  std::size_t chunk_length = 0;
  std::optional<std::uint64_t> content_length;

  static Reply of(Kind kind, std::string text = {}) {
    Reply r;
    r.kind = kind;
    r.text = std::move(text);
    return r;
  }
  static Reply chunk(std::size_t length, std::optional<std::uint64_t> total) {
    Reply r = of(Kind::Chunk);
    r.chunk_length = length;
    r.content_length = total;
    return r;
  }

  bool operator==(const Reply&) const = default;
};

// Each message as its line, without the line feed.
std::string encode(const CheckRequest& request);
std::string encode(const InstallRequest& request);
std::string encode(const Reply& reply);

// A request line: one of the two requests, or an error naming what is wrong.
using Request = std::variant<CheckRequest, InstallRequest>;
Result<Request> decode_request(std::string_view line);

// A reply line, or an error naming what is wrong.
Result<Reply> decode_reply(std::string_view line);

}  // namespace sash::updater::agent
