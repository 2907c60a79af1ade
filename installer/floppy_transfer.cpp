/*
 * Cuts a self-extracting setup program apart along the ranges given in its trailer. The loader and
 * setup.1 are copied block by block and must each fit whole on the disk in the drive, while the
 * product archive is split over as many disks as it needs. A failure leaves the transfer as an
 * exception, which the command entry turns into a message box and exit status 1.
 */
#include "installer/floppy_transfer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "installer/distribution.h"
#include "installer/part_file.h"
#include "installer/qi_compress.h"
#include "installer/qi_routines.h"
#include "platform/core/event_pump.h"
#include "platform/core/files.h"
#include "platform/os/drive_a.h"
#include "platform/ui/prompts.h"

namespace {

constexpr size_t kBlock = 8192;

// Copies bytes [first, first + count) of the source to a new file on the
// drive, as much as the disk takes; false when not all of it went. The file
// is written beside its target and takes its name only when whole: a disk
// too small keeps a file of that name as it was.
bool CopyRange(OSFile& source, int64_t first, int64_t count, const std::string& target) {
  std::unique_ptr<TPartFile> part;
  // A target that cannot be created counts as not copied, so the caller has one message for both
  // cases.
  try {
    part = std::make_unique<TPartFile>(MapDriveAPath(target));
  } catch (const EQiCompress&) {
    return false;
  }
  OSFile& out = part->File();
  const std::string path = part->Path();
  int64_t at = 0;
  if (source.Seek(first, 0, &at) != 0) return false;
  std::vector<char> block(kBlock);
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(count, kBlock));
    size_t got = 0;
    // A short read is a failure too: the range comes from the trailer, and a source that ends
    // early would give a truncated part.
    if (source.Read(block.data(), n, &got) != 0 || got != n) return false;
    // A negative room sets no limit. Otherwise the write is cut to the room and the test on put
    // reports the full disk: with 3000 bytes left, 3000 of a block of 8192 are written and the
    // copy fails.
    int64_t room = DriveARoom(path);
    size_t want = room >= 0 ? static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(n))) : n;
    size_t put = 0;
    if (out.Write(block.data(), want, &put) != 0 || put != n) return false;
    count -= static_cast<int64_t>(n);
    EventPump().ProcessMessages();
  }
  try {
    part->Commit();
  } catch (const EQiCompress&) {
    return false;
  }
  return true;
}

}  // namespace

void TransferToFloppies(const std::string& selfExtractor, const std::string& drive, const TTransferStatus& status) {
  TSelfExtractorTrailer trailer = ReadTrailer(selfExtractor);
  if (status) status(TranslateMessage("Transferring this installation to floppies. Please wait..."));
  const std::string root = AddTrailingBackslash(drive);
  OSFile source;
  if (source.Open(selfExtractor, FileOpenOptions{}) != 0) throw IEInstall("Cannot open the file %s", selfExtractor);
  if (!CopyRange(source, 0, trailer.Setup1Start, root + "setup.exe"))
    throw IEInstall("Cannot create setup.exe on the A drive. Probably not enough room");
  // Setup1Last is inclusive, hence the + 1: 1000 to 4999 is 4000 bytes. The sum is done in 64 bits
  // so it cannot overflow.
  if (!CopyRange(source, trailer.Setup1Start, int64_t{trailer.Setup1Last} - trailer.Setup1Start + 1,
                 root + "setup.1"))
    throw IEInstall("Cannot create setup.1 on the A drive. Probably not enough room");
  source.Close();
  if (status) status("");
  if (trailer.Files1Start == 0) return;  // a distribution without product files
  TQiCompress archive(nullptr);
  archive.SetCompressedFile(selfExtractor);
  archive.Offset = trailer.Files1Start;
  archive.OnNewDisk = [](TQiCompress*, int disk, std::string&) {
    TMessageRequest r;
    r.Text = Format(TranslateFormat("Please insert disk %d"), disk);
    r.Type = mtConfirmation;
    r.Buttons = mbOKCancel;
    // The exception raised here on Cancel is what ends the split.
    if (Prompts().Message(r) != mrOk) throw IEInstall("Aborted by user");
  };
  archive.Split(drive, "files.1");
}

int FloppyTransferCommand(bool startedBySelfExtractor, const std::string& selfExtractor,
                          const TTransferStatus& status) {
  try {
    if (!startedBySelfExtractor)
      throw IEInstall(
          "Sorry... You can only transfer this installation to floppies through the self-extracting file. "
          "Usage example: setup.exe *TODISK");
    TransferToFloppies(selfExtractor, "a:", status);
  } catch (const Exception& e) {
    if (status) status("");
    TMessageRequest r;
    r.Text = e.Message();
    r.Type = mtError;
    Prompts().Message(r);
    EventPump().ProcessMessages();
    return 1;
  }
  EventPump().ProcessMessages();
  return 0;
}
