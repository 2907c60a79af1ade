// Quillion's program entry. Until the main window exists the program checks
// its folder and says plainly what it can do so far.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/core/paths.h"

int main() {
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string appDir = IncludeTrailingPathDelimiter(exe.string());
  if (!std::filesystem::is_directory(NativePath(appDir + "Data"))) {
    std::fprintf(stderr, "Data files are missing!\n");
    return 1;
  }
  std::printf("Quillion 1.7\n"
              "Program folder: %s\n"
              "Only the table engine is built so far; the main window is not available yet.\n",
              appDir.c_str());
  return 0;
}
