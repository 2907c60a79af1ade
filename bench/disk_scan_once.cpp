// The disk usage scan as a program of its own, for timing the whole
// process (start, scan, exit) against du:
//   bench_disk_scan_once make FOLDER   makes the benchmark's tree in FOLDER/many
//   bench_disk_scan_once FOLDER        scans FOLDER and prints its size in bytes
#include <cstdio>
#include <string>

#include "disk_tree.h"
#include "utilities/disk_usage.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "make") {
    MakeManyFolders(std::string(argv[2]) + "/many");
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [make] FOLDER\n", argv[0]);
    return 2;
  }
  TScanOptions options;
  options.Status = [](int32_t, const std::string&) {};
  TScanResult r = ScanDrive(argv[1], options);
  if (!r.Root) {
    std::fprintf(stderr, "%s\n", r.ErrorText.c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(r.Root->Size));
  return 0;
}
