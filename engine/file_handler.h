// The base of the engine's three table file classes (data, index and blob
// file): owns the file name, the open mode and the handle, and performs every
// read, write, seek, size, lock and file-management operation on a disk file
// or on an in-memory file of the current engine session.
//
// Every error raised here names the handler's own file name as the data file
// name of the error context.
#ifndef QN_ENGINE_FILE_HANDLER_H
#define QN_ENGINE_FILE_HANDLER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/files.h"

class TMemoryFile;

class TFileHandler {
 public:
  // A closed handler with an empty name and every flag clear.
  TFileHandler();
  // Closes the file when it is open.
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // Virtual operations, in this order in every derived class.

  // The full file name for a name; the base returns it unchanged, the table
  // classes put their own extension on it.
  virtual std::string MakeFileName(std::string_view name);
  // Opens the existing file (nothing when open). Disk: 11010 when missing; a
  // file with the read-only attribute opens read-only. Memory: the session's
  // OpenMemoryFile. Failures raise the mapped error; the handler stays closed.
  virtual void OpenFile();
  virtual void CloseFile();
  // Creates or empties the file and leaves it open. 10031 when open, 10253
  // when not exclusive.
  virtual void CreateNew();
  // Deletes the file. 10031 when open; a refusal raises 9220.
  virtual void RemoveFile();
  // 10031 when open; the new full name is MakeFileName(newName); a refusal
  // raises 11047. On success the handler takes the new name.
  virtual void RenameTo(std::string_view newName);
  // While open only (else nothing): copies the whole file to newName (taken
  // as given). Disk: a failure to create or to write the copy raises the
  // mapped error; the position is kept.
  virtual void CopyTo(std::string_view newName);
  // Reads count bytes at the current position; fewer raise 9217 unless a
  // short read is allowed. Returns the count read.
  virtual int32_t ReadData(void* buffer, int32_t count, bool shortReadAllowed);
  // Writes count bytes at the current position; fewer raise 9218. A count
  // of 0 sets the end of the file at the current position.
  virtual void WriteData(const void* buffer, int32_t count);
  // Asks the system to write the disk file's buffers out; nothing in memory.
  virtual void FlushData();

  // origin 0 = start, 1 = current, 2 = end. Returns the new position.
  int64_t Seek(int64_t offset, int origin);
  // The length (a seek to the end).
  int64_t FileSize();
  // Locks or unlocks bytes first .. first + length - 1 (which may lie beyond
  // the end). Exclusive handlers succeed without locking. Handles of one
  // process conflict like handles of two processes.
  bool LockBytes(int64_t first, int64_t length, bool lock);
  // Disk: whether the file exists; memory: whether the session has it.
  bool Exists();
  // The disk file's first length bytes as mapped by the platform (see
  // OSFile::MapHead); null in memory, when closed or when not mappable.
  const volatile uint8_t* MapHead(size_t length);
  // See OSFile::KeepLength; nothing in memory or while closed.
  void KeepLength(bool keep);
  // Stores osError as the current session's operating-system error and
  // returns the engine code for it.
  uint16_t MapOSError(uint32_t osError);

  // Raises 11013 for this file, found read-only when it was opened, with
  // the system's reason why this program may not write it ("Permission
  // denied", "Read-only file system"); where the system would let it (the
  // superuser), the reason is that the file grants no one write permission.
  [[noreturn]] void FailReadOnly();

  const std::string& FileName() const { return fileName_; }
  bool InMemory() const { return inMemory_; }
  TMemoryFile* MemoryFile() const { return memoryFile_; }
  int32_t Handle() const { return handle_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyByAttribute() const { return readOnlyByAttribute_; }
  bool IsOpen() const { return open_; }
  bool WriteThrough() const { return writeThrough_; }

  // Each does nothing when the value equals the current one, raises 10031
  // while open, and otherwise stores the value. SetFileName stores
  // MakeFileName(name).
  void SetFileName(std::string_view name);
  void SetInMemory(bool inMemory);
  void SetExclusive(bool exclusive);
  void SetReadOnly(bool readOnly);
  // Taken only while closed; ignored while open.
  void SetWriteThrough(bool writeThrough);

 protected:
  // Raises the engine error with this handler's file name.
  [[noreturn]] void Fail(uint16_t code);
  // Maps and raises an operating-system error.
  [[noreturn]] void FailOS(uint32_t osError);

 private:
  void RequireClosed();

  bool inMemory_ = false;
  TMemoryFile* memoryFile_ = nullptr;  // not owned; set while open in memory
  std::string fileName_;
  int32_t handle_ = 0;  // descriptor or memory handle number; 0 when closed
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyByAttribute_ = false;
  bool open_ = false;
  bool writeThrough_ = false;
  OSFile file_;  // the disk handle
};

#endif  // QN_ENGINE_FILE_HANDLER_H
