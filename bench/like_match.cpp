// LIKE matching of the engine: time must grow with value length times
// pattern length, also for patterns with many '%' that never match.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/engine_routines.h"

static void BM_LikeManyPercentNoMatch(benchmark::State& state) {
  std::string value(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(LikeMatch(value, "%a%a%a%a%a%a%a%a%b"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LikeManyPercentNoMatch)->Range(16, 4096)->Complexity();

static void BM_LikeTypicalSearch(benchmark::State& state) {
  std::string value = "SMITH & JONES WHOLESALE FLOWERS, AMSTERDAM";
  for (auto _ : state) {
    benchmark::DoNotOptimize(LikeMatch(value, "%FLOWER%"));
  }
}
BENCHMARK(BM_LikeTypicalSearch);

BENCHMARK_MAIN();
