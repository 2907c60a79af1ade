// Extracting an archive of 100,000 small files in 100 folders (made once,
// before any timing) into an empty folder, folders recreated: the zip component alone, the zip tool's
// window (its log line, labels, gauges and event processing per entry,
// offscreen), and unzip. Wall time; the destination is emptied between
// runs outside the timing.
//
// The *Many benchmarks set the cost of reaching the disk beside unzip's:
// 8,000 small files in one folder, extracted by the component and by the
// window, which bring every file to the disk before they end, against
// unzip followed by sync, which unzip does not do itself. Before each timed
// run the destination is removed and the disk flushed, outside the timing,
// so that each run pays for its own files only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utilities/VCLZip.h"

#if QN_BENCH_WITH_QT
#include "platform/ui/application.h"
#include "utilities/ui/ZipFrm.h"
#endif

namespace {

constexpr int kFolders = 100, kFilesPerFolder = 1000;
constexpr int kManyFiles = 8000;

void RunQuiet(const std::string& command) {
  if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) std::abort();
}

struct Archive {
  // Made by Python's zipfile straight from memory (a tree of 100,000 files
  // on disk would take minutes to make on a busy machine): a folder entry
  // and deflated text files, as zip -r makes them.
  Archive() {
    char name[] = "/tmp/qn-bench-zip-XXXXXX";
    root = ::mkdtemp(name);
    zip = root + "/many.zip";
    RunQuiet("/usr/bin/python3 -c \"import zipfile\n"
             "z = zipfile.ZipFile('" + zip + "', 'w', zipfile.ZIP_DEFLATED)\n"
             "for d in range(" + std::to_string(kFolders) + "):\n"
             "  z.writestr('d%d/' % d, '')\n"
             "  for f in range(" + std::to_string(kFilesPerFolder) + "):\n"
             "    z.writestr('d%d/f%d.txt' % (d, f), 'file %d of folder %d\\n' % (f, d))\n"
             "z.close()\"");
    dest = root + "/out";
  }
  ~Archive() { RunQuiet("rm -rf '" + root + "'"); }
  void FreshDestination() const { RunQuiet("rm -rf '" + dest + "' && mkdir '" + dest + "'"); }
  std::string root, zip, dest;
};

Archive& Fixture() {
  static Archive archive;
  return archive;
}

// 8,000 deflated text files of 1 to 8 KB in one folder, as zip makes them
// of a folder of small files; the destination is made anew and the disk
// flushed before each timed run.
struct ManyArchive {
  ManyArchive() {
    char name[] = "/tmp/qn-bench-zipmany-XXXXXX";
    root = ::mkdtemp(name);
    zip = root + "/many.zip";
    RunQuiet("/usr/bin/python3 -c \"import random, zipfile\n"
             "r = random.Random(5)\n"
             "z = zipfile.ZipFile('" + zip + "', 'w', zipfile.ZIP_DEFLATED)\n"
             "for f in range(" + std::to_string(kManyFiles) + "):\n"
             "  size = 1024 + r.randrange(7168)\n"
             "  text = ''\n"
             "  while len(text) < size: text += 'member %d line %d\\n' % (f, r.randrange(1000))\n"
             "  z.writestr('f%d.txt' % f, text)\n"
             "z.close()\"");
    dest = root + "/out";
  }
  ~ManyArchive() { RunQuiet("rm -rf '" + root + "'"); }
  void FreshDestination() const { RunQuiet("rm -rf '" + dest + "' && mkdir '" + dest + "' && sync"); }
  std::string root, zip, dest;
};

ManyArchive& ManyFixture() {
  static ManyArchive archive;
  return archive;
}

void ManySettings(TVCLZip& z) {
  z.ZipName = ManyFixture().zip;
  z.DestDir = ManyFixture().dest;
  z.DoAll = true;
  z.OverwriteMode = Always;
}

void BM_UnzipComponentMany(benchmark::State& state) {
  int written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ManyFixture().FreshDestination();
    state.ResumeTiming();
    TVCLZip z;
    ManySettings(z);
    z.ReadZip();
    written = z.UnZip();
  }
  if (written != kManyFiles) state.SkipWithError("not every file was written");
}
BENCHMARK(BM_UnzipComponentMany)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UnzipSyncMany(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ManyFixture().FreshDestination();
    state.ResumeTiming();
    RunQuiet("unzip -q -o '" + ManyFixture().zip + "' -d '" + ManyFixture().dest + "' && sync");
  }
}
BENCHMARK(BM_UnzipSyncMany)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void Settings(TVCLZip& z) {
  z.ZipName = Fixture().zip;
  z.DestDir = Fixture().dest;
  z.DoAll = true;
  z.RecreateDirs = true;
  z.OverwriteMode = Always;
}

void BM_UnzipComponent(benchmark::State& state) {
  int written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture().FreshDestination();
    state.ResumeTiming();
    TVCLZip z;
    Settings(z);
    z.ReadZip();
    written = z.UnZip();
  }
  if (written != kFolders * kFilesPerFolder) state.SkipWithError("not every file was written");
}
BENCHMARK(BM_UnzipComponent)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

#if QN_BENCH_WITH_QT
TApplication& App() {
  static int argc = 1;
  static char name[] = "bench_zip_extract";
  static char* argv[] = {name, nullptr};
  static TApplication app(argc, argv);
  return app;
}

void BM_UnzipWindow(benchmark::State& state) {
  App();
  int written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture().FreshDestination();
    state.ResumeTiming();
    TZipForm form(nullptr, QIcon());
    form.Zipper.ZipName = Fixture().zip;
    form.LoadZip();
    Settings(form.Zipper);
    written = form.Zipper.UnZip();
  }
  if (written != kFolders * kFilesPerFolder) state.SkipWithError("not every file was written");
}
BENCHMARK(BM_UnzipWindow)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void BM_UnzipWindowMany(benchmark::State& state) {
  App();
  int written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ManyFixture().FreshDestination();
    state.ResumeTiming();
    TZipForm form(nullptr, QIcon());
    form.Zipper.ZipName = ManyFixture().zip;
    form.LoadZip();
    ManySettings(form.Zipper);
    written = form.Zipper.UnZip();
  }
  if (written != kManyFiles) state.SkipWithError("not every file was written");
}
BENCHMARK(BM_UnzipWindowMany)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
#endif

void BM_Unzip(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Fixture().FreshDestination();
    state.ResumeTiming();
    RunQuiet("unzip -q -o '" + Fixture().zip + "' -d '" + Fixture().dest + "'");
  }
}
BENCHMARK(BM_Unzip)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
#if QN_BENCH_WITH_QT
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  App();
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
