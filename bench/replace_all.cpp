// Replace All in the word processor: a 1,000,000-character document with
// 10,000 and 20,000 matches, replaced through the find and replace dialog
// into the editor, against sed doing the same replacement on the same text
// in a file. Wall time, since sed's work is done in a child process. Twice
// the matches should take at most about twice the time.
#include <benchmark/benchmark.h>

#if QN_BENCH_WITH_QT

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/FindReplaceFrm.h"
#include "controls/ui/qnRich.h"
#include "platform/ui/application.h"
#include "platform/ui/scripted_prompts.h"

namespace fs = std::filesystem;

namespace {

// Generates a text with an exact number of needles and times two ways of turning them into
// threads: the dialog's Replace All handler working on an editor, and a sed process working on a
// file. Both draw their text from the same generator and report wall time. The application object
// has to exist before the editor and form are created. Without Qt the program only prints a
// notice.
constexpr size_t kCharacters = 1000000;

// Lines of about 70 characters; `matches` needles spread evenly.
std::string Document(int matches) {
  static const char* kWords[] = {"quill ", "ink ", "letter ", "paper ", "margin ", "tab "};
  const size_t every = kCharacters / static_cast<size_t>(matches);
  std::string text;
  text.reserve(kCharacters + 100);
  // With 10,000 matches the spacing is 100 and the first needle is due at 50, the last at 999,950,
  // so all fit before the end.
  size_t word = 0, line = 0, nextNeedle = every / 2;
  while (text.size() < kCharacters) {
    if (text.size() >= nextNeedle) {
      text += "needle ";
      line += 7;
      // Advances from the planned position, not the actual one, so waiting for a word to end never
      // adds up to a lost needle.
      nextNeedle += every;
    } else {
      const char* w = kWords[word++ % 6];
      text += w;
      line += std::char_traits<char>::length(w);
    }
    // Lines break only between words, so no needle is split across two lines, where sed would miss
    // it.
    if (line >= 70) {
      text += "\r\n";
      line = 0;
    }
  }
  return text;
}

TApplication& App() {
  static int argc = 1;
  static char name[] = "bench_replace_all";
  static char* argv[] = {name, nullptr};
  static TApplication app(argc, argv);
  return app;
}

void BM_ReplaceAllInTheEditor(benchmark::State& state) {
  App();
  const int matches = static_cast<int>(state.range(0));
  const std::string text = Document(matches);
  TScriptedPrompts prompts;
  TPromptsScope scope(prompts);
  TqnRichEdit editor(nullptr, "RichEdit");
  editor.SetMaxLength(5000000);
  TFindReplaceForm form(nullptr);
  form.Editor = [&editor] { return &editor; };
  form.FEdit->SetText("needle");
  form.REdit->SetText("thread");
  for (auto _ : state) {
    // The previous pass left no needles, so the text, caret and prompt answer are set up again
    // outside the timed part.
    state.PauseTiming();
    editor.SetText(text);
    editor.SetSelStart(0);
    prompts.Answer(mrOk, "cannot be found");
    state.ResumeTiming();
    form.BtnReplaceAllClick(nullptr);
  }
  if (form.Replacements() != matches) state.SkipWithError("wrong number of replacements");
  state.counters["matches"] = matches;
}
BENCHMARK(BM_ReplaceAllInTheEditor)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SedReplacesTheSame(benchmark::State& state) {
  const int matches = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("qn-bench-sed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.txt").string(), out = (dir / "out.txt").string();
  {
    // Binary mode keeps the line ends as generated, and the block closes the file before sed reads
    // it.
    std::ofstream file(in, std::ios::binary);
    file << Document(matches);
  }
  // The g flag matters because a line of 70 characters can hold two needles. Output goes to a
  // second file, so the input needs no reset between passes.
  const std::string command = "sed 's/needle/thread/g' '" + in + "' > '" + out + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sed failed");
      break;
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  state.counters["matches"] = matches;
}
BENCHMARK(BM_SedReplacesTheSame)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Created after the platform variable is set, since Qt reads it at startup; the 0 passed to
  // setenv keeps a value the user already chose.
  App();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#else

#include <cstdio>

int main() {
  std::puts("bench_replace_all needs the windows (a build with Qt)");
  return 0;
}

#endif
