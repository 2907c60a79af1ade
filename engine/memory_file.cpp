/*
 * Keeps named files as memory blocks and hands out numbered handles, each with its own position,
 * for reading and writing them. The list finds a file by name, decides from its open handles and
 * exclusive flag whether it may be opened, and returns a positive handle or a negated error code.
 * Reads, writes and seeks then go to the file itself, where growing and shrinking pass through
 * SetSize. Renaming, deleting and re-creating a file need its handles closed first through
 * RemoveHandle.
 */
#include "engine/memory_file.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/engine_routines.h"

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Windows-1252 case folding for names.
unsigned char FoldCase(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // 0xF7 is the division sign, which stands among the small letters but has no capital; 0xE9
  // becomes 0xC9.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

bool SameName(std::string_view a, std::string_view b) {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- TMemoryFile ----

TMemoryFile::TMemoryFile(std::string_view name) : name_(name.substr(0, 255)) {}

TMemoryFile::~TMemoryFile() { FreeAndClear(data_); }

void TMemoryFile::SetSize(int32_t n) {
  if (n < 0) EngineError(qeInvalidMemoryLength, name_);
  // Rounds up in 64 bits: 65,536 becomes 131,070. Above 2,147,450,880 the next multiple no longer
  // fits an int32_t, and the capacity is clamped to INT32_MAX.
  int64_t wanted = n == 0 ? 0 : (static_cast<int64_t>(n) + kGrowStep - 1) / kGrowStep * kGrowStep;
  int32_t newCapacity = ClampToInt32(wanted);
  if (newCapacity != capacity_) {
    data_ = static_cast<uint8_t*>(ReallocZeroed(data_, newCapacity));
    capacity_ = newCapacity;
  }
  // Bytes cut off but still inside the block must read as zeros when the
  // file grows over them again.
  if (n < size_ && data_ != nullptr) std::memset(data_ + n, 0, static_cast<size_t>(std::min(size_, capacity_) - n));
  size_ = n;
}

TMemoryHandle* TMemoryFile::FindHandle(int32_t handle) {
  for (TMemoryHandle& h : handles_) {
    if (h.Handle == handle) return &h;
  }
  return nullptr;
}

bool TMemoryFile::HasHandle(int32_t handle) const {
  return std::any_of(handles_.begin(), handles_.end(),
                     [handle](const TMemoryHandle& h) { return h.Handle == handle; });
}

// Counts on from the last number given, so a closed number is not handed out again at once; after
// INT32_MAX it starts over at 1 and skips the numbers still open.
int32_t TMemoryFile::AddHandle() {
  int32_t number = nextHandle_;
  while (number <= 0 || HasHandle(number)) number = number >= INT32_MAX || number <= 0 ? 1 : number + 1;
  nextHandle_ = number == INT32_MAX ? 1 : number + 1;
  handles_.push_back({number, 0});
  return number;
}

// Locks taken with owner 0 stay when handles close, as handle numbers start at 1; they are dropped
// through Unlock.
void TMemoryFile::RemoveHandle(int32_t handle) {
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [handle](const TMemoryHandle& h) { return h.Handle == handle; });
  if (it == handles_.end()) return;
  handles_.erase(it);
  // Closing a disk handle ends its locks; a memory handle does the same.
  std::erase_if(locks_, [handle](const TMemoryLock& l) { return l.Owner == handle; });
}

int32_t TMemoryFile::Read(int32_t handle, void* buffer, int32_t n) {
  TMemoryHandle* h = FindHandle(handle);
  if (h == nullptr || n <= 0 || h->Position < 0 || h->Position > size_) return 0;
  int32_t count = std::min(n, size_ - h->Position);
  if (count > 0) std::memcpy(buffer, data_ + h->Position, static_cast<size_t>(count));
  h->Position += count;
  return count;
}

int32_t TMemoryFile::Write(int32_t handle, const void* buffer, int32_t n) {
  TMemoryHandle* h = FindHandle(handle);
  if (h == nullptr || n < 0 || h->Position < 0) return 0;
  if (n == 0) {
    SetSize(h->Position);
    return 0;
  }
  int64_t end = static_cast<int64_t>(h->Position) + n;
  if (end > INT32_MAX) return 0;
  // A position past the old end leaves a gap of zeros: writing at 100 into a 40-byte file leaves
  // 40 to 99 zero. SetSize may move the block, so data_ is read only afterwards; h stays valid
  // because handles_ is untouched.
  if (end > size_) SetSize(static_cast<int32_t>(end));
  std::memcpy(data_ + h->Position, buffer, static_cast<size_t>(n));
  h->Position = static_cast<int32_t>(end);
  return n;
}

int32_t TMemoryFile::Seek(int32_t handle, int32_t offset, int origin) {
  TMemoryHandle* h = FindHandle(handle);
  if (h == nullptr) return 0;
  switch (origin) {
    // A negative position or one past the end is stored as given. Read then returns 0, while Write
    // turns down the negative one but can grow the file for the other.
    case 0: h->Position = offset; break;
    case 1: h->Position = ClampToInt32(static_cast<int64_t>(h->Position) + offset); break;
    case 2: h->Position = ClampToInt32(static_cast<int64_t>(size_) + offset); break;
    default: break;
  }
  return h->Position;
}

bool TMemoryFile::Lock(int64_t first, int64_t length, int32_t owner) {
  if (length <= 0) return false;
  int64_t last = first + length - 1;
  for (const TMemoryLock& l : locks_) {
    // Two ranges overlap exactly when one starts inside the other. With 10 to 19 held, 5 bytes
    // from 5 end at 9 and are granted; 6 bytes reach 10 and fail.
    if ((first >= l.First && first <= l.Last) || (l.First >= first && l.First <= last)) return false;
  }
  locks_.push_back({first, last, length, owner});
  return true;
}

bool TMemoryFile::Unlock(int64_t first, int64_t length, int32_t owner) {
  auto it = std::find_if(locks_.begin(), locks_.end(), [&](const TMemoryLock& l) {
    // A lock is released whole or not at all: one on 10 to 19 is not found by asking for 10 to 14.
    return l.First == first && l.Length == length && (owner == 0 || l.Owner == owner);
  });
  if (it == locks_.end()) return false;
  locks_.erase(it);
  return true;
}

// ---- TMemoryFileList ----

TMemoryFileList::TMemoryFileList() = default;
TMemoryFileList::~TMemoryFileList() = default;

TMemoryFile* TMemoryFileList::FindMemoryFile(std::string_view name) const {
  for (const auto& f : files_) {
    if (SameName(f->Name(), name)) return f.get();
  }
  return nullptr;
}

bool TMemoryFileList::MemoryFileExists(std::string_view name) const {
  return FindMemoryFile(name) != nullptr;
}

int32_t TMemoryFileList::CreateMemoryFile(std::string_view name) {
  if (TrimBlanks(BaseName(name)).empty()) return -qeInvalidPath;
  TMemoryFile* file = FindMemoryFile(name);
  if (file != nullptr) {
    if (file->OpenHandles() > 0) return -qeAccessDenied;
    file->SetSize(0);
  } else {
    files_.push_back(std::make_unique<TMemoryFile>(name));
    file = files_.back().get();
  }
  file->SetExclusive(true);
  return file->AddHandle();
}

int32_t TMemoryFileList::OpenMemoryFile(std::string_view name, bool exclusive) {
  TMemoryFile* file = FindMemoryFile(name);
  if (file == nullptr) return -qeInvalidPath;
  if (file->OpenHandles() == 0) {
    // The first open sets the mode for those that follow, replacing what the last user left, such
    // as the exclusive flag from CreateMemoryFile.
    file->SetExclusive(exclusive);
  } else if (file->Exclusive() || exclusive) {
    return -qeAccessDenied;
  }
  return file->AddHandle();
}

bool TMemoryFileList::RenameMemoryFile(std::string_view oldName, std::string_view newName) {
  TMemoryFile* file = FindMemoryFile(oldName);
  if (file == nullptr || file->OpenHandles() > 0) return false;
  // Two files of one name would make every later lookup ambiguous.
  TMemoryFile* other = FindMemoryFile(newName);
  // Finding the file itself is allowed, so a rename can change just the case of a name.
  if (other != nullptr && other != file) return false;
  file->SetName(newName);
  return true;
}

bool TMemoryFileList::DeleteMemoryFile(std::string_view name) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [&](const auto& f) { return SameName(f->Name(), name); });
  if (it == files_.end() || (*it)->OpenHandles() > 0) return false;
  files_.erase(it);
  return true;
}

int32_t TMemoryFileList::CopyMemoryFile(TMemoryFile& source, int32_t sourceHandle,
                                        std::string_view newName) {
  // Copying a file onto its own name fails here with access denied while sourceHandle is open on
  // it, before anything is emptied.
  int32_t handle = CreateMemoryFile(newName);
  if (handle < 0) return handle;
  TMemoryFile* target = FindMemoryFile(newName);
  // Closes the target on every way out, exceptions included; otherwise the file would stay
  // exclusively open.
  struct CloseTarget {
    TMemoryFile* file;
    int32_t handle;
    ~CloseTarget() { file->RemoveHandle(handle); }
  } closer{target, handle};
  std::vector<uint8_t> chunk(TMemoryFile::kGrowStep);
  source.Seek(sourceHandle, 0, 0);
  for (;;) {
    int32_t n = source.Read(sourceHandle, chunk.data(), TMemoryFile::kGrowStep);
    if (n > 0 && target->Write(handle, chunk.data(), n) != n) return -qeWriteError;
    // A short read ends the copy. A source of 131,070 bytes gives two full chunks and then a read
    // of 0.
    if (n < TMemoryFile::kGrowStep) break;
  }
  return 0;
}
