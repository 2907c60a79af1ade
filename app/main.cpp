// Quillion's program entry. Files an install left in use are moved into
// place first, before anything of the suite opens them.
#include "app/MainFrm.h"
#include "platform/os/pending_renames.h"

int main(int argc, char** argv) {
  ApplyPendingRenames();
  return QuillionMain(argc, argv);
}
