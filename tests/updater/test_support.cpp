/*
 * Support code for the updater tests. It provides temporary directories, whole-file reads and
 * writes, a base64 wrapper, child processes run through fork and exec, and minisign keys made and
 * used through the minisign command. UpdateService runs a Python script as a child process and
 * talks to it only through files in a per-process directory. The tests write routes.json, the
 * service writes ports.json once it listens, and it appends each request to requests.jsonl.
 * set_routes must come before requests(), because it clears the log.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "sash/updater/base64.h"

namespace updater_test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX suffix in place,
  // which the writable data() of std::string allows.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/updater-test.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Uses the error_code overload, so a failed removal is ignored and the destructor never throws.
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  // Opens in binary mode so the bytes come back unchanged. A file that cannot be opened yields an
  // empty string, which requests() relies on after the log is deleted.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string base64(std::string_view bytes) {
  return sash::updater::base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

namespace {

// The args pointers refer to argv's strings, and the forked child gets its own copy of them. On
// exec failure the child leaves through _exit(127), which skips the copied process's exit
// handlers, and run() then sees a nonzero status.
pid_t spawn(const std::vector<std::string>& argv, bool die_with_parent, bool quiet = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Asks the kernel to send SIGTERM to the child when the parent thread dies, so a crashed test
    // does not leave the service running.
    if (die_with_parent) prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      // Only stdout is discarded; stderr still reaches the test log.
      dup2(null, STDOUT_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

void run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, false, /*quiet=*/true);
  // fork returns -1 on failure. ASSERT leaves only run(), not the calling test.
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  // A nonzero exit or death by a signal fails the test and names the command.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "command failed: " << argv[0];
}

MinisignKey::MinisignKey() : public_(dir_.path() / "key.pub"), secret_(dir_.path() / "key.sec") {
  // -W makes a key without a password, so later signing runs without a prompt.
  run({"minisign", "-G", "-W", "-q", "-p", public_.string(), "-s", secret_.string()});
  pubkey_ = base64(read_file(public_));
}

// Each signing uses a fresh directory. -t sets the trusted comment and -l selects the legacy mode.
// The whole .minisig file is returned as base64, which is the form verify_archive and the manifest
// take.
std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment, bool legacy) const {
  TempDir work;
  const fs::path file = work.path() / "archive.tar.gz";
  const fs::path sig = work.path() / "archive.tar.gz.minisig";
  write_file(file, data);
  std::vector<std::string> argv = {"minisign", "-S", "-q", "-s", secret_.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  run(argv);
  return base64(read_file(sig));
}

const MinisignKey& test_key() {
  // Made on first use and shared by every test in the process.
  static MinisignKey key;
  return key;
}

UpdateService& UpdateService::instance() {
  static UpdateService service;
  return service;
}

UpdateService::UpdateService() {
  // Requests go straight to loopback unless a test names a proxy itself.
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(v);
  const char* certs = std::getenv("UPDATER_TEST_CERTS");
  // The certificates come from a directory named by UPDATER_TEST_CERTS, which the wrapper script
  // sets.
  if (!certs) throw std::runtime_error("run under tests/updater/with-update-service-ca");
  // A directory per process id keeps test processes that run at the same time from sharing routes
  // or logs.
  dir_ = fs::path(certs) / ("service-" + std::to_string(getpid()));
  fs::create_directories(dir_);
  for (const char* f : {"server.crt", "server.key"}) fs::copy_file(fs::path(certs) / f, dir_ / f);
  fs::create_directories(dir_ / "other");
  for (const char* f : {"server.crt", "server.key"})
    fs::copy_file(fs::path(certs) / "other" / f, dir_ / "other" / f);
  // The service dies with the test process even if this destructor never runs.
  pid_ = spawn({"/usr/bin/python3", UPDATE_SERVICE_SCRIPT, "--dir", dir_.string()}, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 10 ms for up to 20 s; ports.json appears once the service is listening.
  while (!fs::exists(dir_ / "ports.json")) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("update service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ports_ maps each listener name to its port number; port() throws for an unknown name.
  ports_ = nlohmann::json::parse(read_file(dir_ / "ports.json"));
}

UpdateService::~UpdateService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

int UpdateService::port(std::string_view listener) const { return ports_.at(std::string(listener)).get<int>(); }

std::string UpdateService::url(std::string_view path, std::string_view listener) const {
  const char* scheme = listener == "http" ? "http" : "https";
  // The "http" listener is plain http, and "mismatch" is https on 127.0.0.2. Any other listener is
  // https on 127.0.0.1.
  const char* host = listener == "mismatch" ? "127.0.0.2" : "127.0.0.1";
  return std::string(scheme) + "://" + host + ":" + std::to_string(port(listener)) + std::string(path);
}

void UpdateService::set_routes(const nlohmann::json& routes) {
  // Writing to a temporary file and then renaming it means the service reads either the old routes
  // or the new ones, never a half-written file.
  write_file(dir_ / "routes.json.tmp", routes.dump());
  fs::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
  std::error_code ec;
  // Clears the request log so requests() reports only traffic made after these routes took effect.
  fs::remove(dir_ / "requests.jsonl", ec);
}

std::vector<nlohmann::json> UpdateService::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(dir_ / "requests.jsonl"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose a free loopback port. It is read back and the socket
  // closed, so connecting to that port is refused.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace updater_test
