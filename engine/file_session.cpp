#include "engine/file_session.h"

#include <cstdlib>

#include "engine/engine_globals.h"
#include "engine/engine_routines.h"
#include "engine/memory_file.h"
#include "engine/table_password.h"
#include "platform/core/files.h"
#include "platform/core/sync.h"
#include "platform/core/system.h"

TFileSession::TFileSession()
    : memoryFiles_(std::make_unique<TMemoryFileList>()),
      passwords_(std::make_unique<TPasswordList>()) {}

TFileSession::~TFileSession() = default;

void TFileSession::ClearErrorContext() {
  ErrorCode = 0;
  OSError = 0;
  OSReason.clear();
  FieldName.clear();
  DataFileName.clear();
  ExtraText.clear();
  IndexName.clear();
}

std::string TFileSession::TempFileName(bool inMemory) {
  std::string directory =
      WithBackslash(!PrivateDir.empty() || inMemory ? PrivateDir : GetCurrentDir());
  std::string prefix = std::to_string(std::llabs(static_cast<long long>(
                                          static_cast<int32_t>(GetCurrentThreadId()))))
                           .substr(0, 5);
  for (uint64_t counter = 0;; ++counter) {
    std::string candidate = directory + prefix + std::to_string(counter) + ".DAT";
    if (inMemory) {
      TCriticalSectionGuard guard(MemoryFileLock());
      if (!memoryFiles_->MemoryFileExists(candidate)) return candidate;
      continue;
    }
    // The name is taken by creating the file: a test for existence followed
    // by a later create would let two sessions (or programs) pick the same
    // name between the two steps.
    OSFile file;
    FileOpenOptions options;
    options.access = FileAccess::ReadWrite;
    options.share = FileShare::Exclusive;
    options.create = FileCreate::CreateNew;
    uint32_t error = file.Open(candidate, options);
    if (error == ERROR_SUCCESS) return candidate;
    // Any other failure (no such folder, no rights) would repeat for every
    // counter; the caller's create reports it.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
        error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
      return candidate;
    }
  }
}

void TFileSession::AddPassword(const std::string& password) {
  if (!passwords_->Find(password)) passwords_->Add(password);
}

void TFileSession::RemovePassword(const std::string& password) { passwords_->Remove(password); }

void TFileSession::RemoveAllPasswords() { passwords_->Clear(); }

bool TFileSession::HasPassword(const std::string& password) const {
  return passwords_->Find(password);
}
