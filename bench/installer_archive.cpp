// The install archive against its yardsticks, timed in the same run on the
// same files: Python's zipfile at the same deflate levels, and Info-ZIP's
// zip -9 and unzip. The files: 64 MB made from a fixed seed (text, random
// bytes, zeros, a third each) plus the program folder's programs when they
// are built. The yardsticks run as programs; their times include starting
// them. Each archive's size is reported as the counter "bytes". The *Many
// cases take 1,000 small files instead.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "installer/qi_compress.h"

namespace fs = std::filesystem;

namespace {

const size_t kPart = (64u << 20) / 3;

const std::string& Folder() {
  static const std::string dir = [] {
    std::string d = (fs::temp_directory_path() / ("qnbench_arc_" + std::to_string(getpid()))).string();
    fs::create_directories(d + "/in");
    std::mt19937 r(11);
    std::string text, random(kPart, '\0'), zeros(kPart, '\0');
    static const char* const kWords[] = {"the ", "install ", "archive ", "of ", "Quillion ", "holds ",
                                         "files ", "and ", "their ", "dates\r\n"};
    while (text.size() < kPart) text += kWords[r() % 10];
    text.resize(kPart);
    for (char& c : random) c = static_cast<char>(r());
    std::ofstream(d + "/in/text.txt", std::ios::binary) << text;
    std::ofstream(d + "/in/random.bin", std::ios::binary) << random;
    std::ofstream(d + "/in/zeros.bin", std::ios::binary) << zeros;
#ifdef QN_BENCH_BINARY_DIR
    for (const char* program : {"/app/quillion", "/installer/tools/qninstall", "/engine/tools/qdb"}) {
      std::error_code ec;
      fs::path p = std::string(QN_BENCH_BINARY_DIR) + program;
      if (fs::exists(p, ec)) fs::copy_file(p, d + "/in/" + p.filename().string(), ec);
    }
#endif
    return d;
  }();
  return dir;
}

std::vector<std::string> Inputs() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(Folder() + "/in")) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Joined(const std::vector<std::string>& files) {
  std::string s;
  for (const auto& f : files) s += " '" + f + "'";
  return s;
}

// Before each timed run, outside its time: the files made or removed
// before it reach the disk now, so that a run which flushes its file system
// (the archive's extraction does, once per folder) pays for its own files
// only and every run starts from the same clean state.
void Settle() { ::sync(); }

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// setup runs before each timed run, outside the timing.
void Command(benchmark::State& state, const std::string& command, const std::string& output,
             const std::string& setup = "") {
  for (auto _ : state) {
    if (!setup.empty() && std::system((setup + " > /dev/null 2>&1").c_str()) != 0) {
      state.SkipWithError(("failed: " + setup).c_str());
      return;
    }
    Settle();
    auto start = std::chrono::steady_clock::now();
    if (std::system((command + " > /dev/null 2>&1").c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    state.SetIterationTime(Seconds(start));
  }
  std::error_code ec;
  if (!output.empty()) state.counters["bytes"] = static_cast<double>(fs::file_size(output, ec));
}

const std::string& Archive(TCompressionLevel level) {
  static std::string made[4];
  if (made[level].empty()) {
    made[level] = Folder() + "/qi" + std::to_string(level) + ".1";
    TQiCompress a(nullptr);
    a.CompressionLevel = level;
    a.SetCompressedFile(made[level]);
    for (const auto& f : Inputs()) a.FilesToProcess().Add(f);
    a.Add(false, 0);
  }
  return made[level];
}

std::string PythonZip(int level) {
  std::string out = Folder() + "/py" + std::to_string(level) + ".zip";
  return "/usr/bin/python3 -c 'import sys,zipfile,os\n"
         "with zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED,compresslevel=" +
         std::to_string(level) + ") as z:\n    [z.write(f, os.path.basename(f)) for f in sys.argv[2:]]' '" + out +
         "'" + Joined(Inputs());
}

void BM_Add(benchmark::State& state) {
  auto level = static_cast<TCompressionLevel>(state.range(0));
  const std::string out = Folder() + "/add.1";
  for (auto _ : state) {
    Settle();
    auto start = std::chrono::steady_clock::now();
    TQiCompress a(nullptr);
    a.CompressionLevel = level;
    a.SetCompressedFile(out);
    for (const auto& f : Inputs()) a.FilesToProcess().Add(f);
    a.Add(false, 0);
    state.SetIterationTime(Seconds(start));
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
void BM_Add_PythonZipfile(benchmark::State& state) {
  int level = static_cast<int>(state.range(0));
  Command(state, PythonZip(level), Folder() + "/py" + std::to_string(level) + ".zip");
}
void BM_Add_Zip9(benchmark::State& state) {
  const std::string out = Folder() + "/info.zip";
  Command(state, "rm -f '" + out + "' && zip -9 -j -q '" + out + "'" + Joined(Inputs()), out);
}

void BM_List(benchmark::State& state) {
  const std::string& arc = Archive(colMax);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    TQiCompress a(nullptr);
    a.SetCompressedFile(arc);
    benchmark::DoNotOptimize(a.Count());
    state.SetIterationTime(Seconds(start));
  }
}
void BM_List_PythonZipfile(benchmark::State& state) {
  std::system((PythonZip(9) + " > /dev/null 2>&1").c_str());
  Command(state,
          "/usr/bin/python3 -c 'import sys,zipfile; zipfile.ZipFile(sys.argv[1]).namelist()' '" + Folder() +
              "/py9.zip'",
          "");
}

void BM_Extract(benchmark::State& state) {
  const std::string& arc = Archive(static_cast<TCompressionLevel>(state.range(0)));
  const std::string out = Folder() + "/out";
  for (auto _ : state) {
    fs::remove_all(out);
    Settle();
    auto start = std::chrono::steady_clock::now();
    TQiCompress a(nullptr);
    a.SetCompressedFile(arc);
    a.ExtractDirectory = out;
    for (const auto& f : Inputs()) a.FilesToProcess().Add(f);
    a.Extract();
    state.SetIterationTime(Seconds(start));
  }
}
void BM_Extract_PythonZipfile(benchmark::State& state) {
  int level = static_cast<int>(state.range(0));
  std::system((PythonZip(level) + " > /dev/null 2>&1").c_str());
  const std::string out = Folder() + "/out";
  Command(state,
          "rm -rf '" + out + "' && /usr/bin/python3 -c 'import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' '" +
              Folder() + "/py" + std::to_string(level) + ".zip' '" + out + "'",
          "");
}
void BM_Extract_Unzip(benchmark::State& state) {
  const std::string zip = Folder() + "/info.zip";
  std::system(("rm -f '" + zip + "' && zip -9 -j -q '" + zip + "'" + Joined(Inputs()) + " > /dev/null 2>&1").c_str());
  const std::string out = Folder() + "/out";
  Command(state, "rm -rf '" + out + "' && unzip -q -o '" + zip + "' -d '" + out + "'", "");
}

// Small files (text of 1 to 8 KB) in one folder, 1,000 unless asked: the
// cost per file (creating, naming, reaching the disk) rather than the cost
// per byte. The first files of a larger set are the smaller set's.
const std::vector<std::string>& ManyFiles(int count = 1000) {
  static std::map<int, std::vector<std::string>> made;
  std::vector<std::string>& files = made[count];
  if (files.empty()) files = [count] {
    std::vector<std::string> out;
    const std::string dir = Folder() + "/many" + std::to_string(count);
    fs::create_directories(dir);
    std::mt19937 r(5);
    for (int i = 0; i < count; ++i) {
      std::string text;
      const size_t size = 1024 + r() % 7168;
      while (text.size() < size) text += "member " + std::to_string(i) + " line " + std::to_string(r() % 1000) + "\n";
      out.push_back(dir + "/f" + std::to_string(i) + ".txt");
      std::ofstream(out.back(), std::ios::binary) << text;
    }
    return out;
  }();
  return files;
}

void BM_AddMany(benchmark::State& state) {
  const std::string out = Folder() + "/many.1";
  for (auto _ : state) {
    Settle();
    auto start = std::chrono::steady_clock::now();
    TQiCompress a(nullptr);
    a.CompressionLevel = colMax;
    a.SetCompressedFile(out);
    for (const auto& f : ManyFiles()) a.FilesToProcess().Add(f);
    a.Add(false, 0);
    state.SetIterationTime(Seconds(start));
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
void BM_AddMany_Zip9(benchmark::State& state) {
  const std::string out = Folder() + "/many.zip";
  Command(state, "rm -f '" + out + "' && cd '" + Folder() + "/many1000' && zip -9 -q '" + out + "' *.txt", out);
}
void BM_ExtractMany(benchmark::State& state) {
  const std::string arc = Folder() + "/many-x.1";
  {
    TQiCompress a(nullptr);
    a.SetCompressedFile(arc);
    for (const auto& f : ManyFiles()) a.FilesToProcess().Add(f);
    a.Add(false, 0);
  }
  const std::string out = Folder() + "/many-out";
  for (auto _ : state) {
    fs::remove_all(out);
    Settle();
    auto start = std::chrono::steady_clock::now();
    TQiCompress a(nullptr);
    a.SetCompressedFile(arc);
    a.ExtractDirectory = out;
    for (const auto& f : ManyFiles()) a.FilesToProcess().Add(f);
    a.Extract();
    state.SetIterationTime(Seconds(start));
  }
}
void BM_ExtractMany_Unzip(benchmark::State& state) {
  const std::string zip = Folder() + "/many-x.zip", out = Folder() + "/many-out";
  std::system(("rm -f '" + zip + "' && cd '" + Folder() + "/many1000' && zip -9 -q '" + zip + "' *.txt > /dev/null 2>&1").c_str());
  for (auto _ : state) {
    fs::remove_all(out);  // outside the time, as for the archive
    Settle();
    auto start = std::chrono::steady_clock::now();
    if (std::system(("unzip -q -o '" + zip + "' -d '" + out + "' > /dev/null 2>&1").c_str()) != 0) {
      state.SkipWithError("unzip failed");
      return;
    }
    state.SetIterationTime(Seconds(start));
  }
}

#ifdef QN_BENCH_BINARY_DIR
// The archive tool against unzip as whole programs, start-up included, on
// 1,000 and 8,000 small files into a folder that does not exist yet (the
// last run's is removed and the disk flushed outside the timing). The tool
// flushes what it extracted before it ends; unzip does not, so its time
// takes a sync after it.
void BM_ExtractManyProgram_Qnarc(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string arc = Folder() + "/many-p" + std::to_string(count) + ".1", out = Folder() + "/many-out";
  {
    TQiCompress a(nullptr);
    a.SetCompressedFile(arc);
    for (const auto& f : ManyFiles(count)) a.FilesToProcess().Add(f);
    a.Add(false, 0);
  }
  Command(state, "exec '" QN_BENCH_BINARY_DIR "/installer/tools/qnarc' extract '" + arc + "' '" + out + "'", "",
          "rm -rf '" + out + "' && sync");
}
void BM_ExtractManyProgram_UnzipSync(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string zip = Folder() + "/many-p" + std::to_string(count) + ".zip", out = Folder() + "/many-out";
  ManyFiles(count);
  std::system(("rm -f '" + zip + "' && cd '" + Folder() + "/many" + std::to_string(count) + "' && zip -9 -q '" + zip +
               "' *.txt > /dev/null 2>&1")
                  .c_str());
  Command(state, "unzip -q -o '" + zip + "' -d '" + out + "' && sync", "", "rm -rf '" + out + "' && sync");
}
BENCHMARK(BM_ExtractManyProgram_Qnarc)->Arg(1000)->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractManyProgram_UnzipSync)->Arg(1000)->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

// Level 2 (the library's default) and 3 (best) against zipfile's 6 and 9.
BENCHMARK(BM_Add)->Arg(colDefault)->Arg(colMax)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Add_PythonZipfile)->Arg(6)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Add_Zip9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_List)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_List_PythonZipfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Extract)->Arg(colDefault)->Arg(colMax)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Extract_PythonZipfile)->Arg(6)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Extract_Unzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AddMany)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddMany_Zip9)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractMany)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractMany_Unzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

struct TCleanup {
  ~TCleanup() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("qnbench_arc_" + std::to_string(getpid())), ec);
  }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
