// Quillion's program entry. Files an install left in use are moved into
// place first, before anything of the suite opens them. When one of them is
// this program's own file, the start goes on in the new program: the old
// one, still running here, must not open tables the new one may lay out
// differently. Once no file waits any more, what the install registered to
// run after them finishes it, as the installer's own next start would.
#include "app/MainFrm.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/os/pending_renames.h"
#include "platform/os/process_control.h"
#include "platform/os/program_folder.h"

int main(int argc, char** argv) {
  const std::string self = OsProgramFile();
  if (!self.empty() && ApplyPendingRenamesOfProgram(FileNameFromUtf8(self))) RunInPlaceOfThisProcess(self, argv);
  return RunTellingOutOfMemory("quillion", [&] {
    FinishPendingInstall();
    return QuillionMain(argc, argv);
  });
}
