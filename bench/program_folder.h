// What the benchmarks of the whole program share: a program folder laid
// out as `make layout` lays it out (the suite's tables made by qdb from
// app/schema, with their seed rows), rows of a benchmark's own loaded into
// a table, and the offscreen application the windows run in.
//
// REQUIRES: QN_BENCH_SOURCE_DIR and QN_BENCH_BINARY_DIR name the source and
// build trees (qdb is built there).
#pragma once

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/ui/application.h"

// Runs a command through the shell; answers what it wrote on its output.
inline std::string RunBenchCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

inline std::string BenchQdb() { return std::string(QN_BENCH_BINARY_DIR) + "/engine/tools/qdb"; }

// A new temporary folder (its name begins with prefix) with the suite's
// tables and their seeds in Data; answered with a final '/'.
inline std::string MakeProgramFolder(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  std::string folder = std::string(::mkdtemp(pattern.data())) + "/";
  fs::create_directories(folder + "Data");
  for (const auto& entry : fs::directory_iterator(std::string(QN_BENCH_SOURCE_DIR) + "/app/schema")) {
    if (entry.path().extension() != ".schema") continue;
    RunBenchCommand(BenchQdb() + " create '" + folder + "Data' '" + entry.path().string() + "'");
    fs::path rows = entry.path();
    rows.replace_extension(".rows");
    if (fs::exists(rows))
      RunBenchCommand(BenchQdb() + " load '" + folder + "Data/" + entry.path().stem().string() + "' '" +
                      rows.string() + "'");
  }
  return folder;
}

// Loads rows (qdb's load format: a line of field names, then one line of
// tab-separated values per row) into the folder's table.
inline void LoadBenchRows(const std::string& folder, const std::string& table, const std::string& rows) {
  const std::string file = folder + table + ".rows";
  std::ofstream(file, std::ios::binary) << rows;
  RunBenchCommand(BenchQdb() + " load '" + folder + "Data/" + table + "' '" + file + "'");
}

// The application the windows run in, made on first use and ended by
// RunBenchmarksWithWindows: ended by the exit handlers instead, it would
// outlive what Qt frees there.
inline TApplication*& BenchApplicationSlot() {
  static TApplication* app = nullptr;
  return app;
}

inline TApplication& BenchApplication() {
  static int argc = 1;
  static char name[] = "quillion-bench";
  static char* argv[] = {name, nullptr};
  TApplication*& app = BenchApplicationSlot();
  if (app == nullptr) app = new TApplication(argc, argv);
  return *app;
}

// The benchmark program's main: the windows offscreen unless a platform is
// asked for, the application made before the first benchmark; beforeEnd
// (when given) frees what the benchmarks kept of the windows, then the
// application ends.
inline int RunBenchmarksWithWindows(int argc, char** argv, const std::function<void()>& beforeEnd = {}) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  BenchApplication();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (beforeEnd) beforeEnd();
  delete BenchApplicationSlot();
  BenchApplicationSlot() = nullptr;
  return 0;
}
