/*
 * Keeps the started flag and the two session pointers, and implements the size-prefixed allocator.
 * StartEngine stores one new session in both pointers and sets the flag last; StopEngine undoes
 * this. CurrentFileSession raises unless the flag is set and a session is current, so the
 * private-directory calls built on it raise as well. In the allocator, callers hold a pointer just
 * past a header of kHeader bytes, so a block must be resized or released through the functions
 * here and not with plain realloc or free.
 */
#include "engine/engine_globals.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine_error.h"
#include "engine/file_session.h"
#include "platform/core/sync.h"

namespace {

bool gStarted = false;
TFileSession* gEngineSession = nullptr;   // the default session, owned
TFileSession* gCurrentSession = nullptr;  // not owned

// Each block carries its size in front, so that ReallocZeroed knows which
// bytes are new. The header keeps the block aligned for any type.
constexpr std::ptrdiff_t kHeader = alignof(std::max_align_t) > sizeof(std::ptrdiff_t)
                                       ? alignof(std::max_align_t)
                                       : sizeof(std::ptrdiff_t);
// Half the range is held back so that kHeader + size cannot overflow before it reaches calloc or
// realloc.
constexpr std::ptrdiff_t kMaxBlock = PTRDIFF_MAX / 2;

char* BaseOf(void* block) { return static_cast<char*>(block) - kHeader; }

}  // namespace

void StartEngine() {
  if (gStarted) return;
  TFileSession* session = nullptr;
  try {
    session = new TFileSession();
  } catch (const std::bad_alloc&) {
    EngineError(qeOutOfMemory);
  }
  gEngineSession = session;
  gCurrentSession = session;
  gStarted = true;
}

void StopEngine() {
  if (!gStarted) return;
  delete gEngineSession;
  gEngineSession = nullptr;
  gCurrentSession = nullptr;
  gStarted = false;
}

bool EngineStarted() { return gStarted; }

TFileSession* CurrentFileSession() {
  if (!gStarted || gCurrentSession == nullptr) EngineError(qeNotInitialized);
  return gCurrentSession;
}

TFileSession* CurrentFileSessionOrNull() { return gCurrentSession; }

void SetCurrentFileSession(TFileSession* session) { gCurrentSession = session; }

void SetEnginePrivateDir(std::string_view directory) {
  CurrentFileSession()->PrivateDir = std::string(directory.substr(0, 255));
}

std::string GetEnginePrivateDir() { return CurrentFileSession()->PrivateDir; }

TFileSession* NewFileSession() {
  try {
    return new TFileSession();
  } catch (const std::bad_alloc&) {
    EngineError(qeOutOfMemory);
  }
}

void FreeFileSession(TFileSession* session) {
  // The default session belongs to StartEngine and StopEngine.
  if (session == nullptr || session == gEngineSession) return;
  if (session == gCurrentSession) gCurrentSession = nullptr;
  delete session;
}

TCriticalSection& MemoryFileLock() {
  // Built on the first call; the language runs this initialisation once even when several threads
  // arrive together.
  static TCriticalSection lock;
  return lock;
}

void* AllocZeroed(std::ptrdiff_t size) {
  if (size <= 0) return nullptr;
  if (size > kMaxBlock) EngineError(qeOutOfMemory);
  char* base = static_cast<char*>(std::calloc(1, static_cast<size_t>(kHeader + size)));
  if (base == nullptr) EngineError(qeOutOfMemory);
  *reinterpret_cast<std::ptrdiff_t*>(base) = size;
  return base + kHeader;
}

void* ReallocZeroed(void* block, std::ptrdiff_t size) {
  if (size <= 0) {
    FreeBlock(block);
    return nullptr;
  }
  if (block == nullptr) return AllocZeroed(size);
  if (size > kMaxBlock) EngineError(qeOutOfMemory);
  // Read before realloc, which may move the block and release the old header.
  std::ptrdiff_t old = BlockSize(block);
  char* base = static_cast<char*>(std::realloc(BaseOf(block), static_cast<size_t>(kHeader + size)));
  // A failed realloc leaves the old block valid, and its header is still unchanged at this point,
  // so the caller keeps a usable block.
  if (base == nullptr) EngineError(qeOutOfMemory);
  if (size > old) std::memset(base + kHeader + old, 0, static_cast<size_t>(size - old));
  *reinterpret_cast<std::ptrdiff_t*>(base) = size;
  return base + kHeader;
}

std::ptrdiff_t BlockSize(const void* block) {
  if (block == nullptr) return 0;
  return *reinterpret_cast<const std::ptrdiff_t*>(static_cast<const char*>(block) - kHeader);
}

void FreeBlock(void* block) {
  if (block != nullptr) std::free(BaseOf(block));
}
