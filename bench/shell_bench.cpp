// The desktop shell's own work at start-up and per navigation: building the
// application context, one navigation decision (with and without a tenant
// change, the "last-tenant" file write excluded and included) and rendering
// the page script.
//   build with -DQUILO_BENCH=ON, then: <build>/bench/shell_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "sash/url/url.h"
#include "src/navigation_policy.h"
#include "src/page_script.h"
#include "src/tenant_memory.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kBaseHost = "quilo.app";

sash::url::Url parse(const char* address) {
  auto url = sash::url::Url::parse(address);
  if (!url) std::abort();
  return *url;
}

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    sash::AppContext context = quilo::build_app_context(quilo::embedded_asset_table());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// A folder for "last-tenant", removed at exit.
struct TenantDir {
  fs::path dir;
  TenantDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/shell-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
  }
  ~TenantDir() { fs::remove_all(dir); }
};

TenantDir& tenant_dir() {
  static TenantDir d;
  return d;
}

int open_count = 0;
const quilo::OpenInBrowser kOpen = [](const sash::url::Url&) { ++open_count; };

// Staying with the remembered tenant: the memory does not change.
void BM_NavigateSameTenant(benchmark::State& state) {
  const auto address = parse("https://acme.quilo.app/projects/42?tab=files");
  quilo::TenantMemory memory(tenant_dir().dir / "same" / "last-tenant", "https://acme.quilo.app");
  for (auto _ : state) benchmark::DoNotOptimize(quilo::handle_navigation(address, kBaseHost, memory, kOpen));
}
BENCHMARK(BM_NavigateSameTenant);

// Alternating between two tenants, so every decision changes the memory;
// with a file known, each one also writes and renames "last-tenant".
void tenant_change(benchmark::State& state, bool with_file) {
  const auto acme = parse("https://acme.quilo.app/projects/42");
  const auto beta = parse("https://beta.quilo.app/inbox");
  std::optional<fs::path> file;
  if (with_file) file = tenant_dir().dir / "change" / "last-tenant";
  quilo::TenantMemory memory(file, std::nullopt);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quilo::handle_navigation(flip ? acme : beta, kBaseHost, memory, kOpen));
    flip = !flip;
  }
  if (with_file && !quilo::read_tenant_file(*file)) state.SkipWithError("last-tenant was not written");
}
void BM_NavigateTenantChangeNoFile(benchmark::State& state) { tenant_change(state, false); }
void BM_NavigateTenantChangeWithFile(benchmark::State& state) { tenant_change(state, true); }
BENCHMARK(BM_NavigateTenantChangeNoFile);
BENCHMARK(BM_NavigateTenantChangeWithFile)->Unit(benchmark::kMicrosecond);

void BM_RenderPageScript(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quilo::render_page_script(kBaseHost));
}
BENCHMARK(BM_RenderPageScript);

}  // namespace
