// Shared pieces of the index tests: a stand-in for the table's data file,
// a temporary directory, and an index file made ready for key work.
#ifndef QN_TESTS_ENGINE_INDEX_TEST_SUPPORT_H
#define QN_TESTS_ENGINE_INDEX_TEST_SUPPORT_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index_file.h"

class TIndexTempDir {
 public:
  TIndexTempDir();
  ~TIndexTempDir();
  TIndexTempDir(const TIndexTempDir&) = delete;
  TIndexTempDir& operator=(const TIndexTempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The data file as the index file sees it. Without a language the keys
// compare as bytes; with one, string fields compare without regard to the
// case of ASCII letters (a stand-in for a locale's collation).
class TTestTableOwner : public TIndexFileOwner {
 public:
  std::string Name = "test.DAT";
  uint16_t Language = 0;
  bool Encrypted = false;
  uint32_t Physical = 0;
  int RestartRequests = 0;  // fetches that are told "changed, start again"
  std::function<void()> OnRestart;
  struct TField {
    uint8_t Type;
    uint8_t DataSize;
  };
  std::vector<TField> Fields;  // field n at Fields[n - 1]
  std::array<uint8_t, 256> Collation{};
  int KeyLength = 0;  // records of the tests are their own keys

  TTestTableOwner();
  std::string TableFileName() const override { return Name; }
  uint16_t LanguageId() const override { return Language; }
  const uint8_t* CollationTable() const override { return Collation.data(); }
  int CompareKeyText(const uint8_t* a, const uint8_t* b, int length) const override;
  bool KeyFieldInfo(uint16_t field, uint8_t& type, uint8_t& dataSize) const override;
  void CipherIndexBytes(uint8_t* bytes, size_t length) override;
  bool CheckForChanges() override;
  uint32_t PhysicalRecordCount() const override { return Physical; }
  bool MarkActiveRecords(TRecordSet& set) override;
  std::vector<uint32_t> Deleted;  // records deleted from a table without primary index
  void BuildCurrentKey(const uint8_t* recordBuffer, uint8_t* key) override;
};

// The engine error code an action raises, 0 when none.
int EngineCodeOf(const std::function<void()>& action);

// A key of `length` bytes: the big-endian number, zero-padded at the front.
std::vector<uint8_t> NumberKey(uint32_t value, int length);

// Starts the engine for the test program (idempotent).
void EnsureEngineStarted();

// Opens (creating when asked) an index file exclusively at path.
std::unique_ptr<TIndexFile> MakeIndexFile(TTestTableOwner& owner, const std::string& path, bool create,
                                          bool exclusive = true);

// A descriptor over key fields (field number, descending) with the given
// key length.
TIndexDescriptor MakeDescriptor(const std::string& name, uint16_t keyLength, uint8_t compression,
                                bool unique, std::vector<uint16_t> fields, bool descending = false);

#endif  // QN_TESTS_ENGINE_INDEX_TEST_SUPPORT_H
