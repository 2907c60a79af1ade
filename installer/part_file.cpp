/*
 * Writes a file beside its target and moves it into place once it is whole. The constructor starts
 * either a replacement or a placement, chosen by the kind, and passes its open descriptor to the
 * file object that callers write through. Finish, PutInPlaceOpen or Commit then ends the write,
 * and a successful one sets the kept flag. Without that flag the destructor closes and abandons
 * the part. System failures become exceptions whose text tells a refusing file from a refusing
 * folder.
 */
#include "installer/part_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "installer/qi_compress.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"

namespace {

// The usual system error behind each failure code.
int ErrnoFor(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_BAD_PATHNAME: return ELOOP;
    case ERROR_IO_DEVICE: return EIO;
    // 0 is no errno: SystemReason then shows the bare number instead of a system message.
    default: return 0;
  }
}

}  // namespace

std::string SystemReason(uint32_t code) {
  // Read before other calls can change errno.
  const int last = errno;
  if (code == ERROR_SHARING_VIOLATION) return "the file is in use by another program";
  // The live errno is the more exact reason, but only when it maps to the code passed in. One left
  // over from another call maps elsewhere, and ErrnoFor then supplies the usual one, such as
  // ENOENT for ERROR_PATH_NOT_FOUND.
  int err = last != 0 && WinErrorFromErrno(last) == code ? last : ErrnoFor(code);
  if (err == 0) return Format("system error %d", static_cast<int>(code));
  return std::generic_category().message(err);
}

std::string ShownPath(const std::string& path) { return NativePath(path); }

TPartFile::TPartFile(const std::string& target, const std::function<void(const std::string& part)>& beforeRemoving,
                     TPartKind kind)
    : target_(target), kind_(kind) {
  const std::string native = ResolveFileName(target);
  const bool placing = kind == TPartKind::Placing;
  // Stands when the target resolves to an empty name and neither Begin is called.
  int cause = ENOENT;
  if (!native.empty())
    cause = placing ? placement_.Begin(native, beforeRemoving) : replacement_.Begin(native, beforeRemoving);
  // Just one of the two members is begun, so paths and reasons must be read from the one the kind
  // selects.
  const std::string& begun = placing ? placement_.Target() : replacement_.Target();
  const std::string& partPath = placing ? placement_.Part() : replacement_.Part();
  const std::string& failedPath = placing ? placement_.FailedPath() : replacement_.FailedPath();
  if (cause == 0) {
    // The part's name as the suite writes names: the target's with the
    // part's ending where no link led elsewhere.
    part_ = begun == native && partPath.starts_with(native) ? target + partPath.substr(native.size())
                                                             : FileNameFromUtf8(partPath);
    // ReleaseFd hands the descriptor over, and file_ has it once Adopt returns 0. If Adopt fails
    // it must be closed here, after errno is saved, since close may change errno.
    const int fd = placing ? placement_.ReleaseFd() : replacement_.ReleaseFd();
    if (const uint32_t error = file_.Adopt(fd, partPath); error == 0) return;
    cause = errno;
    ::close(fd);
  }
  errno = cause;
  std::string reason = cause == EBUSY ? std::string("another program is writing it") : std::strerror(cause);
  // Compared with the resolved name, because that is what the system step worked on. It decides
  // below between an error for this file and one for its folder.
  const bool failedOnTarget = !native.empty() && failedPath == begun;
  // A reason given by the platform step goes before the errno text; the special file test is tried
  // only without one.
  if (const std::string& why = placing ? placement_.Reason() : replacement_.Reason(); !why.empty()) {
    reason = FileNameFromUtf8(why);
  } else if (failedOnTarget && cause == EPERM && IsSpecialFile(native)) {
    reason = "it is not a regular file (a FIFO, a device or a socket)";
  }
  const std::string message = Format("Cannot create the file %s: %s", ShownPath(target_), reason);
  // The file itself refused (read-only, a folder, in use): only this one.
  if (cause == EBUSY || failedOnTarget) throw EQiCompress(message);
  // A new name refused outright is refused for every name of its folder.
  if (cause == EACCES || cause == EROFS || cause == EPERM || cause == ENOENT || cause == ENOTDIR) {
    // A target without a folder part, such as "a.zip", is reported as the folder ".".
    const std::string folder = ExtractFileDir(target_);
    throw EQiFolder(message, Format("Cannot create files in the folder %s: %s",
                                    ShownPath(folder.empty() ? std::string(".") : folder), reason));
  }
  throw EQiCompress(message);
}

// A write that threw before kept_ was set also ends here, so an error path needs no cleanup of its
// own.
TPartFile::~TPartFile() {
  if (kept_) return;
  file_.Close();
  replacement_.Abandon();
  placement_.Abandon();
}

int TPartFile::CommitPart(bool sync) {
  return kind_ == TPartKind::Placing ? placement_.Commit(sync) : replacement_.Commit(sync);
}

std::string TPartFile::CommitFailure(int error) const {
  // Something of the user's in the way of the write beside the file (a
  // folder at the name its old content is kept under) is named.
  const std::string& failed = kind_ == TPartKind::Placing ? placement_.FailedPath() : replacement_.FailedPath();
  const std::string& begun = kind_ == TPartKind::Placing ? placement_.Target() : replacement_.Target();
  if (kind_ != TPartKind::Placing && !replacement_.Reason().empty())
    return Format("Cannot create the file %s: %s", ShownPath(target_), FileNameFromUtf8(replacement_.Reason()));
  // True for a path that extends the target's own name. With begun "/d/a.zip" and failed
  // "/d/a.zip.x", the tail ".x" is put after the target as the caller wrote it, unless the target
  // resolved to another name.
  if (!failed.empty() && failed != begun && failed.starts_with(begun)) {
    const std::string shown = ResolveFileName(target_) == begun ? target_ + failed.substr(begun.size())
                                                                : FileNameFromUtf8(failed);
    return Format("Cannot create the file %s: %s is in the way (%s), and stays", ShownPath(target_), ShownPath(shown),
                  std::strerror(error));
  }
  return Format("Cannot create the file %s: %s", ShownPath(target_), std::strerror(error));
}

void TPartFile::Finish() {
  file_.Close();
  // kept_ is set only after this succeeds; on a throw the destructor still abandons the part.
  if (const int error = CommitPart(false); error != 0) throw EQiCompress(CommitFailure(error));
  kept_ = true;
}

void TPartFile::PutInPlaceOpen() {
  if (const int error = CommitPart(false); error != 0) throw EQiCompress(CommitFailure(error));
  // Set before the reopening below, so a failure there no longer abandons what has been put in
  // place.
  kept_ = true;
  // After a rename the open handle already refers to the file under the target's name.
  if (kind_ == TPartKind::Placing || replacement_.Renamed()) return;
  // The content went into a file with other names: what is written from
  // here on goes there too, at the same place.
  int64_t at = 0;
  // Moves by 0 from the current place just to learn the offset, which closing the file would lose.
  file_.Seek(0, 1, &at);
  file_.Close();
  FileOpenOptions o;
  o.access = FileAccess::ReadWrite;
  o.share = FileShare::Exclusive;
  o.nativeName = true;
  uint32_t error = file_.Open(replacement_.Target(), o);
  // A fresh handle starts at 0: after 4096 bytes, later writes would overwrite the beginning
  // without this seek.
  if (error == 0) error = file_.Seek(at, 0, &at);
  if (error != 0) throw EQiCompress(Format("Cannot write the file %s: %s", ShownPath(target_), SystemReason(error)));
}

void TPartFile::Commit() {
  // A part closed already was flushed by its writer before.
  if (const uint32_t error = file_.IsOpen() ? file_.Flush() : 0; error != 0) {
    if (error == ERROR_DISK_FULL) throw EpcDiskFull(Format("The disk is full: %s could not be written", ShownPath(target_)));
    throw EQiCompress(Format("Cannot write the file %s: %s", ShownPath(target_), SystemReason(error)));
  }
  // Closed only after the flush above, and before the part takes the target's name.
  file_.Close();
  if (const int error = CommitPart(true); error != 0) {
    if (error == ENOSPC || error == EDQUOT)
      throw EpcDiskFull(Format("The disk is full: %s could not be written", ShownPath(target_)));
    throw EQiCompress(CommitFailure(error));
  }
  kept_ = true;
}

TPartFile PartOfOneFile(const std::string& target, TPartKind kind) {
  try {
    // TPartFile cannot be copied; returning the temporary directly builds it in the caller's
    // object, which a named local would not allow.
    return TPartFile(target, nullptr, kind);
  } catch (const EQiFolder& e) {
    throw EQiFolder(e.FolderLine, e.FolderLine);
  }
}
