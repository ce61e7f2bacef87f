#include "sash/updater/agent.h"

#include <optional>
#include <string>
#include <variant>

#include "sash/base/control_characters.h"
#include "sash/bundle/bundle_install.h"
#include "sash/updater/agent_protocol.h"

namespace sash::updater::agent {
namespace {

// False once the window's process no longer listens.
bool say(std::ostream& out, const Reply& reply) {
  out << encode(reply) << '\n';
  out.flush();
  return out.good();
}

// The window's process prints a failure as one line: a text that brings
// control characters (a name from the archive, a line feed in it) loses them.
bool say_failed(std::ostream& out, const Error& error) {
  return say(out, Reply::of(Reply::Kind::Failed, without_control_characters(error.message)));
}

template <typename T>
std::optional<T> next_request(std::istream& in, std::ostream& out, bool& unreadable) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;  // closed: nothing more to do
  auto request = decode_request(line);
  if (request && std::holds_alternative<T>(*request)) return std::get<T>(std::move(*request));
  say_failed(out, request ? Error("the update agent received a request out of turn") : request.error());
  unreadable = true;
  return std::nullopt;
}

}  // namespace

int serve(std::istream& in, std::ostream& out, const AgentOptions& options) {
  bool unreadable = false;
  auto check = next_request<CheckRequest>(in, out, unreadable);
  if (!check) return unreadable ? 2 : 0;

  auto version = SemVer::parse(check->current_version);
  if (!version) return say_failed(out, version.error()), 0;
  auto updater = Updater::make(check->settings, *version, options.install_location, options.platform);
  if (!updater) return say_failed(out, updater.error()), 0;
  auto found = updater->check();
  if (!found) return say_failed(out, found.error()), 0;
  if (!*found) return say(out, Reply::of(Reply::Kind::NoUpdate)), 0;
  const UpdateRecord& record = **found;
  if (!say(out, Reply::of(Reply::Kind::Update, record.version))) return 0;

  auto install = next_request<InstallRequest>(in, out, unreadable);
  if (!install) return unreadable ? 2 : 0;

  bool listening = true;
  auto archive = updater->download(
      record,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        if (listening)
          listening = say(out, Reply::chunk(length, total));
      },
      [&] {
        if (listening) listening = say(out, Reply::of(Reply::Kind::Finished));
      });
  if (!archive) return say_failed(out, archive.error()), 0;
  // Nobody would restart into it: leave the old version alone.
  if (!listening) return 0;

  options.on_install_start();
  auto installed = bundle::install_bundle(*archive, record.install_location, options.run_privileged);
  if (!installed) return say_failed(out, installed.error()), 0;
  say(out, Reply::of(Reply::Kind::Installed));
  return 0;
}

}  // namespace sash::updater::agent
