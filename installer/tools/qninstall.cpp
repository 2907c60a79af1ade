// qninstall. Started as a self-extracting distribution (a valid trailer and
// no "-e"), it is the loader: it unpacks setup.1 and runs the installer
// found there, returning its exit status. The install wizard itself is not
// part of this program yet: any other start says so and ends with status 1.
#include <iostream>
#include <string>
#include <vector>

#include "installer/loader.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/os/program_folder.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(FileNameFromUtf8(argv[i]));
  try {
    const std::string self = FileNameFromUtf8(OsProgramFile());
    if (IsLoaderStart(self, args)) return RunLoader(self, args);
  } catch (const Exception& e) {
    std::cerr << "qninstall: " << FileNameToUtf8(e.Message()) << "\n";
    return 1;
  }
  std::cerr << "qninstall: the install wizard is not available in this build\n";
  return 1;
}
