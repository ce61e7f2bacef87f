/*
 * Encodes and decodes the one-line JSON messages exchanged between the window's process and the
 * update agent. Every message is a JSON object with exactly one key, which names its kind.
 * kReplyKeys maps reply kinds to keys in both directions, so encode and decode_reply agree.
 * Decoding reports malformed input as a failed Result whose text names the problem, not as an
 * exception.
 */
#include "sash/updater/agent_protocol.h"

#include <array>
#include <utility>

namespace sash::updater::agent {
namespace {

using nlohmann::json;

// Replies carry display texts: a stray byte in one becomes U+FFFD rather
// than an exception in the middle of an update.
std::string line_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<json> parse_object(std::string_view line) {
  // With exceptions off, bad JSON yields a discarded value; then anything but a one-key object is
  // refused, e.g. {} or {"a":1,"b":2}.
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object() || value.size() != 1) return std::nullopt;
  return value;
}

// Each kind appears once with its key; both encode and decode_reply search this table.
constexpr std::array<std::pair<Reply::Kind, std::string_view>, 6> kReplyKeys = {{
    {Reply::Kind::NoUpdate, "no_update"},
    {Reply::Kind::Update, "update"},
    {Reply::Kind::Chunk, "chunk"},
    {Reply::Kind::Finished, "finished"},
    {Reply::Kind::Installed, "installed"},
    {Reply::Kind::Failed, "error"},
}};

}  // namespace

std::string encode(const CheckRequest& request) {
  // For example, {"check":{"settings":…,"current_version":"1.2.0"}}; the settings go through as
  // raw JSON.
  return line_of({{"check", {{"settings", request.settings}, {"current_version", request.current_version}}}});
}

std::string encode(const InstallRequest&) { return line_of({{"install", true}}); }

std::string encode(const Reply& reply) {
  std::string_view key;
  for (const auto& [kind, name] : kReplyKeys)
    if (kind == reply.kind) key = name;
  // Kinds without a payload carry true, the only value decode_reply accepts for them.
  json body = true;
  switch (reply.kind) {
    case Reply::Kind::Update:
    case Reply::Kind::Failed:
      body = reply.text;
      break;
    case Reply::Kind::Chunk:
      // For example, {"chunk":{"length":4096,"total":null}} when the download size is unknown.
      body = {{"length", reply.chunk_length},
              {"total", reply.content_length ? json(*reply.content_length) : json(nullptr)}};
      break;
    default:
      break;
  }
  return line_of({{std::string(key), std::move(body)}});
}

Result<Request> decode_request(std::string_view line) {
  auto value = parse_object(line);
  if (!value) return fail("the update agent's request is not a JSON object with one key");
  if (auto it = value->find("check"); it != value->end()) {
    const json& body = *it;
    if (!body.is_object() || !body.contains("settings") || !body.contains("current_version") ||
        !body["current_version"].is_string())
      return fail("the update agent's check request lacks its settings or version");
    // The settings are not checked here and may be any JSON value.
    return Request(CheckRequest{body["settings"], body["current_version"].get<std::string>()});
  }
  // Only the literal true counts; {"install":false} is an unknown request.
  if (auto it = value->find("install"); it != value->end() && *it == true) return Request(InstallRequest{});
  return fail("the update agent received an unknown request");
}

Result<Reply> decode_reply(std::string_view line) {
  auto value = parse_object(line);
  if (!value) return fail("the update agent's reply is not a JSON object with one key");
  // parse_object guarantees exactly one member, so the first is the message.
  const auto first = value->cbegin();
  const std::string key = first.key();
  const json& body = first.value();
  for (const auto& [kind, name] : kReplyKeys) {
    if (key != name) continue;
    Reply reply = Reply::of(kind);
    switch (kind) {
      case Reply::Kind::Update:
      case Reply::Kind::Failed:
        if (!body.is_string()) break;
        reply.text = body.get<std::string>();
        return reply;
      case Reply::Kind::Chunk: {
        if (!body.is_object()) break;
        auto length = body.find("length");
        auto total = body.find("total");
        // Only unsigned numbers pass, so a negative or fractional length is rejected.
        if (length == body.end() || !length->is_number_unsigned() || total == body.end() ||
            !(total->is_null() || total->is_number_unsigned()))
          break;
        reply.chunk_length = length->get<std::size_t>();
        if (!total->is_null()) reply.content_length = total->get<std::uint64_t>();
        return reply;
      }
      default:
        // Any payload other than true falls through to the wrong-type failure.
        if (body != true) break;
        return reply;
    }
    return fail("the update agent's reply \"" + key + "\" has a value of the wrong type");
  }
  // Reached when no entry in kReplyKeys matches the key.
  return fail("the update agent sent an unknown reply \"" + key + "\"");
}

}  // namespace sash::updater::agent
