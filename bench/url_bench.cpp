// URLs per second over the WPT inputs, each parsed against its base the way
// the URL API's constructor does it (the base is parsed too, every time).
// bench/url_node.js measures Node's URL on the same inputs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sash/url/url.h"

namespace {

struct Input {
  std::string input;
  std::optional<std::string> base;
};

// Every case of the data (all_cases) or only those that parse.
std::vector<Input> load(bool only_valid) {
  std::ifstream in(std::string(QUILO_WPT_DIR) + "/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto all = nlohmann::json::parse(text.str(), nullptr, false);
  std::vector<Input> inputs;
  if (!all.is_array()) return inputs;
  for (const auto& c : all) {
    if (!c.is_object()) continue;
    if (only_valid && c.contains("failure")) continue;
    Input i{c.at("input").get<std::string>(), std::nullopt};
    if (c.at("base").is_string()) i.base = c.at("base").get<std::string>();
    inputs.push_back(std::move(i));
  }
  return inputs;
}

void parse_all(benchmark::State& state, bool only_valid) {
  const std::vector<Input> inputs = load(only_valid);
  if (inputs.empty()) {
    state.SkipWithError("cannot read urltestdata.json");
    return;
  }
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const Input& i : inputs) {
      if (i.base) {
        auto base = sash::url::Url::parse(*i.base);
        if (!base) continue;
        auto u = sash::url::Url::parse(i.input, &*base);
        parsed += u.ok();
        benchmark::DoNotOptimize(u);
      } else {
        auto u = sash::url::Url::parse(i.input);
        parsed += u.ok();
        benchmark::DoNotOptimize(u);
      }
    }
  }
  benchmark::DoNotOptimize(parsed);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  state.counters["urls"] = static_cast<double>(inputs.size());
}

void BM_ParseWptAll(benchmark::State& state) { parse_all(state, false); }
void BM_ParseWptValid(benchmark::State& state) { parse_all(state, true); }

BENCHMARK(BM_ParseWptAll);
BENCHMARK(BM_ParseWptValid);

// A host of many non-ASCII labels, "é." repeated to `size` bytes: domain to
// ASCII must take time in proportion (the 1 MiB row about 4 × the 256 KiB row).
void parse_many_label_host(benchmark::State& state, std::size_t size) {
  std::string host;
  while (host.size() < size) host += "\xC3\xA9.";
  const std::string input = "http://" + host + "/";
  for (auto _ : state) {
    auto u = sash::url::Url::parse(input);
    if (!u) {
      state.SkipWithError("the host does not parse");
      return;
    }
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ParseManyLabelHost256KiB(benchmark::State& state) { parse_many_label_host(state, 256 << 10); }
void BM_ParseManyLabelHost1MiB(benchmark::State& state) { parse_many_label_host(state, 1 << 20); }

BENCHMARK(BM_ParseManyLabelHost256KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyLabelHost1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
