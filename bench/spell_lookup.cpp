// Word lookup and suggestions of the English dictionary side by side with
// the hunspell program (en_US, through its pipe interface) and, for lookups,
// a std::unordered_set of the same words: 100,000 tokens of an English text
// with 5 % misspellings, and the suggestions for each word of the committed
// misspelling list. hunspell's time is that of its run over the words less
// that of a run over no words (start-up and dictionary loading).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "controls/AbsBuff.h"
#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"

#include "tests/common/hunspell_program.h"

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

// One iteration: hunspell over words, less its start-up; lookups alone
// (-l) or with proposals for the words it does not know (-a).
void RunPeer(benchmark::State& state, const std::vector<std::string>& words, bool suggest) {
  if (!hunspell_program::Installed("en_US")) {
    state.SkipWithError("hunspell or hunspell-en-us is not installed");
    return;
  }
  char pattern[] = "/tmp/qnspellbench-XXXXXX";
  const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
  for (auto _ : state) {
    std::vector<hunspell_program::Answer> answers;
    std::vector<std::string> unknown;
    std::string error;
    double idle = 0, busy = 0;
    bool ran = suggest ? hunspell_program::Run({}, "en_US", folder, &answers, &error, &idle) &&
                             hunspell_program::Run(words, "en_US", folder, &answers, &error, &busy)
                       : hunspell_program::RunLookup({}, "en_US", folder, &unknown, &error, &idle) &&
                             hunspell_program::RunLookup(words, "en_US", folder, &unknown, &error, &busy);
    if (!ran) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(std::max(busy - idle, 1e-6));
  }
  std::system(("rm -rf '" + folder + "'").c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}

void BM_LookupHunspell(benchmark::State& state) { RunPeer(state, Tokens(), false); }
BENCHMARK(BM_LookupHunspell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_SuggestHunspell(benchmark::State& state) {
  std::vector<std::string> wrongs;
  for (const auto& [wrong, meant] : Misspellings()) wrongs.push_back(wrong);
  RunPeer(state, wrongs, true);
}
BENCHMARK(BM_SuggestHunspell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
