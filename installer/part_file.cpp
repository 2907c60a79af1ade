#include "installer/part_file.h"

#include <cerrno>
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
    default: return 0;
  }
}

}  // namespace

std::string SystemReason(uint32_t code) {
  const int last = errno;
  if (code == ERROR_SHARING_VIOLATION) return "the file is in use by another program";
  int err = last != 0 && WinErrorFromErrno(last) == code ? last : ErrnoFor(code);
  if (err == 0) return Format("system error %d", static_cast<int>(code));
  return std::generic_category().message(err);
}

std::string ShownPath(const std::string& path) { return NativePath(path); }

TPartFile::TPartFile(const std::string& target, const std::function<void(const std::string& part)>& beforeRemoving)
    : target_(target), part_(target + ".qnpart") {
  FileOpenOptions o;
  o.access = FileAccess::ReadWrite;
  o.share = FileShare::Exclusive;
  o.create = FileCreate::CreateNew;
  // A stale one from an earlier failure goes first; looked for only when
  // the name is taken, as it seldom is.
  uint32_t error = file_.Open(part_, o);
  if (error == 0) return;
  if (error == ERROR_FILE_EXISTS) {
    if (beforeRemoving) beforeRemoving(part_);
    error = DeleteFileAt(part_);
    if (error == 0) error = file_.Open(part_, o);
    if (error == 0) return;
  }
  const int cause = errno;
  const std::string reason = SystemReason(error);
  const std::string message = Format("Cannot create the file %s: %s", ShownPath(target_), reason);
  // A new name refused outright is refused for every name of its folder.
  if (cause == EACCES || cause == EROFS || cause == EPERM || cause == ENOENT || cause == ENOTDIR) {
    const std::string folder = ExtractFileDir(target_);
    throw EQiFolder(message, Format("Cannot create files in the folder %s: %s",
                                    ShownPath(folder.empty() ? std::string(".") : folder), reason));
  }
  throw EQiCompress(message);
}

TPartFile::~TPartFile() {
  if (kept_) return;
  file_.Close();
  DeleteFileAt(part_);
}

void TPartFile::KeepModeOf(const std::string& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(ResolveFileName(file), ec);
  if (ec || !std::filesystem::is_regular_file(status)) return;
  std::filesystem::permissions(ResolveFileName(part_), status.permissions(), ec);
}

void TPartFile::Finish() {
  file_.Close();
  PutInPlaceOpen();
}

void TPartFile::PutInPlaceOpen() {
  std::error_code ec;
  std::filesystem::rename(ResolveFileName(part_), ResolveFileName(target_), ec);
  if (ec) throw EQiCompress(Format("Cannot create the file %s: %s", ShownPath(target_), ec.message()));
  kept_ = true;
}

void TPartFile::Commit() {
  // A part closed already was flushed by its writer before.
  if (const uint32_t error = file_.IsOpen() ? file_.Flush() : 0; error != 0) {
    if (error == ERROR_DISK_FULL) throw EpcDiskFull(Format("The disk is full: %s could not be written", ShownPath(target_)));
    throw EQiCompress(Format("Cannot write the file %s: %s", ShownPath(target_), SystemReason(error)));
  }
  Finish();
  FlushFolder(ExtractFileDir(target_).empty() ? std::string(".") : ExtractFileDir(target_));
}

TPartFile PartOfOneFile(const std::string& target) {
  try {
    return TPartFile(target);
  } catch (const EQiFolder& e) {
    throw EQiFolder(e.FolderLine, e.FolderLine);
  }
}
