// The engine's process-wide state: the started flag, the default engine
// session, the current engine session, the memory-file lock, and the
// zero-filling allocator every engine object takes its memory from.
#ifndef QN_ENGINE_ENGINE_GLOBALS_H
#define QN_ENGINE_ENGINE_GLOBALS_H

#include <cstddef>
#include <string>
#include <string_view>

class TFileSession;
class TCriticalSection;

// Idempotent. StartEngine creates the default engine session and makes it
// current; StopEngine frees it and empties the current session.
void StartEngine();
void StopEngine();
bool EngineStarted();

// The current engine session. Raises 10758 while the engine is not started.
TFileSession* CurrentFileSession();
// The current engine session, or nullptr; for the raise path, which must
// never fail on its own.
TFileSession* CurrentFileSessionOrNull();
// Makes the given session current (no check). REQUIRES: it outlives its use.
void SetCurrentFileSession(TFileSession* session);

// The current session's private directory (at most 255 characters; longer
// texts are cut). Both raise 10758 while the engine is not started.
void SetEnginePrivateDir(std::string_view directory);
std::string GetEnginePrivateDir();

// A separate engine session for a non-default session component; freed with
// FreeFileSession (nothing for nullptr). Freeing the current session empties
// the current-session reference.
TFileSession* NewFileSession();
void FreeFileSession(TFileSession* session);

// Guards the sessions' in-memory files and the making of temporary names.
// Exists for the whole life of the process, so it may be entered whether or
// not the engine is started.
TCriticalSection& MemoryFileLock();

// A zero-filled block of size bytes; nullptr (and no failure) for a size of 0
// or less. Raises 11016 when the system cannot supply it. Free with
// FreeAndClear or FreeBlock.
void* AllocZeroed(std::ptrdiff_t size);
// Resizes a block from AllocZeroed (or nullptr) keeping its contents; the new
// bytes are zero. A size of 0 or less frees it and returns nullptr. Raises
// 11016 on failure, leaving the block untouched.
void* ReallocZeroed(void* block, std::ptrdiff_t size);
// The size a block from AllocZeroed/ReallocZeroed was given (0 for nullptr).
std::ptrdiff_t BlockSize(const void* block);
void FreeBlock(void* block);
// Frees the block, if any, and empties the reference.
template <typename T>
void FreeAndClear(T*& block) {
  FreeBlock(block);
  block = nullptr;
}

#endif  // QN_ENGINE_ENGINE_GLOBALS_H
