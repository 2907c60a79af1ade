/*
 * Gives the engine one set of file operations over two stores: a disk file reached through the
 * platform layer, or a named memory file held by the current session. The in-memory flag picks the
 * branch in nearly every operation, so it is fixed while the file is open, as are name, exclusive
 * and read-only mode. Opening or creating comes first and sets the handle and the open flag; reads
 * and writes then work at the handle's current position, which Seek moves. Memory files are worked
 * on under one shared lock. Failures of either store end in Fail, which raises an engine error
 * carrying the file name.
 */
#include "engine/file_handler.h"

#include <algorithm>
#include <climits>

#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/engine_routines.h"
#include "engine/file_session.h"
#include "engine/memory_file.h"
#include "platform/core/sync.h"

TFileHandler::TFileHandler() = default;

// The class-qualified call runs this class's own CloseFile, so whatever a derived class must do on
// closing belongs in its own destructor.
TFileHandler::~TFileHandler() { TFileHandler::CloseFile(); }

std::string TFileHandler::MakeFileName(std::string_view name) { return std::string(name); }

// Callers rely on this not returning: several go on to use a pointer or handle that the failed
// test has just ruled out.
void TFileHandler::Fail(uint16_t code) { FileEngineError(fileName_, code, fileName_); }

void TFileHandler::FailOS(uint32_t osError) { Fail(MapOSError(osError)); }

// For a disk file the system is asked first why writing is refused, and its error is recorded in
// the session before the raise. Only when it reports no obstacle, or the file is in memory, does
// the fixed reason text appear.
void TFileHandler::FailReadOnly() {
  if (!inMemory_) {
    std::string path;
    if (ResolveStoredFileName(fileName_, &path) == ERROR_SUCCESS) {
      if (const uint32_t error = WriteAccessOf(FileNameFromUtf8(path))) {
        MapOSError(error);
        Fail(qeAccessDenied);
      }
    }
  }
  EngineErrorBecause(qeAccessDenied, fileName_, "no one has permission to write it", fileName_);
}

// Besides translating, this records the system error (its low 16 bits) and its reason text in the
// session, if there is one. That is why some callers ignore the result and raise a more general
// code, such as qeReadError, afterwards.
uint16_t TFileHandler::MapOSError(uint32_t osError) {
  if (TFileSession* session = CurrentFileSessionOrNull()) {
    session->OSError = static_cast<uint16_t>(osError);
    session->OSReason = osError != ERROR_SUCCESS ? LastFileErrorReason() : std::string();
  }
  switch (osError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return qeInvalidPath;
    case ERROR_TOO_MANY_OPEN_FILES: return qeTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED: return qeAccessDenied;
    case ERROR_INVALID_HANDLE: return qeInvalidFileHandle;
    case ERROR_NOT_ENOUGH_MEMORY: return qeOutOfMemory;
    case ERROR_INVALID_DRIVE: return qeDeviceAccessDenied;
    case ERROR_NOT_SAME_DEVICE: return qeFileMoved;
    default: return qeUnknownOSError;
  }
}

void TFileHandler::RequireClosed() {
  if (open_) Fail(qeFileInUse);
}

void TFileHandler::OpenFile() {
  if (open_) return;
  if (inMemory_) {
    readOnlyByAttribute_ = false;
    TFileSession* session = CurrentFileSession();
    TCriticalSectionGuard guard(MemoryFileLock());
    int32_t handle = session->MemoryFiles().OpenMemoryFile(fileName_, exclusive_);
    // Negative results of the memory store are engine error codes with the sign turned: -11016
    // raises 11016.
    if (handle < 0) Fail(static_cast<uint16_t>(-handle));
    memoryFile_ = session->MemoryFiles().FindMemoryFile(fileName_);
    handle_ = handle;
  } else {
    // The name comes from the suite's own records, which may spell it in
    // another case than the file on disk: it is found when one file matches.
    std::string path;
    if (ResolveStoredFileName(fileName_, &path) != ERROR_SUCCESS) Fail(qeInvalidPath);
    const std::string name = FileNameFromUtf8(path);
    if (!FileExists(name)) Fail(qeInvalidPath);
    readOnlyByAttribute_ = false;
    uint32_t attributes = 0;
    if (uint32_t error = GetFileAttributesOf(name, &attributes)) FailOS(error);
    // A file marked read-only on disk is still opened, but for reading only; the second flag tells
    // this case from a read-only mode the caller asked for.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      readOnly_ = true;
      readOnlyByAttribute_ = true;
    }
    FileOpenOptions options;
    options.access = readOnly_ ? FileAccess::Read : FileAccess::ReadWrite;
    options.share = exclusive_ ? FileShare::Exclusive : FileShare::Shared;
    options.create = FileCreate::OpenExisting;
    options.writeThrough = writeThrough_;
    options.randomAccess = true;
    if (uint32_t error = file_.Open(name, options)) FailOS(error);
    handle_ = file_.Handle();
  }
  // Set last, so an open that raised on the way leaves the handler closed.
  open_ = true;
}

void TFileHandler::CloseFile() {
  if (inMemory_) {
    TCriticalSectionGuard guard(MemoryFileLock());
    // Only this handler's handle is withdrawn; the memory file itself stays in the session until
    // RemoveFile. The null test lets a second close pass harmlessly.
    if (memoryFile_ != nullptr && handle_ > 0) memoryFile_->RemoveHandle(handle_);
    memoryFile_ = nullptr;
  } else {
    file_.Close();
  }
  handle_ = 0;
  open_ = false;
}

// Needs exclusive mode to be set beforehand. On disk an existing file of the same name is replaced
// by an empty one.
void TFileHandler::CreateNew() {
  RequireClosed();
  if (!exclusive_) Fail(qeNeedsExclusive);
  readOnlyByAttribute_ = false;
  if (inMemory_) {
    TFileSession* session = CurrentFileSession();
    TCriticalSectionGuard guard(MemoryFileLock());
    int32_t handle = session->MemoryFiles().CreateMemoryFile(fileName_);
    if (handle < 0) Fail(static_cast<uint16_t>(-handle));
    memoryFile_ = session->MemoryFiles().FindMemoryFile(fileName_);
    handle_ = handle;
  } else {
    FileOpenOptions options;
    options.access = FileAccess::ReadWrite;
    options.share = FileShare::Exclusive;
    options.create = FileCreate::CreateAlways;
    options.writeThrough = writeThrough_;
    options.randomAccess = true;
    if (uint32_t error = file_.Open(fileName_, options)) FailOS(error);
    handle_ = file_.Handle();
  }
  open_ = true;
}

void TFileHandler::RemoveFile() {
  RequireClosed();
  if (inMemory_) {
    TFileSession* session = CurrentFileSession();
    TCriticalSectionGuard guard(MemoryFileLock());
    if (!session->MemoryFiles().DeleteMemoryFile(fileName_)) Fail(qeDeleteError);
  } else if (DeleteFileAt(fileName_) != ERROR_SUCCESS) {
    Fail(qeDeleteError);
  }
}

void TFileHandler::RenameTo(std::string_view newName) {
  RequireClosed();
  std::string fullName = MakeFileName(newName);
  if (inMemory_) {
    TFileSession* session = CurrentFileSession();
    TCriticalSectionGuard guard(MemoryFileLock());
    if (!session->MemoryFiles().RenameMemoryFile(fileName_, fullName)) Fail(qeUnknownOSError);
  } else if (uint32_t error = MoveFileTo(fileName_, fullName)) {
    MapOSError(error);  // the message shows the system's number
    Fail(qeUnknownOSError);
  }
  // The name changes only after the move succeeded, so a failed rename leaves the handler pointing
  // at the old file.
  fileName_ = std::move(fullName);
}

void TFileHandler::CopyTo(std::string_view newName) {
  if (!open_) return;
  if (inMemory_) {
    TFileSession* session = CurrentFileSession();
    TCriticalSectionGuard guard(MemoryFileLock());
    if (memoryFile_ == nullptr) Fail(qeReadError);
    // The copy works through this same handle, so the position is saved and put back, and that
    // happens before the result is tested so that a failed copy restores it too.
    int32_t position = memoryFile_->Seek(handle_, 0, 1);
    int32_t result = session->MemoryFiles().CopyMemoryFile(*memoryFile_, handle_, newName);
    memoryFile_->Seek(handle_, position, 0);
    if (result < 0) Fail(static_cast<uint16_t>(-result));
  } else if (uint32_t error = CopyDiskFile(file_, newName)) {
    FailOS(error);
  }
}

// Returns the bytes read. Fewer than asked, as at the end of the file, is an error unless the
// caller allows it: asking for 100 with 40 left gives 40 or raises qeReadError.
int32_t TFileHandler::ReadData(void* buffer, int32_t count, bool shortReadAllowed) {
  if (count < 0) Fail(qeReadError);
  int32_t done = 0;
  if (inMemory_) {
    if (memoryFile_ == nullptr) Fail(qeReadError);
    TCriticalSectionGuard guard(MemoryFileLock());
    done = memoryFile_->Read(handle_, buffer, count);
  } else {
    size_t read = 0;
    if (uint32_t error = file_.Read(buffer, static_cast<size_t>(count), &read)) {
      MapOSError(error);
      Fail(qeReadError);
    }
    done = static_cast<int32_t>(read);
  }
  if (done < count && !shortReadAllowed) Fail(qeReadError);
  return done;
}

void TFileHandler::WriteData(const void* buffer, int32_t count) {
  if (count < 0) Fail(qeWriteError);
  if (inMemory_) {
    if (memoryFile_ == nullptr || readOnly_) Fail(qeWriteError);
    TCriticalSectionGuard guard(MemoryFileLock());
    if (memoryFile_->Write(handle_, buffer, count) < count) Fail(qeWriteError);
    return;
  }
  // Writing zero bytes to a disk file sets its end at the current position: Seek(4096, 0) followed
  // by a write of count 0 makes the file 4096 bytes long.
  if (count == 0) {
    if (uint32_t error = file_.SetEndOfFile()) {
      MapOSError(error);
      Fail(qeWriteError);
    }
    return;
  }
  size_t written = 0;
  uint32_t error = file_.Write(buffer, static_cast<size_t>(count), &written);
  if (error != ERROR_SUCCESS || written < static_cast<size_t>(count)) {
    if (error != ERROR_SUCCESS) MapOSError(error);
    Fail(qeWriteError);
  }
}

void TFileHandler::FlushData() {
  if (inMemory_ || !open_) return;
  // A flush that fails means data may not have reached the disk.
  if (uint32_t error = file_.Flush()) {
    MapOSError(error);
    Fail(qeWriteError);
  }
}

int64_t TFileHandler::Seek(int64_t offset, int origin) {
  if (inMemory_) {
    TCriticalSectionGuard guard(MemoryFileLock());
    if (memoryFile_ == nullptr) return 0;
    // Memory files take 32-bit offsets. Clamping keeps the direction of a large one, where a plain
    // cast could turn 3000000000 negative; it becomes 2147483647.
    int32_t narrowed = static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
    return memoryFile_->Seek(handle_, narrowed, origin);
  }
  int64_t position = 0;
  if (uint32_t error = file_.Seek(offset, origin, &position)) FailOS(error);
  return position;
}

// Origin 2 counts from the end, so this leaves the position there; seek again before the next read
// or write.
int64_t TFileHandler::FileSize() { return Seek(0, 2); }

bool TFileHandler::LockBytes(int64_t first, int64_t length, bool lock) {
  // An exclusive opener shares the file with nobody, so the lock counts as granted without being
  // taken. Otherwise a refusal is answered with false, not raised, and the caller decides whether
  // to retry.
  if (exclusive_) return true;
  if (first < 0 || length <= 0) return false;
  if (inMemory_) {
    TCriticalSectionGuard guard(MemoryFileLock());
    if (memoryFile_ == nullptr) return false;
    return lock ? memoryFile_->Lock(first, length, handle_)
                : memoryFile_->Unlock(first, length, handle_);
  }
  uint32_t error = lock ? file_.LockRange(static_cast<uint64_t>(first), static_cast<uint64_t>(length))
                        : file_.UnlockRange(static_cast<uint64_t>(first), static_cast<uint64_t>(length));
  return error == ERROR_SUCCESS;
}

// Answers nullptr for a closed or in-memory file, so callers need a way to read the head without
// the mapping.
const volatile uint8_t* TFileHandler::MapHead(size_t length) {
  if (!open_ || inMemory_) return nullptr;
  return file_.MapHead(length);
}

void TFileHandler::KeepLength(bool keep) {
  if (open_ && !inMemory_) file_.KeepLength(keep);
}

bool TFileHandler::Exists() {
  if (inMemory_) {
    TFileSession* session = CurrentFileSession();
    TCriticalSectionGuard guard(MemoryFileLock());
    return session->MemoryFiles().MemoryFileExists(fileName_);
  }
  std::string path;
  return ResolveStoredFileName(fileName_, &path) == ERROR_SUCCESS && FileExists(FileNameFromUtf8(path));
}

void TFileHandler::SetFileName(std::string_view name) {
  if (name == fileName_) return;
  RequireClosed();
  fileName_ = MakeFileName(name);
}

// CloseFile chooses what to release by this flag; changing it on an open file would leave the real
// handle unreleased. Setting the value it already has is accepted even while open.
void TFileHandler::SetInMemory(bool inMemory) {
  if (inMemory == inMemory_) return;
  RequireClosed();
  inMemory_ = inMemory;
}

void TFileHandler::SetExclusive(bool exclusive) {
  if (exclusive == exclusive_) return;
  RequireClosed();
  exclusive_ = exclusive;
}

void TFileHandler::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  RequireClosed();
  readOnly_ = readOnly;
}

// Takes effect at the next open or create; unlike the other setters it ignores a change on an open
// file instead of raising.
void TFileHandler::SetWriteThrough(bool writeThrough) {
  if (!open_) writeThrough_ = writeThrough;
}
