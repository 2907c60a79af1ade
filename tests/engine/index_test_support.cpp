/*
 * Supplies what index tests share: a temporary directory, a table owner that answers an index's
 * questions from plain fields, and helpers that build keys, descriptors and index files or turn an
 * engine exception into a number. A test fills in the owner's fields, such as Fields, Deleted or
 * RestartRequests, and the callbacks read them when called.
 */
#include "index_test_support.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/field_types.h"
#include "engine/scrambler.h"

TIndexTempDir::TIndexTempDir() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "qnidxXXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TIndexTempDir::~TIndexTempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TTestTableOwner::TTestTableOwner() {
  for (int i = 0; i < 256; ++i) Collation[i] = uint8_t(i);
}

// Folds only ASCII letters, and the first difference decides: "abc" against "ABD" gives -1.
int TTestTableOwner::CompareKeyText(const uint8_t* a, const uint8_t* b, int length) const {
  for (int i = 0; i < length; ++i) {
    uint8_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool TTestTableOwner::KeyFieldInfo(uint16_t field, uint8_t& type, uint8_t& dataSize) const {
  // Field numbers start at 1. On false, type and dataSize are left untouched.
  if (field < 1 || field > Fields.size()) return false;
  type = Fields[field - 1].Type;
  dataSize = Fields[field - 1].DataSize;
  return true;
}

void TTestTableOwner::CipherIndexBytes(uint8_t* bytes, size_t length) {
  if (Encrypted) Scramble(bytes, length, kContentSeeds);
}

bool TTestTableOwner::CheckForChanges() {
  if (RestartRequests <= 0) return false;
  // Counted down before the callback, so OnRestart may set a new number of requests.
  --RestartRequests;
  if (OnRestart) OnRestart();
  return true;
}

bool TTestTableOwner::MarkActiveRecords(TRecordSet& set) {
  set.SetAll();
  for (uint32_t r : Deleted) set.Clear(r);
  return true;
}

void TTestTableOwner::BuildCurrentKey(const uint8_t* recordBuffer, uint8_t* key) {
  std::memcpy(key, recordBuffer, size_t(KeyLength));
}

int EngineCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQdbEngineError& e) {
    return e.ErrorCode;
  }
  // Zero means nothing was thrown; exceptions of other types pass through.
  return 0;
}

std::vector<uint8_t> NumberKey(uint32_t value, int length) {
  std::vector<uint8_t> key(size_t(length), 0);
  // Puts the low byte last, so byte order equals numeric order: 1000 ends in 03 E8. Lengths below
  // 4 drop the high bytes.
  for (int i = 0; i < 4 && i < length; ++i) key[size_t(length - 1 - i)] = uint8_t(value >> (8 * i));
  return key;
}

void EnsureEngineStarted() { StartEngine(); }

std::unique_ptr<TIndexFile> MakeIndexFile(TTestTableOwner& owner, const std::string& path, bool create,
                                          bool exclusive) {
  EnsureEngineStarted();
  auto file = std::make_unique<TIndexFile>(&owner);
  file->SetFileName(path);
  // A new file is opened exclusively whatever the caller asked for.
  file->SetExclusive(exclusive || create);
  if (create) {
    file->CreateNew();
  } else {
    file->OpenFile();
  }
  return file;
}

TIndexDescriptor MakeDescriptor(const std::string& name, uint16_t keyLength, uint8_t compression, bool unique,
                                std::vector<uint16_t> fields, bool descending) {
  TIndexDescriptor d;
  d.Name = name;
  d.KeyLength = keyLength;
  d.Compression = compression;
  d.Unique = unique;
  d.Descending = descending;
  d.FieldCount = uint8_t(fields.size());
  for (size_t i = 0; i < fields.size() && i < d.FieldNumbers.size(); ++i) d.FieldNumbers[i] = fields[i];
  return d;
}
