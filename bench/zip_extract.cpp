// Extracting an archive of 100,000 small files in 100 folders (made once,
// before any timing) into an empty folder, folders recreated: the zip component alone, the zip tool's
// window (its log line, labels, gauges and event processing per entry,
// offscreen), and unzip. Wall time; the destination is emptied between
// runs outside the timing.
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
  Fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
