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
// A second, mixed list holds 300 misspellings, a third of each kind: one
// edit as above and two such edits (the result two edits from the word),
// each on one of those words in a seeded draw; and a sound-alike spelling
// (ph for f or f for ph, ie for ei or the other way, a doubled letter made
// single or a single consonant doubled, c for k or s and k or s for c, k
// for ck, one vowel for another), its kind drawn first and then put on the
// first unused word of the licence texts that it fits, so that the rarer
// kinds get their share. Its counters give the top-five rate by kind of
// damage ("ph_f" counts the words with ph written f).
//
// hunspell's time is that of the run over the list less that of a run over
// an empty input (its start-up and dictionary loading).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// hunspell's scratch folder, made on first use and removed when the
// benchmark program ends.
struct TTempFolder {
  std::string path;
  TTempFolder() {
    char pattern[] = "/tmp/qnspellbench-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

std::string TempFolder() {
  static const TTempFolder folder;
  return folder.path.empty() ? "/tmp" : folder.path;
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
  int kind = 0;  // 0 one edit, 1 two edits, 2 sound-alike
};

const char* const kKinds[] = {"one_edit", "two_edits", "sound_alike"};

// The words of the licence texts that both dictionaries know, most
// frequent first.
const std::vector<std::string>& CommonWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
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
    for (size_t i = 0; i < common.size() && i < known.size(); ++i)
      if (known[i].known) out.push_back(common[i]);
    return out;
  }();
  return words;
}

// One edit made at random: a letter dropped, added or changed, or two
// neighbours swapped.
std::string OneEdit(std::string t, std::mt19937& random) {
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
  return t;
}

// The number of plain edits (as OneEdit makes them) between a and b.
size_t PlainDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The kinds of sound-alike spelling.
constexpr int kSoundKinds = 8;

// A sound-alike spelling of w of the given kind (0 ph for f, 1 f for ph, 2
// ie for ei or ei for ie, 3 a doubled letter made single, 4 a single
// consonant doubled, 5 c for k or s or k or s for c, 6 k for ck, 7 one
// vowel for another) at a random place where it applies; w itself when it
// applies nowhere.
std::string SoundAlike(const std::string& w, int kind, std::mt19937& random) {
  std::vector<std::pair<size_t, std::pair<std::string, std::string>>> places;
  auto rule = [&](const std::string& from, const std::string& to) {
    for (size_t at = w.find(from); at != std::string::npos; at = w.find(from, at + 1)) places.push_back({at, {from, to}});
  };
  const std::string vowels = "aeiou";
  switch (kind) {
    case 0: rule("f", "ph"); break;
    case 1: rule("ph", "f"); break;
    case 2: rule("ie", "ei"); rule("ei", "ie"); break;
    case 3:
      for (size_t at = 0; at + 1 < w.size(); ++at)
        if (w[at] == w[at + 1]) places.push_back({at, {w.substr(at, 2), w.substr(at, 1)}});
      break;
    case 4:
      for (size_t at = 1; at < w.size(); ++at)
        if (vowels.find(w[at]) == std::string::npos && w[at] != 'y' && w[at] != w[at - 1] &&
            (at + 1 == w.size() || w[at + 1] != w[at]))
          places.push_back({at, {w.substr(at, 1), std::string(2, w[at])}});
      break;
    case 5: rule("c", "k"); rule("c", "s"); rule("k", "c"); rule("s", "c"); break;
    case 6: rule("ck", "k"); break;
    default:
      for (char v : vowels)
        for (char u : vowels)
          if (v != u) rule(std::string(1, v), std::string(1, u));
      break;
  }
  if (places.empty()) return w;
  const auto& [at, change] = places[random() % places.size()];
  return w.substr(0, at) + change.second + w.substr(at + change.first.size());
}

// Those of candidates hunspell does not know as words.
std::vector<Misspelling> UnknownToHunspell(const std::vector<Misspelling>& candidates) {
  std::vector<std::string> wrongs;
  for (const Misspelling& m : candidates) wrongs.push_back(m.wrong);
  std::vector<Answer> peer = RunHunspell(wrongs, nullptr);
  std::vector<Misspelling> out;
  for (size_t i = 0; i < candidates.size() && i < peer.size(); ++i)
    if (!peer[i].known) out.push_back(candidates[i]);
  return out;
}

const std::vector<Misspelling>& List() {
  static const std::vector<Misspelling> list = [] {
    const std::vector<std::string>& common = CommonWords();  // before the dictionary: one at a time
    TDictionary dictionary;
    std::vector<Misspelling> candidates;
    if (common.empty() || !dictionary.OpenDictionary(kDct)) return candidates;
    std::mt19937 random(39);
    for (size_t i = 0; i < common.size() && i < 500; ++i) {
      const std::string& w = common[i];
      for (int attempt = 0; attempt < 50; ++attempt) {
        std::string t = OneEdit(w, random);
        if (t != w && !dictionary.IsKnownWord(t)) {
          candidates.push_back({t, w});
          break;
        }
      }
    }
    return UnknownToHunspell(candidates);
  }();
  return list;
}

const std::vector<Misspelling>& MixedList() {
  static const std::vector<Misspelling> list = [] {
    const std::vector<std::string>& common = CommonWords();  // before the dictionary: one at a time
    TDictionary dictionary;
    std::vector<Misspelling> candidates;
    if (common.empty() || !dictionary.OpenDictionary(kDct)) return candidates;
    std::mt19937 random(54);
    std::vector<std::string> words(common.begin(), common.begin() + static_cast<long>(std::min<size_t>(500, common.size())));
    std::shuffle(words.begin(), words.end(), random);
    // The edits take the common words; each sound-alike spelling takes a
    // kind drawn first, then the first unused word of all that it fits, so
    // that the rarer kinds (ph, ck, ie) get their share.
    std::vector<std::string> all = common;
    std::shuffle(all.begin(), all.end(), random);
    std::set<std::string> used;
    size_t next = 0;
    // Bounded: a kind that fits no unused word is drawn again.
    for (int draw = 0; draw < 10000 && candidates.size() < 300; ++draw) {
      const int kind = static_cast<int>(candidates.size() % 3);
      if (kind < 2) {
        if (next == words.size()) break;
        const std::string& w = words[next++];
        if (used.count(w)) continue;
        for (int attempt = 0; attempt < 50; ++attempt) {
          std::string t = kind == 0 ? OneEdit(w, random) : OneEdit(OneEdit(w, random), random);
          if (t.empty() || t == w || dictionary.IsKnownWord(t)) continue;
          if (kind == 1 && PlainDistance(t, w) != 2) continue;
          candidates.push_back({t, w, kind});
          used.insert(w);
          break;
        }
        continue;
      }
      const int sound = static_cast<int>(random() % kSoundKinds);
      for (const std::string& w : all) {
        if (used.count(w)) continue;
        std::string t = SoundAlike(w, sound, random);
        if (t == w || dictionary.IsKnownWord(t)) continue;
        candidates.push_back({t, w, kind});
        used.insert(w);
        break;
      }
    }
    return UnknownToHunspell(candidates);
  }();
  return list;
}

bool InTop5(const std::vector<std::string>& proposals, const std::string& meant) {
  size_t n = std::min<size_t>(5, proposals.size());
  return std::find(proposals.begin(), proposals.begin() + static_cast<long>(n), meant) != proposals.begin() + static_cast<long>(n);
}

// Whether our proposals for each word of list hold the meant one in their
// first five; returns the seconds taken.
double OurHits(TDictionary& dictionary, const std::vector<Misspelling>& list, std::vector<bool>* hits) {
  hits->assign(list.size(), false);
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < list.size(); ++i) (*hits)[i] = InTop5(dictionary.Suggest(To437(list[i].wrong), 10), list[i].meant);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same for hunspell, its seconds less those of its start-up; false,
// with the state told, when it did not answer.
bool HunspellHits(benchmark::State& state, const std::vector<Misspelling>& list, std::vector<bool>* hits,
                  double* seconds) {
  std::vector<std::string> wrongs;
  for (const Misspelling& m : list) wrongs.push_back(m.wrong);
  double empty = 0, full = 0;
  RunHunspell({}, &empty);
  std::vector<Answer> answers = RunHunspell(wrongs, &full);
  if (answers.size() != wrongs.size()) {
    state.SkipWithError("hunspell did not answer");
    return false;
  }
  hits->assign(list.size(), false);
  for (size_t i = 0; i < list.size(); ++i) (*hits)[i] = InTop5(answers[i].proposals, list[i].meant);
  *seconds = std::max(full - empty, 1e-6);
  return true;
}

int Count(const std::vector<bool>& hits) { return static_cast<int>(std::count(hits.begin(), hits.end(), true)); }

// Top-five rates by kind of damage into the state's counters, and the time
// per word.
void CountByKind(benchmark::State& state, const std::vector<Misspelling>& list, const std::vector<bool>& hits,
                 double secondsPerRun) {
  int byKind[3] = {}, hitsByKind[3] = {}, phf = 0, phfHits = 0, firstLetter = 0, firstLetterHits = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    ++byKind[list[i].kind];
    hitsByKind[list[i].kind] += hits[i];
    const bool ph = list[i].meant.find("ph") != std::string::npos && list[i].wrong.find("ph") == std::string::npos;
    if (list[i].kind == 2 && ph) {
      ++phf;
      phfHits += hits[i];
    }
    if (list[i].wrong[0] != list[i].meant[0]) {
      ++firstLetter;
      firstLetterHits += hits[i];
    }
  }
  state.counters["words"] = static_cast<double>(list.size());
  state.counters["top5_pct"] = 100.0 * Count(hits) / static_cast<double>(list.size());
  for (int k = 0; k < 3; ++k) {
    if (byKind[k] == 0 || byKind[k] == static_cast<int>(list.size())) continue;
    state.counters[std::string(kKinds[k]) + "_words"] = byKind[k];
    state.counters[std::string(kKinds[k]) + "_top5_pct"] = 100.0 * hitsByKind[k] / byKind[k];
  }
  if (phf) {
    state.counters["ph_f_words"] = phf;
    state.counters["ph_f_top5"] = phfHits;
  }
  state.counters["first_letter_cases"] = firstLetter;
  state.counters["first_letter_top5"] = firstLetterHits;
  state.counters["ms_per_word"] = 1000.0 * secondsPerRun / static_cast<double>(list.size());
}

// Our proposals for the words of a list.
void BM_SuggestOurs(benchmark::State& state, const std::vector<Misspelling>& (*which)()) {
  const auto& list = which();
  TDictionary dictionary;
  if (list.empty() || !dictionary.OpenDictionary(kDct)) {
    state.SkipWithError("english.dct or hunspell (en_US) is missing");
    return;
  }
  std::vector<bool> hits;
  double seconds = 0;
  for (auto _ : state) seconds = OurHits(dictionary, list, &hits);
  CountByKind(state, list, hits, seconds);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK_CAPTURE(BM_SuggestOurs, one_edit, &List)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuggestOurs, mixed, &MixedList)->Unit(benchmark::kMillisecond);

// hunspell's proposals for the same.
void BM_SuggestHunspell(benchmark::State& state, const std::vector<Misspelling>& (*which)()) {
  const auto& list = which();
  if (list.empty()) {
    state.SkipWithError("english.dct or hunspell (en_US) is missing");
    return;
  }
  std::vector<bool> hits(list.size());
  double seconds = 0;
  for (auto _ : state) {
    if (!HunspellHits(state, list, &hits, &seconds)) break;
    state.SetIterationTime(seconds);
  }
  CountByKind(state, list, hits, seconds);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK_CAPTURE(BM_SuggestHunspell, one_edit, &List)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_SuggestHunspell, mixed, &MixedList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
