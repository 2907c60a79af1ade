// Suggestions for one-edit misspellings of common English words, ours
// (english.dct) side by side with the hunspell program (en_US, run through
// its pipe interface "hunspell -a"): how often the meant word is among the
// first five proposals, and how long each takes.
//
// The list: the 500 most frequent words of three letters or more in the
// licence texts under /usr/share/common-licenses that both dictionaries
// know, each with one edit made by a seeded generator (a letter dropped,
// added or changed, or two neighbours swapped, at any position, the first
// included) that gives a word neither dictionary knows.
//
// hunspell's time is that of the run over the list less that of a run over
// an empty input (its start-up and dictionary loading).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controls/AbsBuff.h"
#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"
#include "tests/common/hunspell_program.h"

namespace {

const std::string kDct = std::string(QN_BENCH_BINARY_DIR) + "/app/Dict/english.dct";
const char* kTexts[] = {"GPL-3", "GPL-2", "LGPL-3", "LGPL-2.1", "Apache-2.0", "MPL-2.0", "Artistic", "GFDL-1.3"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TempFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/qnspellbench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

using hunspell_program::Answer;

// hunspell's answers for words; empty when it did not answer. *seconds
// gets the run's wall time.
std::vector<Answer> RunHunspell(const std::vector<std::string>& words, double* seconds) {
  std::vector<Answer> answers;
  std::string error;
  if (!hunspell_program::Run(words, "en_US", TempFolder(), &answers, &error, seconds)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    answers.clear();
  }
  return answers;
}

struct Misspelling {
  std::string wrong, meant;
};

const std::vector<Misspelling>& List() {
  static const std::vector<Misspelling> list = [] {
    std::vector<Misspelling> out;
    TDictionary dictionary;
    if (!dictionary.OpenDictionary(kDct) || !hunspell_program::Installed("en_US")) return out;
    std::map<std::string, int> counts;
    for (const char* name : kTexts) {
      TPCharBuffer buffer(ReadFile(std::string("/usr/share/common-licenses/") + name));
      for (std::string w = buffer.NextWord(); !w.empty(); w = buffer.NextWord()) {
        bool letters = w.size() >= 3 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (letters) ++counts[w];
      }
    }
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& [w, n] : counts)
      if (dictionary.IsKnownWord(w)) byCount.emplace_back(-n, w);
    std::sort(byCount.begin(), byCount.end());
    std::vector<std::string> common;
    for (const auto& [n, w] : byCount) common.push_back(w);
    std::vector<Answer> known = RunHunspell(common, nullptr);
    std::vector<std::string> words;
    for (size_t i = 0; i < common.size() && i < known.size() && words.size() < 500; ++i)
      if (known[i].known) words.push_back(common[i]);

    std::mt19937 random(39);
    std::vector<Misspelling> candidates;
    for (const std::string& w : words) {
      for (int attempt = 0; attempt < 50; ++attempt) {
        std::string t = w;
        size_t at = random() % t.size();
        char letter = static_cast<char>('a' + random() % 26);
        switch (random() % 4) {
          case 0: t.erase(at, 1); break;
          case 1: t.insert(at + random() % 2, 1, letter); break;
          case 2: t[at] = letter; break;
          default:
            if (at + 1 < t.size()) std::swap(t[at], t[at + 1]);
            break;
        }
        if (t != w && !dictionary.IsKnownWord(t)) {
          candidates.push_back({t, w});
          break;
        }
      }
    }
    // Drop those hunspell knows as words.
    std::vector<std::string> wrongs;
    for (const Misspelling& m : candidates) wrongs.push_back(m.wrong);
    std::vector<Answer> peer = RunHunspell(wrongs, nullptr);
    for (size_t i = 0; i < candidates.size() && i < peer.size(); ++i)
      if (!peer[i].known) out.push_back(candidates[i]);
    return out;
  }();
  return list;
}

bool InTop5(const std::vector<std::string>& proposals, const std::string& meant) {
  size_t n = std::min<size_t>(5, proposals.size());
  return std::find(proposals.begin(), proposals.begin() + static_cast<long>(n), meant) != proposals.begin() + static_cast<long>(n);
}

void BM_SuggestOurs(benchmark::State& state) {
  const auto& list = List();
  TDictionary dictionary;
  if (list.empty() || !dictionary.OpenDictionary(kDct)) {
    state.SkipWithError("english.dct or hunspell (en_US) is missing");
    return;
  }
  int hits = 0, firstLetter = 0, firstLetterHits = 0;
  for (auto _ : state) {
    hits = firstLetter = firstLetterHits = 0;
    for (const Misspelling& m : list) {
      std::vector<std::string> proposals = dictionary.Suggest(To437(m.wrong), 10);
      bool hit = InTop5(proposals, m.meant);
      hits += hit;
      if (m.wrong[0] != m.meant[0]) {
        ++firstLetter;
        firstLetterHits += hit;
      }
    }
  }
  state.counters["words"] = static_cast<double>(list.size());
  state.counters["top5_pct"] = 100.0 * hits / static_cast<double>(list.size());
  state.counters["first_letter_cases"] = firstLetter;
  state.counters["first_letter_top5"] = firstLetterHits;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_SuggestOurs)->Unit(benchmark::kMillisecond);

void BM_SuggestHunspell(benchmark::State& state) {
  const auto& list = List();
  if (list.empty()) {
    state.SkipWithError("english.dct or hunspell (en_US) is missing");
    return;
  }
  std::vector<std::string> wrongs;
  for (const Misspelling& m : list) wrongs.push_back(m.wrong);
  int hits = 0;
  for (auto _ : state) {
    double empty = 0, full = 0;
    RunHunspell({}, &empty);
    std::vector<Answer> answers = RunHunspell(wrongs, &full);
    if (answers.size() != wrongs.size()) {
      state.SkipWithError("hunspell did not answer");
      break;
    }
    hits = 0;
    for (size_t i = 0; i < list.size() && i < answers.size(); ++i) hits += InTop5(answers[i].proposals, list[i].meant);
    state.SetIterationTime(std::max(full - empty, 1e-6));
  }
  state.counters["words"] = static_cast<double>(list.size());
  state.counters["top5_pct"] = 100.0 * hits / static_cast<double>(list.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_SuggestHunspell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
