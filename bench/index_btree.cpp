// B+tree of one index with 1,000,000 keys: insertion (ascending and
// random), keyed find, in-order walk and deletion, each with the page
// cache's hit rate as a counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "engine/engine_globals.h"
#include "engine/field_types.h"
#include "engine/index_file.h"

namespace {

// Measures a B+tree index on its own, with a stub standing in for the table that would own it.
// Keys are made from plain numbers, and TBenchIndex puts them into an index file in a temporary
// directory. Insertion and deletion change the tree, so they build a new index for each iteration
// with the timer paused, while find and walk share one index that is built on first use. Page
// cache counters are read after the timed work.
constexpr int kKeys = 1000000;
constexpr int kKeyLength = 8;  // presence byte, 4-byte number, 3 bytes of padding

// Answers the index's questions about its owner with fixed values: one integer key field, an
// identity collation and no encryption. Text comparison and key building are empty, as the
// benchmarks use a numeric field and pass finished keys.
class TBenchTable : public TIndexFileOwner {
 public:
  TBenchTable() {
    for (int i = 0; i < 256; ++i) collation_[i] = uint8_t(i);
  }
  std::string TableFileName() const override { return "bench.DAT"; }
  uint16_t LanguageId() const override { return 0; }
  const uint8_t* CollationTable() const override { return collation_.data(); }
  int CompareKeyText(const uint8_t*, const uint8_t*, int) const override { return 0; }
  bool KeyFieldInfo(uint16_t, uint8_t& type, uint8_t& size) const override {
    type = fldInteger;
    // The field is the key without its presence byte, 8 - 1 = 7 bytes.
    size = kKeyLength - 1;
    return true;
  }
  void CipherIndexBytes(uint8_t*, size_t) override {}
  bool CheckForChanges() override { return false; }
  uint32_t PhysicalRecordCount() const override { return kKeys; }
  bool MarkActiveRecords(TRecordSet& set) override {
    set.SetAll();
    return true;
  }
  void BuildCurrentKey(const uint8_t*, uint8_t*) override {}

 private:
  std::array<uint8_t, 256> collation_{};
};

// The number is stored high byte first, so comparing bytes from the left gives numeric order. For
// 258 the key is 1, 0, 0, 1, 2 and three zeros.
std::array<uint8_t, kKeyLength> Key(uint32_t v) {
  std::array<uint8_t, kKeyLength> k{};
  k[0] = 1;
  k[1] = uint8_t(v >> 24);
  k[2] = uint8_t(v >> 16);
  k[3] = uint8_t(v >> 8);
  k[4] = uint8_t(v);
  return k;
}

// An index file in a fresh directory, removed with the object.
struct TBenchIndex {
  TBenchTable table;
  std::string dir;
  std::unique_ptr<TIndexFile> file;

  explicit TBenchIndex(uint8_t compression) {
    StartEngine();
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qnbenchXXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    file = std::make_unique<TIndexFile>(&table);
    file->SetFileName(dir + "/bench");
    file->SetExclusive(true);
    file->CreateNew();
    TIndexDescriptor d;
    d.KeyLength = kKeyLength;
    d.Unique = true;
    d.Compression = compression;
    d.FieldCount = 1;
    d.FieldNumbers[0] = 1;
    file->DefinePrimaryIndex(d);
    file->SelectIndex(0);
  }
  ~TBenchIndex() {
    // The index file must be closed before its directory is removed. The error code overload keeps
    // a failed removal from throwing out of the destructor.
    file.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void Insert(const std::vector<uint32_t>& values) {
    for (uint32_t v : values) {
      // Record numbers start at 1, so key 0 belongs to record 1. The record count is kept by the
      // caller, one step per key.
      file->InsertKey(Key(v).data(), v + 1);
      file->IncRecordCount();
    }
  }
};

std::vector<uint32_t> Values(bool shuffled) {
  std::vector<uint32_t> values(kKeys);
  std::iota(values.begin(), values.end(), 0u);
  // The fixed seed repeats the same order on each run. Shuffling keeps every value exactly once,
  // as the unique index requires.
  if (shuffled) std::shuffle(values.begin(), values.end(), std::mt19937(42));
  return values;
}

void ReportCache(benchmark::State& state, const TIndexFile& file) {
  const TPageCacheStats& s = file.CacheStats();
  const double fetches = double(s.Hits + s.Misses);
  // Without any fetch the rate is set to 1, which avoids dividing zero by zero.
  state.counters["hit_rate"] = fetches > 0 ? double(s.Hits) / fetches : 1.0;
  state.counters["page_reads"] = double(s.Misses);
  state.counters["page_writes"] = double(s.Writes);
}

void BM_Insert(benchmark::State& state) {
  const bool shuffled = state.range(0) != 0;
  const auto values = Values(shuffled);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs an empty index, since the same unique keys go in again.
    auto index = std::make_unique<TBenchIndex>(uint8_t(state.range(1)));
    state.ResumeTiming();
    index->Insert(values);
    state.PauseTiming();
    ReportCache(state, *index->file);
    index.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(kKeys) * state.iterations());
}
// The first two cases differ only in key order, the last two only in compression. One iteration is
// already a million insertions.
BENCHMARK(BM_Insert)
    ->ArgNames({"random", "compression"})
    ->Args({0, kcNone})
    ->Args({1, kcNone})
    ->Args({1, kcFull})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One shared index for the read-only benchmarks.
TBenchIndex& Built() {
  static TBenchIndex* index = [] {
    auto* built = new TBenchIndex(kcNone);
    built->Insert(Values(true));
    // Writes out the pages left from building, so that work does not fall into the read
    // benchmarks.
    built->file->FlushPages();
    return built;
  }();
  return *index;
}

void BM_FindKey(benchmark::State& state) {
  TIndexFile& file = *Built().file;
  file.ResetCacheStats();
  std::mt19937 rng(7);
  int64_t found = 0;
  // Each number drawn is below kKeys and therefore in the index, so the hits must equal the
  // iterations.
  for (auto _ : state) found += file.FindKeyExact(Key(rng() % kKeys).data());
  if (found != state.iterations()) state.SkipWithError("a key went missing");
  ReportCache(state, file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindKey);

void BM_Walk(benchmark::State& state) {
  TIndexFile& file = *Built().file;
  file.ResetCacheStats();
  int64_t walked = 0;
  for (auto _ : state) {
    for (file.First(); !file.AtEnd(); file.MoveBy(1)) ++walked;
  }
  // Each full walk must visit all 1,000,000 keys.
  if (walked != int64_t(kKeys) * state.iterations()) state.SkipWithError("walk missed keys");
  ReportCache(state, file);
  state.SetItemsProcessed(walked);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

void BM_Delete(benchmark::State& state) {
  const auto values = Values(true);
  for (auto _ : state) {
    state.PauseTiming();
    auto index = std::make_unique<TBenchIndex>(kcNone);
    index->Insert(Values(false));
    // Drops the counts from building the index, so the counters cover the deletions alone.
    index->file->ResetCacheStats();
    state.ResumeTiming();
    // Keys inserted in ascending order are removed in random order, until the index is empty.
    for (uint32_t v : values) {
      index->file->DeleteKey(Key(v).data());
      index->file->DecRecordCount();
    }
    state.PauseTiming();
    ReportCache(state, *index->file);
    index.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(kKeys) * state.iterations());
}
BENCHMARK(BM_Delete)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
