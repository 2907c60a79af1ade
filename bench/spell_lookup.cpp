// Word lookup and suggestions of the English dictionary side by side with
// hunspell (en_US) and, for lookups, a std::unordered_set of the same words:
// 100,000 tokens of an English text with 5 % misspellings, and the
// suggestions for each word of the committed misspelling list.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "controls/AbsBuff.h"
#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"

#ifdef QN_HAVE_HUNSPELL
#include <hunspell.hxx>
#endif

namespace {

const std::string kDct = std::string(QN_BENCH_BINARY_DIR) + "/app/Dict/english.dct";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 100,000 words of a licence text (repeated), one in twenty with a letter
// changed.
const std::vector<std::string>& Tokens() {
  static const std::vector<std::string> tokens = [] {
    std::vector<std::string> words;
    TPCharBuffer buffer(ReadFile("/usr/share/common-licenses/GPL-3"));
    for (std::string w = buffer.NextWord(); !w.empty(); w = buffer.NextWord()) words.push_back(w);
    std::vector<std::string> out;
    std::mt19937 random(25);
    while (!words.empty() && out.size() < 100000)
      for (const std::string& w : words) {
        if (out.size() == 100000) break;
        std::string t = w;
        if (random() % 20 == 0) t[random() % t.size()] = static_cast<char>('a' + random() % 26);
        out.push_back(t);
      }
    return out;
  }();
  return tokens;
}

std::vector<std::pair<std::string, std::string>> Misspellings() {
  std::vector<std::pair<std::string, std::string>> list;
  std::ifstream in(std::string(QN_BENCH_SOURCE_DIR) + "/tests/controls/data/misspellings.txt");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') list.emplace_back(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
  return list;
}

void BM_LookupOurs(benchmark::State& state) {
  TDictionary dictionary;
  if (!dictionary.OpenDictionary(kDct)) {
    state.SkipWithError("english.dct was not built");
    return;
  }
  const auto& tokens = Tokens();
  for (auto _ : state)
    for (const std::string& t : tokens) benchmark::DoNotOptimize(dictionary.IsKnownWord(t));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens.size()));
}
BENCHMARK(BM_LookupOurs)->Unit(benchmark::kMillisecond);

void BM_LookupUnorderedSet(benchmark::State& state) {
  std::unordered_set<std::string> words;
  std::ifstream in("/usr/share/dict/american-english-large");
  for (std::string w; std::getline(in, w);) {
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.insert(w);
  }
  const auto& tokens = Tokens();
  for (auto _ : state)
    for (const std::string& t : tokens) {
      std::string w = t;
      for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      benchmark::DoNotOptimize(words.count(w));
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens.size()));
}
BENCHMARK(BM_LookupUnorderedSet)->Unit(benchmark::kMillisecond);

void BM_SuggestOurs(benchmark::State& state) {
  TDictionary dictionary;
  if (!dictionary.OpenDictionary(kDct)) {
    state.SkipWithError("english.dct was not built");
    return;
  }
  auto list = Misspellings();
  for (auto _ : state)
    for (const auto& [wrong, meant] : list) benchmark::DoNotOptimize(dictionary.Suggest(To437(wrong), 10));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_SuggestOurs)->Unit(benchmark::kMillisecond);

#ifdef QN_HAVE_HUNSPELL
void BM_LookupHunspell(benchmark::State& state) {
  Hunspell peer("/usr/share/hunspell/en_US.aff", "/usr/share/hunspell/en_US.dic");
  const auto& tokens = Tokens();
  for (auto _ : state)
    for (const std::string& t : tokens) benchmark::DoNotOptimize(peer.spell(t));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens.size()));
}
BENCHMARK(BM_LookupHunspell)->Unit(benchmark::kMillisecond);

void BM_SuggestHunspell(benchmark::State& state) {
  Hunspell peer("/usr/share/hunspell/en_US.aff", "/usr/share/hunspell/en_US.dic");
  auto list = Misspellings();
  for (auto _ : state)
    for (const auto& [wrong, meant] : list) benchmark::DoNotOptimize(peer.suggest(wrong));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_SuggestHunspell)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
