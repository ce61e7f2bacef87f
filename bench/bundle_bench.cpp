// Unpacking an update archive into a fresh directory, beside the real
// `tar xzf` on the same file (warm page cache; removing the result is not
// timed). The archive is the first argument after Google Benchmark's flags.
//   <build>/bench/bundle_bench [--benchmark_...] <archive.tar.gz>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sash/bundle/archive_unpack.h"

namespace {

namespace fs = std::filesystem;

fs::path g_archive;

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::vector<std::uint8_t> data(fs::file_size(p));
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!in) std::abort();
  return data;
}

// A scratch folder beside the archive, so both tools write to the same file
// system; removed at exit.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (g_archive.parent_path() / "unpack.XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path fresh() {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    return dir / "out";
  }
};

void BM_UnpackBundle(benchmark::State& state) {
  // Held in memory, as the downloaded update is.
  const std::vector<std::uint8_t> archive = read_all(g_archive);
  Scratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = scratch.fresh();
    state.ResumeTiming();
    if (auto r = sash::bundle::unpack_bundle_archive(archive, dest); !r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}
BENCHMARK(BM_UnpackBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

int run_tar(const fs::path& dest) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("tar", "tar", "xzf", g_archive.c_str(), "-C", dest.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_TarXzf(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = scratch.fresh();
    state.ResumeTiming();
    if (run_tar(dest) != 0) {
      state.SkipWithError("tar xzf failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(g_archive)));
}
BENCHMARK(BM_TarXzf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bundle_bench [--benchmark_...] <archive.tar.gz>\n");
    return 2;
  }
  g_archive = fs::absolute(argv[1]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
