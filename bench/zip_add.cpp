// Adding a tree of small files to a new archive at the highest level, and
// updating that archive when nothing changed: the zip component against
// `zip -9 -r -D` and `zip -u -9 -r -D` (folder entries left out by both),
// 25,000 and 100,000 files in 100 folders (made once, before any timing).
// Wall time; the new archive is removed between runs outside the timing.
// The same work as a program of its own, for timing whole processes:
//   bench_zip_add make FOLDER N      makes N files in 100 folders below FOLDER
//   bench_zip_add add|update ZIP FOLDER
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "utilities/VCLZip.h"

namespace {

constexpr int kFolders = 100;

// Runs command, which must succeed; zip's "nothing to do" (12) counts as
// success when allowed.
void RunQuiet(const std::string& command, bool nothingToDo = false) {
  const int status = std::system((command + " > /dev/null 2>&1").c_str());
  if (status != 0 && !(nothingToDo && WIFEXITED(status) && WEXITSTATUS(status) == 12)) std::abort();
}

void MakeTree(const std::string& folder, int files) {
  RunQuiet("/usr/bin/python3 -c \"import os\n"
           "for d in range(" + std::to_string(kFolders) + "):\n"
           "  os.makedirs('" + folder + "/d%d' % d, exist_ok=True)\n"
           "  for f in range(" + std::to_string(files / kFolders) + "):\n"
           "    open('" + folder + "/d%d/f%d.txt' % (d, f), 'w').write('file %d of folder %d\\n' % (f, d) * (1 + f % 7))\n\"");
}

// Adds (or, with update, refreshes) every file below folder, stored with
// its path from folder, as the zip tool does with "Recurse" and "Relative
// Paths"; answers the number written.
int ZipTree(const std::string& zip, const std::string& folder, bool update) {
  TVCLZip z;
  z.ZipName = zip;
  z.RootDir = folder;
  z.FilesList = {"*"};
  z.Recurse = true;
  z.StorePaths = true;
  z.RelativePaths = true;
  z.PackLevel = 9;
  z.ZipAction = update ? zaUpdate : zaReplace;
  return z.Zip();
}

struct Tree {
  explicit Tree(int files) {
    char name[] = "/tmp/qn-bench-zipadd-XXXXXX";
    root = ::mkdtemp(name);
    folder = root + "/in";
    MakeTree(folder, files);
  }
  ~Tree() { RunQuiet("rm -rf '" + root + "'"); }
  std::string Zip(const char* name) const { return root + "/" + name; }
  std::string root, folder;
};

Tree& Fixture(int files) {
  static std::map<int, Tree> trees;
  auto it = trees.find(files);
  if (it == trees.end()) it = trees.emplace(std::piecewise_construct, std::forward_as_tuple(files), std::forward_as_tuple(files)).first;
  return it->second;
}

std::string ZipCommand(const Tree& t, const char* zip, const char* options) {
  return "cd '" + t.folder + "' && zip -q " + options + " -9 -r -D '" + t.Zip(zip) + "' .";
}

void BM_AddComponent(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const Tree& t = Fixture(files);
  int written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(t.Zip("ours.zip").c_str());
    state.ResumeTiming();
    written = ZipTree(t.Zip("ours.zip"), t.folder, false);
  }
  if (written != files) state.SkipWithError("not every file was added");
}

void BM_AddZip(benchmark::State& state) {
  const Tree& t = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(t.Zip("zip.zip").c_str());
    state.ResumeTiming();
    RunQuiet(ZipCommand(t, "zip.zip", ""));
  }
}

// Run after the adds: each archive is then up to date.
void BM_UpdateComponent(benchmark::State& state) {
  const Tree& t = Fixture(static_cast<int>(state.range(0)));
  int written = -1;
  for (auto _ : state) written = ZipTree(t.Zip("ours.zip"), t.folder, true);
  if (written != 0) state.SkipWithError("an unchanged file was written again");
}

void BM_UpdateZip(benchmark::State& state) {
  const Tree& t = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) RunQuiet(ZipCommand(t, "zip.zip", "-u"), true);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(25000)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
}
BENCHMARK(BM_AddComponent)->Apply(Sizes);
BENCHMARK(BM_AddZip)->Apply(Sizes);
BENCHMARK(BM_UpdateComponent)->Apply(Sizes);
BENCHMARK(BM_UpdateZip)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") {
    MakeTree(argv[2], std::atoi(argv[3]));
    return 0;
  }
  if (argc == 4 && (std::string(argv[1]) == "add" || std::string(argv[1]) == "update")) {
    std::printf("%d\n", ZipTree(argv[2], argv[3], std::string(argv[1]) == "update"));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
