// A program's start as Quillion's own does it, for the pending-renames
// tests: the files an install left waiting are put in place first. Exits 0
// when this program's own file was replaced, 1 when it was not.
#include "platform/core/files.h"
#include "platform/os/pending_renames.h"
#include "platform/os/program_folder.h"

int main() {
  const std::string self = OsProgramFile();
  return !self.empty() && ApplyPendingRenamesOfProgram(FileNameFromUtf8(self)) ? 0 : 1;
}
