// Locale string comparison, the inner step of key comparison and sorting in
// tables that have a locale.
#include <benchmark/benchmark.h>

#include "engine/conversions.h"
#include "platform/core/locale.h"

static void BM_CompareStringLocale(benchmark::State& state) {
  const std::string a = "M\xFCller-L\xFC" "denscheidt, Hans-J\xF6rg";
  const std::string b = "M\xFCller-L\xFC" "denscheidt, Hans-Jurgen";
  for (auto _ : state)
    benchmark::DoNotOptimize(CompareStringLocale(0x0407, SORT_STRINGSORT, a, b));
}
BENCHMARK(BM_CompareStringLocale);

static void BM_BuildCollationTable(benchmark::State& state) {
  TCollationTable table;
  for (auto _ : state) {
    BuildCollationTable(table, 0x041D, 0);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_BuildCollationTable);

BENCHMARK_MAIN();
