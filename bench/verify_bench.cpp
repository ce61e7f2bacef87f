// Verifying a 200 MiB update archive with a prehashed minisign signature,
// beside the real `minisign -V` on the same file (warm page cache).
//   build with -DQUILO_BENCH=ON, then: <build>/bench/verify_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sash/updater/base64.h"
#include "sash/updater/download.h"

namespace {

namespace fs = std::filesystem;
// 200 << 20 is 209,715,200 bytes, a multiple of 8, so the 8-byte fill loop in Fixture writes every
// byte.
constexpr std::size_t kArchiveSize = 200u << 20;

// The char* array points into the strings of `argv`, which live until this function returns, so
// they outlast the child's exec. The exit status is returned as is, -1 when the child did not exit
// normally, 126 when stdout could not be redirected, and 127 when the program was not found or
// could not start.
int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The tools' chatter would mix with the benchmark table.
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Encodes the whole file text as read from disk, not one line of it.
std::string b64(const std::string& s) {
  return sash::updater::base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// One archive, key and signature for the whole run, removed at exit.
struct Fixture {
  fs::path dir;
  std::vector<std::uint8_t> archive;
  std::string pubkey, signature;

  // A fixed seed makes every run sign and hash the same pseudo-random bytes. The archive is also
  // written to disk because minisign signs and verifies files, and signing writes
  // "archive.tar.gz.minisig" beside it. Any failure of either tool aborts, since no benchmark can
  // run without a key and a signature.
  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/verify-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    archive.resize(kArchiveSize);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= archive.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(archive.data() + i, &v, 8);
    }
    std::ofstream(dir / "archive.tar.gz", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    const std::string pub = (dir / "key.pub").string(), sec = (dir / "key.sec").string();
    if (run({"minisign", "-G", "-W", "-q", "-p", pub, "-s", sec}) != 0) std::abort();
    // The trusted comment carries the same version text that BM_VerifyArchive passes as "0.2.4".
    if (run({"minisign", "-S", "-q", "-s", sec, "-m", (dir / "archive.tar.gz").string(), "-t",
             "timestamp:1765800000\tversion:0.2.4"}) != 0)
      std::abort();
    pubkey = b64(read_file(pub));
    signature = b64(read_file(dir / "archive.tar.gz.minisig"));
  }
  ~Fixture() { fs::remove_all(dir); }
};

// A function-local static is built only when one of the two benchmarks first runs, is shared by
// both, and is removed when the program exits.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifyArchive(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Verifies the in-memory copy, so no file reading is timed here, unlike minisign below.
    auto r = sash::updater::verify_archive(f.pubkey, f.signature, "0.2.4", false, f.archive);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveSize));
}
// Real time is used because the comparison's work runs in child processes, whose CPU time is not
// charged to this process's benchmark thread.
BENCHMARK(BM_VerifyArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_MinisignV(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string file = (f.dir / "archive.tar.gz").string();
  const std::string pub = (f.dir / "key.pub").string();
  for (auto _ : state) {
    if (run({"minisign", "-V", "-q", "-p", pub, "-m", file}) != 0) state.SkipWithError("minisign -V failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveSize));
}
BENCHMARK(BM_MinisignV)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
