// In-memory files: whole tables held in memory by name within an engine
// session, imitating disk files closely enough that the table classes never
// ask which kind they use, byte-range locks included.
//
// A memory file's contents are one zero-filled block whose capacity is the
// size rounded up to a multiple of 65,535 bytes (0 for an empty file), so
// appending records one at a time does not reallocate each time.
//
// Every call on these classes is made under the memory-file lock
// (engine_globals.h); the classes do not take it themselves.
#ifndef QN_ENGINE_MEMORY_FILE_H
#define QN_ENGINE_MEMORY_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Lock record: bytes First to Last (= First + Length - 1), taken through the
// handle Owner.
struct TMemoryLock {
  int64_t First;
  int64_t Last;
  int64_t Length;
  int32_t Owner;
};

// Handle record: an open handle and its current position.
struct TMemoryHandle {
  int32_t Handle;
  int32_t Position;
};

class TMemoryFile {
 public:
  static constexpr int32_t kGrowStep = 65535;

  explicit TMemoryFile(std::string_view name);
  ~TMemoryFile();
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name.substr(0, 255)); }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  int32_t Size() const { return size_; }
  int32_t Capacity() const { return capacity_; }
  const uint8_t* Data() const { return data_; }
  int32_t OpenHandles() const { return static_cast<int32_t>(handles_.size()); }
  const std::vector<TMemoryLock>& Locks() const { return locks_; }

  // The size becomes n and the capacity n rounded up to the next multiple of
  // 65,535. Bytes between a smaller new size and the old size are zeroed, so
  // a file that grows again reads zeros there, like a disk file. Raises 11017
  // for a negative n and 11016 when memory runs out.
  void SetSize(int32_t n);

  // A new handle at position 0; the number is above 0 and unique among the
  // file's open handles.
  int32_t AddHandle();
  // Closes a handle and drops the locks taken through it; an unknown handle
  // is ignored.
  void RemoveHandle(int32_t handle);
  bool HasHandle(int32_t handle) const;

  // Copies min(n, size - position) bytes and advances the position by that
  // count; 0 for an unknown handle or a position outside 0..size.
  int32_t Read(int32_t handle, void* buffer, int32_t n);
  // n = 0 sets the size to the position. Otherwise grows the file to
  // position + n when needed, copies the bytes, advances the position and
  // returns n. 0 for an unknown handle, a negative position or a write that
  // would take the file past 2^31 - 1 bytes.
  int32_t Write(int32_t handle, const void* buffer, int32_t n);
  // origin 0 sets the position, 1 adds to it, 2 sets it to size + offset.
  // Returns the position (0 for an unknown handle).
  int32_t Seek(int32_t handle, int32_t offset, int origin);

  // Fails when the new range's first byte lies inside an existing lock or an
  // existing lock's first byte lies inside the new range, whoever holds it.
  // Owner 0 stands for no particular handle.
  bool Lock(int64_t first, int64_t length, int32_t owner = 0);
  // Removes the first lock with the same first byte and length (taken through
  // the same owner unless owner is 0); fails when there is none.
  bool Unlock(int64_t first, int64_t length, int32_t owner = 0);

 private:
  TMemoryHandle* FindHandle(int32_t handle);

  bool exclusive_ = false;
  std::string name_;
  int32_t size_ = 0;
  uint8_t* data_ = nullptr;  // from AllocZeroed
  int32_t capacity_ = 0;
  std::vector<TMemoryLock> locks_;
  std::vector<TMemoryHandle> handles_;
  int32_t nextHandle_ = 1;
};

// The session's memory files, owned. Names are compared after trimming blanks
// at both ends, without regard to case.
class TMemoryFileList {
 public:
  TMemoryFileList();
  ~TMemoryFileList();
  TMemoryFileList(const TMemoryFileList&) = delete;
  TMemoryFileList& operator=(const TMemoryFileList&) = delete;

  // Creates the file, or empties one that exists and has no open handle, and
  // opens it exclusively. Returns the handle, or -11010 (empty base name) or
  // -11013 (open elsewhere).
  int32_t CreateMemoryFile(std::string_view name);
  // Opens an existing file. Returns the handle, or -11010 (no such file) or
  // -11013 (held exclusively, or exclusive access asked while open).
  int32_t OpenMemoryFile(std::string_view name, bool exclusive);
  // Both succeed only for an existing file without open handles; renaming
  // onto the name of another memory file fails too.
  bool RenameMemoryFile(std::string_view oldName, std::string_view newName);
  bool DeleteMemoryFile(std::string_view name);
  // Copies the whole source (from position 0 of sourceHandle) into a new or
  // emptied file. Returns 0 or a negative engine code.
  int32_t CopyMemoryFile(TMemoryFile& source, int32_t sourceHandle, std::string_view newName);
  bool MemoryFileExists(std::string_view name) const;
  // The file of that name, or nullptr.
  TMemoryFile* FindMemoryFile(std::string_view name) const;
  int32_t Count() const { return static_cast<int32_t>(files_.size()); }

 private:
  std::vector<std::unique_ptr<TMemoryFile>> files_;
};

#endif  // QN_ENGINE_MEMORY_FILE_H
