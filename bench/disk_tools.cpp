// The disk tools against their peers, warm cache, on trees made once in a
// temporary folder: the disk usage scan against `du -x -s` (200,000 files
// in 20,000 folders; the status goes to a sink that does nothing, as the
// window's hand-over only keeps the latest text); the scan with duplicate
// grouping and checking of every group against `jdupes -r -H -z` on true
// copies; the file checksum on 512 MB against cksum, md5sum and sha1sum.
// The whole-process comparison runs bench_disk_scan_once (the same scan in
// a program of its own) and du on a tree it is given.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disk_tree.h"
#include "utilities/disk_usage.h"
#include "utilities/duplicates.h"

namespace {

void RunQuiet(const std::string& command) {
  if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) std::abort();
}

struct Trees {
  Trees() {
    char name[] = "/tmp/qn-bench-disk-XXXXXX";
    root = ::mkdtemp(name);
    many = root + "/many";
    MakeManyFolders(many);
    // 400 files of 64 KB, each with two copies, and 400 of 64 KB unlike.
    copies = root + "/copies";
    ::mkdir(copies.c_str(), 0700);
    for (int i = 0; i < 400; ++i) {
      std::string content(65536 + static_cast<size_t>(i), static_cast<char>(i));
      for (int c = 0; c < 3; ++c) WriteBenchFile(copies + "/c" + std::to_string(i) + "-" + std::to_string(c), content);
      content[100] ^= 1;
      WriteBenchFile(copies + "/u" + std::to_string(i), content);
    }
    big = root + "/big";
    std::string block(1 << 20, 0);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + (i >> 9));
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    for (int i = 0; i < 512; ++i)
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    ::close(fd);
  }
  ~Trees() { RunQuiet("rm -rf '" + root + "'"); }
  std::string root, many, copies, big;
};

Trees& Fixture() {
  static Trees trees;
  return trees;
}

void BM_ScanOurs(benchmark::State& state) {
  TScanOptions options;
  options.Status = [](int32_t, const std::string&) {};
  for (auto _ : state) {
    TScanResult r = ScanDrive(Fixture().many, options);
    benchmark::DoNotOptimize(r.Root->Size);
  }
}
BENCHMARK(BM_ScanOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanDu(benchmark::State& state) {
  for (auto _ : state) RunQuiet("du -x -s '" + Fixture().many + "'");
}
BENCHMARK(BM_ScanDu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuplicatesOurs(benchmark::State& state) {
  for (auto _ : state) {
    TScanResult r = ScanDrive(Fixture().copies);
    TDuplicateRuns d = FindDuplicates(r.AllFiles);
    for (size_t i = 0; i < d.List.size();) {
      size_t first, last;
      GroupOf(d.List, i, true, first, last);
      CheckGroup(d.List, first, last);
      i = last + 1;
    }
    benchmark::DoNotOptimize(d.Count);
  }
}
BENCHMARK(BM_DuplicatesOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuplicatesJdupes(benchmark::State& state) {
  if (std::system("command -v jdupes > /dev/null") != 0) {
    state.SkipWithError("jdupes is not installed");
    return;
  }
  for (auto _ : state) RunQuiet("jdupes -r -H -z -q '" + Fixture().copies + "'");
}
BENCHMARK(BM_DuplicatesJdupes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileAdler32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FileAdler32(Fixture().big));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (512ll << 20));
}
BENCHMARK(BM_FileAdler32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cksum(benchmark::State& state) {
  for (auto _ : state) RunQuiet("cksum '" + Fixture().big + "'");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (512ll << 20));
}
BENCHMARK(BM_Cksum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sum(benchmark::State& state) {
  for (auto _ : state) RunQuiet("md5sum '" + Fixture().big + "'");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (512ll << 20));
}
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1sum(benchmark::State& state) {
  for (auto _ : state) RunQuiet("sha1sum '" + Fixture().big + "'");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (512ll << 20));
}
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scalar reference on 64 MB, to show what the vector code gains.
void BM_Adler32Scalar(benchmark::State& state) {
  std::vector<unsigned char> data(64 << 20, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(Adler32Reference(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Adler32Scalar)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Adler32Vector(benchmark::State& state) {
  std::vector<unsigned char> data(64 << 20, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(Adler32(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Adler32Vector)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The trees are made before any timing starts: made inside the first timed
// run they would count in the first benchmark's figure.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
