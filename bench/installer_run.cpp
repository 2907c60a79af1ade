// A whole headless install run against the bare extraction of the same
// archive, timed in the same run: the engine (bookkeeping, the container
// passes, version decisions, status to the holders, the endings) over the
// installer archive's own extraction of every member. The files: 64 MB
// made from a fixed seed (text, random bytes, zeros, a third each) plus the
// staged Quillion distribution when make dist has run. Target: the run
// within 1.2 times the bare extraction.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "installer/install.h"
#include "installer/install_file.h"
#include "platform/core/system.h"

namespace fs = std::filesystem;

namespace {

// Compares a full engine install with a plain archive extraction over one shared data set. Set()
// prepares a temporary home, source files and a built distribution on first use; both benchmarks
// then read that distribution. TBenchProject assembles the same component tree for the build and
// for the installs, so the two must stay in step. Preparation runs before the timed loops, and
// TCleanup removes the temporary tree at exit. The integer division gives 22,369,621 bytes a part,
// so three parts are one byte short of 64 MB.
const size_t kPart = (64u << 20) / 3;

struct TBenchSet {
  std::string root, dist;
  std::vector<std::string> files;  // relative to root + "/src"
};

// Makes the target's parent folders first, since copy_file does not create them. The error_code
// overloads report through ec instead of throwing.
void Copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// The project on a form: one group holding every file (sub-folders as
// groups of their own); Build or Start on a fresh one.
struct TBenchProject {
  // Owner passed to the components made below; the destructor takes them down through
  // DestroyComponents, so engine is not deleted separately.
  TComponent form{nullptr};
  TInstall* engine = nullptr;
  TBenchProject(const TBenchSet& set, std::vector<std::string> args) {
    form.BeginLoading();
    EnsureStandardSpecifiers(&form);
    // The standard specifiers exist by now, so they are put into loading here; components made
    // later call BeginLoading themselves. The properties are set before form.EndLoading() closes
    // the phase.
    for (int i = 0; i < form.ComponentCount(); ++i) form.Components(i)->BeginLoading();
    engine = new TInstall(&form);
    engine->BeginLoading();
    engine->Arguments = std::move(args);
    engine->InstallerFile = set.root + "/installer";
    engine->SetDestDir("\\Bench");
    engine->SetDestDirType(FindStandardSpecifier<TqiProgramFiles>());
    engine->SetArchiveFileType(FindStandardSpecifier<TqiMainArchiveFile>());
    // An empty callable, so that calling Terminate does nothing to the benchmark process.
    engine->Terminate = [] {};
    std::map<std::string, TInstallGroup*> groups;
    auto groupFor = [&](const std::string& dir) {
      // operator[] inserts a null pointer for a new folder, and the reference lets the assignment
      // below fill that map slot. Files of one folder thus share one group.
      auto& g = groups[dir];
      if (!g) {
        g = new TInstallGroup(&form);
        g->BeginLoading();
        g->SetContainer(engine);
        g->SetDestDirType(FindStandardSpecifier<TqiContainerDestDir>());
        g->SetDestDir(dir);
        g->SetArchiveFileType(FindStandardSpecifier<TqiContainerArchiveFile>());
      }
      return g;
    };
    // IDs follow the order of set.files. Build and install both walk the same stored vector, so a
    // file has the same ID in both.
    int id = 0;
    for (const auto& rel : set.files) {
      fs::path p(rel);
      auto* f = new TInstallFile(&form);
      f->BeginLoading();
      f->SetUniqueID(id++);
      // "data/text.txt" goes into group "data", with include folder "data" and file name
      // "text.txt".
      f->SetContainer(groupFor(p.parent_path().string()));
      f->SetIncludeFromDir(p.parent_path().string());
      f->SetFileName(p.filename().string());
      f->SetDestDirType(FindStandardSpecifier<TqiContainerDestDir>());
      f->SetArchiveFileType(FindStandardSpecifier<TqiContainerArchiveFile>());
    }
    form.EndLoading();
  }
  ~TBenchProject() { form.DestroyComponents(); }
};

// The static's initialiser runs once, on the first call. Inside it the project must be given s:
// calling Set() again there would re-enter the unfinished initialisation.
const TBenchSet& Set() {
  static const TBenchSet set = [] {
    TBenchSet s;
    // The process number keeps concurrent runs apart. TCleanup composes the same path again, so
    // change both together.
    s.root = (fs::temp_directory_path() / ("qnbench_run_" + std::to_string(getpid()))).string();
    s.dist = s.root + "/dist";
    fs::create_directories(s.root + "/src/data");
    fs::create_directories(s.dist);
    for (const char* d : {"/.config", "/.cache", "/.local/share"}) fs::create_directories(s.root + d);
    // The final 1 replaces existing values, pointing home and XDG lookups into the temporary tree.
    // This must come before the first project is made.
    setenv("HOME", s.root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s.root + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (s.root + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (s.root + "/.local/share").c_str(), 1);
    std::ofstream(s.root + "/installer") << "bench installer";
    // Text and random bytes draw from one generator in turn, so changing the word loop also
    // changes random.bin.
    std::mt19937 r(11);
    std::string text, random(kPart, '\0'), zeros(kPart, '\0');
    static const char* const kWords[] = {"the ", "install ", "archive ", "of ", "Quillion ", "holds ",
                                         "files ", "and ", "their ", "dates\r\n"};
    while (text.size() < kPart) text += kWords[r() % 10];
    // The last word can overshoot by up to 8 characters ("Quillion " has 9), so the text is cut to
    // the exact size.
    text.resize(kPart);
    for (char& c : random) c = static_cast<char>(r());
    std::ofstream(s.root + "/src/data/text.txt", std::ios::binary) << text;
    std::ofstream(s.root + "/src/data/random.bin", std::ios::binary) << random;
    std::ofstream(s.root + "/src/data/zeros.bin", std::ios::binary) << zeros;
    s.files = {"data/random.bin", "data/text.txt", "data/zeros.bin"};
#ifdef QN_BENCH_BINARY_DIR
    std::error_code ec;
    fs::path staged = std::string(QN_BENCH_BINARY_DIR) + "/dist-src/Quillion";
    if (fs::exists(staged, ec))
      for (const auto& e : fs::recursive_directory_iterator(staged, ec))
        if (e.is_regular_file()) {
          std::string rel = "Quillion/" + fs::relative(e.path(), staged).string();
          Copy(e.path(), s.root + "/src/" + rel);
          s.files.push_back(rel);
        }
#endif
    std::string cwd = GetCurrentDir();
    // The projects hold include folders relative to src, hence the change of folder around the
    // build.
    SetCurrentDir(s.root + "/src");
    {
      TBenchProject p(s, {});
      p.engine->Build(s.root + "/installer", s.dist, false);
    }
    SetCurrentDir(cwd);
    return s;
  }();
  return set;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InstallRun(benchmark::State& state) {
  const TBenchSet& s = Set();
  const std::string dest = s.root + "/.local/share/Bench";
  for (auto _ : state) {
    // Removed before the clock starts, so that an iteration neither finds the previous install nor
    // pays for deleting it.
    fs::remove_all(dest);
    auto start = std::chrono::steady_clock::now();
    // Assembling the project is timed with the run; its destruction comes after SetIterationTime
    // and is not.
    TBenchProject p(s, {"-s" + s.dist});
    p.engine->Start();
    if (p.engine->ExitCode != 0) {
      state.SkipWithError("the install run failed");
      return;
    }
    state.SetIterationTime(Seconds(start));
  }
}

void BM_BareExtraction(benchmark::State& state) {
  const TBenchSet& s = Set();
  const std::string out = s.root + "/bare";
  for (auto _ : state) {
    fs::remove_all(out);
    auto start = std::chrono::steady_clock::now();
    TQiCompress a(nullptr);
    a.SetCompressedFile(s.dist + "/files.1");
    a.ExtractDirectory = out;
    for (const auto& f : s.files) a.FilesToProcess().Add(f);
    a.Extract();
    state.SetIterationTime(Seconds(start));
  }
}

// Manual time makes the reported figure the one from SetIterationTime, which leaves out the
// removal of the previous output.
BENCHMARK(BM_InstallRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareExtraction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Destroyed after main returns. It rebuilds the path instead of asking Set(), which would create
// the whole data set if no benchmark had used it.
struct TCleanup {
  ~TCleanup() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("qnbench_run_" + std::to_string(getpid())), ec);
  }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
