// The update agent's protocol, the window-side client against scripted
// agents, and the real agent program reporting what it cannot do.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

#include "sash/bundle/install_location.h"
#include "sash/updater/agent.h"
#include "sash/updater/agent_client.h"
#include "sash/updater/agent_protocol.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace sash::updater;
using agent::Reply;
using updater_test::TempDir;

// Each reply kind, a chunk with and without a total, and a failure text holding a line feed,
// quotes and a non-ASCII character must encode to a single line and decode back equal.
TEST(AgentProtocol, EveryMessageReadsBackAsWritten) {
  const Reply replies[] = {
      Reply::of(Reply::Kind::NoUpdate),
      Reply::of(Reply::Kind::Update, "1.0.0-rc.1+build.7"),
      Reply::chunk(16384, 209715200),
      Reply::chunk(0, std::nullopt),
      Reply::of(Reply::Kind::Finished),
      Reply::of(Reply::Kind::Installed),
      Reply::of(Reply::Kind::Failed, "line one\nline \"two\" ✓"),
  };
  for (const Reply& r : replies) {
    const std::string line = agent::encode(r);
    // The protocol is line-based, so the line feed inside the failure text must come out escaped,
    // never raw.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    auto back = agent::decode_reply(line);
    ASSERT_TRUE(back.ok()) << line << ": " << back.error().message;
    EXPECT_EQ(*back, r) << line;
  }

  // Requests are compared field by field after checking which variant decoding produced; the check
  // carries settings and a version, while the install carries nothing.
  const agent::CheckRequest check{{{"endpoints", {"https://u.example/x"}}, {"pubkey", "a2V5"}}, "0.2.3"};
  auto request = agent::decode_request(agent::encode(check));
  ASSERT_TRUE(request.ok());
  ASSERT_TRUE(std::holds_alternative<agent::CheckRequest>(*request));
  EXPECT_EQ(std::get<agent::CheckRequest>(*request).settings, check.settings);
  EXPECT_EQ(std::get<agent::CheckRequest>(*request).current_version, "0.2.3");
  auto install = agent::decode_request(agent::encode(agent::InstallRequest{}));
  ASSERT_TRUE(install.ok());
  EXPECT_TRUE(std::holds_alternative<agent::InstallRequest>(*install));
}

// The rejected replies include an empty line and non-objects, two keys at once, and values of the
// wrong type. They also include a negative chunk length, a chunk without a total, a false flag and
// an unknown key; none is read loosely.
TEST(AgentProtocol, IllFormedLinesAreErrorsNotGuesses) {
  const char* replies[] = {
      "", "not json", "[]", R"({"update":"1.0.0","error":"x"})", R"({"update":1})", R"({"error":null})",
      R"({"chunk":{"length":-1,"total":null}})", R"({"chunk":{"length":5}})", R"({"chunk":{"length":5,"total":"9"}})",
      R"({"finished":false})", R"({"installed":1})", R"({"restarted":true})", R"({"no_update":"yes"})",
  };
  for (const char* line : replies) EXPECT_FALSE(agent::decode_reply(line).ok()) << line;
  EXPECT_EQ(agent::decode_reply(R"({"restarted":true})").error().message,
            "the update agent sent an unknown reply \"restarted\"");

  // Requests fail when empty or keyless, when current_version is missing or not a string, or when
  // the install flag is false. An unknown key or two keys at once fail as well.
  const char* requests[] = {
      "", "{}", R"({"check":{"settings":{}}})", R"({"check":{"settings":{},"current_version":3}})",
      R"({"install":false})", R"({"uninstall":true})", R"({"check":{},"install":true})",
  };
  for (const char* line : requests) EXPECT_FALSE(agent::decode_request(line).ok()) << line;
}

// An agent played by a shell script: it records the line it is sent in
// `heard` and then runs `script`.
fs::path scripted_agent(const TempDir& dir, const std::string& script) {
  // Only the first line is read before `script` runs, so a case that must see a later request
  // reads it itself, as the installation cases do.
  const fs::path program = dir.path() / "agent";
  updater_test::write_file(program, "#!/bin/sh\nread -r line\nprintf '%s\\n' \"$line\" > '" +
                                        (dir.path() / "heard").string() + "'\n" + script + "\n");
  fs::permissions(program, fs::perms(0755));
  return program;
}

// The check request every scripted case receives; each case compares its settings with what the
// script recorded in `heard`.
const agent::CheckRequest kRequest{{{"endpoints", {"https://u.example/latest.json"}}, {"pubkey", "a2V5"}}, "0.2.3"};

// Folds the start and the check into one string, prefixing each failure with the step that failed,
// so a table row can state the whole outcome.
std::string check_text(const fs::path& program) {
  auto started = UpdateAgent::start(program, kRequest);
  if (!started) return "start: " + started.error().message;
  auto found = started->check();
  if (!found) return "error: " + found.error().message;
  // found is a result holding an optional offer: a failure, empty for no update, or the offer
  // whose version is shown.
  return *found ? "update " + (*found)->version : "no update";
}

TEST(UpdateAgentClient, TheCheckReportsWhatTheAgentAnswers) {
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
  };
  // Each way an agent can answer or end: an exit status or a signal when no line came, and a line
  // that is not JSON. Also a reply that does not fit a check, and a partial line without its line
  // feed, which counts as no answer.
  const Case cases[] = {
      {"no update", R"(echo '{"no_update":true}')", "no update"},
      {"update", R"(echo '{"update":"0.2.4"}'; read -r more)", "update 0.2.4"},
      {"error", R"(echo '{"error":"The signature verification failed"}')",
       "error: The signature verification failed"},
      {"silent exit", "exit 3", "error: the update agent ended without an answer (exit status 3)"},
      {"killed", "kill -9 $$", "error: the update agent ended without an answer (signal 9)"},
      {"garbage", "echo 'Segmentation fault'", "error: the update agent's reply is not a JSON object with one key"},
      {"out of turn", R"(echo '{"installed":true}')", "error: the update agent answered the check out of turn"},
      {"partial line then exit", R"(printf '{"no_update":tr')",
       "error: the update agent ended without an answer (exit status 0)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_EQ(check_text(scripted_agent(dir, c.script)), c.expected) << c.name;
    // What the agent was told: the request, on one line.
    auto heard = agent::decode_request(updater_test::read_file(dir.path() / "heard"));
    ASSERT_TRUE(heard.ok()) << c.name;
    EXPECT_EQ(std::get<agent::CheckRequest>(*heard).settings, kRequest.settings) << c.name;
  }
}

// A missing file reports its path and the system error in full; for a file that is not a program
// only the prefix is checked.
TEST(UpdateAgentClient, AProgramThatCannotStartIsAnErrorNamingIt) {
  TempDir dir;
  const fs::path missing = dir.path() / "no-such-agent";
  EXPECT_EQ(check_text(missing), "start: failed to start the update agent " + missing.string() +
                                     ": No such file or directory (os error 2)");
  updater_test::write_file(dir.path() / "plain", "not a program");
  EXPECT_EQ(check_text(dir.path() / "plain").rfind("start: failed to start the update agent ", 0), 0u);
}

// What reaches the agent of the descriptors of the process that starts it.
// The window's libraries (the web engine, GLib) hold descriptors without
// close-on-exec; none of them may reach the agent, whose standard input and
// output are its socket and whose standard error is the window's.
TEST(UpdateAgentClient, TheAgentGetsOnlyItsSocketAndTheWindowsStandardError) {
  struct Case {
    const char* name;
    // Run in the process that then starts the agent; false when it could
    // not make what it is about.
    std::function<bool(const fs::path& dir)> set_up;
  };
  // Each case leaves a descriptor open without close-on-exec in the process that starts the agent.
  // The cases are a file, a directory, pipes, sockets, a high number, the top of the limit, and
  // closed standard input and output.
  const Case cases[] = {
      {"a file", [](const fs::path& dir) { return ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600) >= 0; }},
      {"a directory", [](const fs::path& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY) >= 0; }},
      {"a pipe",
       [](const fs::path&) {
         int p[2];
         return ::pipe(p) == 0;
       }},
      {"a socket pair",
       [](const fs::path&) {
         int s[2];
         return ::socketpair(AF_UNIX, SOCK_STREAM, 0, s) == 0;
       }},
      {"a listening TCP socket",
       [](const fs::path&) {
         const int s = ::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         return s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(s, 1) == 0;
       }},
      {"a descriptor above 100", [](const fs::path&) { return ::fcntl(STDERR_FILENO, F_DUPFD, 150) >= 100; }},
      {"the highest descriptor the limit allows",
       [](const fs::path&) {
         rlimit limit{};
         // A limit under four leaves no number above the standard three, so the case reports that
         // it cannot be set up.
         if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 4) return false;
         // The target is one below the soft limit, capped for huge limits: a soft limit of 1024
         // gives 1023, and an unlimited one gives 1048575.
         const int top = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20) - 1);
         return ::dup2(STDERR_FILENO, top) == top;
       }},
      // The socket then takes the lowest numbers, those it is moved onto.
      {"standard input and output closed", [](const fs::path&) { return ::close(0) == 0 && ::close(1) == 0; }},
  };
  // Each case runs in a forked child, so the descriptors it opens or closes touch neither the test
  // process nor the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The agent's shell answers with a list of its own descriptors (find
    // runs as its child and writes to the shell's own output).
    const fs::path program = scripted_agent(
        dir, R"(printf '{"error":"'; find /proc/$$/fd -mindepth 1 -printf '%f %l;'; printf '"}\n')");
    // output_of_child gives nothing if the set-up said false or the child did not exit with status
    // 0; the next assertion reports that.
    const auto said = testing_support::output_of_child([&] { return c.set_up(dir.path()); },
                                                       [&] { return check_text(program); });
    ASSERT_TRUE(said.has_value()) << "the case could not be set up";
    // The list arrives as the text of an error reply, so the client's result must begin with
    // "error: ", whose seven bytes are cut off below.
    ASSERT_EQ(said->rfind("error: ", 0), 0u) << *said;

    // find prints each descriptor as its number and link target, ending with ';'. The map keys
    // them by number, so they are listed in order.
    std::map<int, std::string> seen;
    std::istringstream entries(said->substr(7));
    for (std::string entry; std::getline(entries, entry, ';');) {
      // The target is everything after the first space; std::stoi reads the number before it.
      const std::string target = entry.substr(entry.find(' ') + 1);
      if (target != program.string()) seen[std::stoi(entry)] = target;  // the script the shell reads
    }
    std::string numbers;
    for (const auto& [fd, target] : seen) numbers += std::to_string(fd) + " ";
    // Exactly 0, 1 and 2 must remain: both directions of the conversation on one socket, and
    // standard error.
    EXPECT_EQ(numbers, "0 1 2 ");
    EXPECT_EQ(seen[0].rfind("socket:", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1], seen[0]);
    // Standard error must point where the test process's own standard error points, since the
    // forked child inherits it.
    EXPECT_EQ(seen[2], fs::read_symlink("/proc/self/fd/2").string());
  }
}

// After a check finds an offer, download_and_install passes each chunk and the finished notice to
// the callbacks until an installed reply or a failure ends it. A reply that belongs to the check
// is an error.
TEST(UpdateAgentClient, TheInstallationPassesProgressOnUntilItsOutcome) {
  struct Case {
    const char* name;
    std::string after_install;
    std::vector<std::string> events;
    std::string outcome;
  };
  const Case cases[] = {
      {"installed",
       R"(echo '{"chunk":{"length":3,"total":5}}'; echo '{"chunk":{"length":2,"total":5}}'; echo '{"finished":true}'; echo '{"installed":true}')",
       {"chunk 3/5", "chunk 2/5", "finished"}, "ok"},
      {"unknown total", R"(echo '{"chunk":{"length":7,"total":null}}'; echo '{"finished":true}'; echo '{"installed":true}')",
       {"chunk 7/?", "finished"}, "ok"},
      {"download fails", R"(echo '{"chunk":{"length":1,"total":9}}'; echo '{"error":"error decoding response body"}')",
       {"chunk 1/9"}, "error decoding response body"},
      {"agent dies while installing", R"(echo '{"finished":true}'; exit 1)", {"finished"},
       "the update agent ended without an answer (exit status 1)"},
      {"out of turn", R"(echo '{"update":"0.2.5"}')", {}, "the update agent answered the installation out of turn"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The second request must be the installation.
    const std::string script = R"(echo '{"update":"0.2.4"}'; read -r install; [ "$install" = '{"install":true}' ] || exit 9; )" +
                               c.after_install;
    auto agent = UpdateAgent::start(scripted_agent(dir, script), kRequest);
    ASSERT_TRUE(agent.ok()) << c.name;
    auto found = agent->check();
    ASSERT_TRUE(found.ok() && *found) << c.name;
    std::vector<std::string> events;
    auto installed = agent->download_and_install(
        [&](std::size_t n, std::optional<std::uint64_t> total) {
          events.push_back("chunk " + std::to_string(n) + "/" + (total ? std::to_string(*total) : "?"));
        },
        [&] { events.push_back("finished"); });
    EXPECT_EQ(installed ? "ok" : installed.error().message, c.outcome) << c.name;
    EXPECT_EQ(events, c.events) << c.name;
  }
}

// The real agent program, from where the build put it or from a bundle.
std::string real_agent_check(const fs::path& program, const json& settings) {
  // Returns the start error, the check error, or whether an update was found, as one string.
  auto agent = UpdateAgent::start(program, {settings, "0.2.3"});
  if (!agent) return agent.error().message;
  auto found = agent->check();
  return found ? (*found ? "update" : "no update") : found.error().message;
}

TEST(UpdateAgentProgram, ReportsWhyItCannotMakeTheUpdaterOrCheck) {
  const fs::path built = SASH_UPDATE_AGENT;
  // An endpoint on a closed loopback port, so an agent that gets as far as the network fails the
  // request instead of getting an answer.
  const json good = {{"endpoints", {"https://127.0.0.1:" + std::to_string(updater_test::closed_port()) + "/l.json"}},
                     {"pubkey", "a2V5"}};
  EXPECT_EQ(real_agent_check(built, {{"endpoints", json::array()}, {"pubkey", "a2V5"}}),
            "Updater does not have any endpoints set.");
  // Outside a bundle there is nothing it may replace.
  EXPECT_EQ(real_agent_check(built, good), std::string(sash::bundle::kNoInstallLocation));

  // Inside one it gets as far as the network.
  TempDir dir;
  // A copy under Contents/MacOS inside a .app directory gives the agent an install location, so it
  // proceeds past that check to the request.
  const fs::path in_bundle = fs::canonical(dir.path()) / "Q.app/Contents/MacOS" / agent::kProgramName;
  fs::create_directories(in_bundle.parent_path());
  fs::copy_file(built, in_bundle);
  const std::string refused = real_agent_check(in_bundle, good);
  EXPECT_EQ(refused.rfind("error sending request for url (https://127.0.0.1:", 0), 0u) << refused;

  // The agent starts normally, but the check fails with exactly the message SemVer::parse gives
  // for the unparsable current version.
  auto agent = UpdateAgent::start(in_bundle, {good, "not a version"});
  ASSERT_TRUE(agent.ok());
  auto found = agent->check();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, sash::SemVer::parse("not a version").error().message);
}

// serve() itself, on streams: requests it refuses and a conversation cut short.
TEST(UpdateAgentServe, RefusesRequestsOutOfTurnAndEndsQuietlyWhenTheInputCloses) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string output;
  };
  // With no input the agent ends with status 0 and writes nothing. A malformed request, or an
  // install before a check, gets an error reply and status 2. A check refused for missing
  // endpoints still ends with status 0.
  const Case cases[] = {
      {"no request", "", 0, ""},
      {"not a request", "hello\n", 2,
       R"({"error":"the update agent's request is not a JSON object with one key"})" "\n"},
      {"install first", agent::encode(agent::InstallRequest{}) + "\n", 2,
       R"({"error":"the update agent received a request out of turn"})" "\n"},
      {"no endpoints", agent::encode(agent::CheckRequest{{{"endpoints", json::array()}, {"pubkey", "a2V5"}}, "0.2.3"}) + "\n",
       0, R"({"error":"Updater does not have any endpoints set."})" "\n"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    agent::AgentOptions options;
    options.install_location = fs::path("/opt/Q.app");
    EXPECT_EQ(agent::serve(in, out, options), c.status) << c.name;
    EXPECT_EQ(out.str(), c.output) << c.name;
  }
}

}  // namespace
