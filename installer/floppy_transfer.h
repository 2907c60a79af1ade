// Copying a finished self-extracting distribution onto floppies in drive
// "a:" (platform/os/drive_a.h): the loader part of the self-extractor as
// "setup.exe", setup.1 as "setup.1", and files.1 split into volumes
// "files.1", "files.2", ... with the user asked for each new disk through
// the prompts ("Please insert disk %d", OK/Cancel).
#pragma once

#include <functional>
#include <string>

// Shows a status line; "" hides it.
using TTransferStatus = std::function<void(const std::string& text)>;

// REQUIRES: prompts are installed (a new disk is asked for). Raises
// IEInstall (Cancel: "Aborted by user"), or the archive's own errors.
void TransferToFloppies(const std::string& selfExtractor, const std::string& drive,
                        const TTransferStatus& status = {});
// The "-f" start: refuses without "-e" (startedBySelfExtractor false);
// errors are shown as a message box. Returns the program's exit status (0
// after a transfer, 1 after an error).
int FloppyTransferCommand(bool startedBySelfExtractor, const std::string& selfExtractor,
                          const TTransferStatus& status = {});
