/*
 * Checks the index file itself: its header bytes, file names, index definitions, page cache, key
 * comparison, encryption, sharing between openers, emptying and in-memory storage. The fixture
 * supplies a table of four fields and a path in a temporary directory, and Create makes a fresh
 * file there. Many tests close the file before looking at its bytes or reopening it, so they see
 * what was stored rather than what is cached. Expected failures are compared by engine code
 * through EngineCodeOf, and CheckIndexFile returning an empty list means it found nothing wrong.
 */
#include "engine/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/conversions.h"
#include "engine/field_types.h"
#include "engine/index_check.h"
#include "index_test_support.h"
#include "platform/core/locale.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening for both input and output keeps the rest of the file; output alone would truncate it.
void WriteByte(const std::string& path, long offset, char value) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.put(value);
}

// Reads a number stored lowest byte first. The casts to uint8_t stop bytes of 0x80 and above from
// being sign-extended, and the top byte is widened before its shift so that it cannot overflow an
// int.
uint32_t U32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8) | (uint8_t(s[at + 2]) << 16) | (uint32_t(uint8_t(s[at + 3])) << 24);
}

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Descriptors name these fields from 1: 1 is the string, 2 the integer, 3 the blob and 4 the
    // date.
    owner_.Fields = {{fldString, 21}, {fldInteger, 4}, {fldBlob, 4}, {fldDate, 4}};
    path_ = dir_ / "contacts.IDX";
  }
  std::unique_ptr<TIndexFile> Create() { return MakeIndexFile(owner_, path_, true); }

  TIndexTempDir dir_;
  TTestTableOwner owner_;
  std::string path_;
};

TEST_F(IndexFileTest, NewFileHeaderByteForByte) {
  auto file = Create();
  file->CloseFile();
  const std::string bytes = ReadAll(path_);
  ASSERT_EQ(bytes.size(), size_t(kIndexHeaderSize));
  EXPECT_EQ(U32(bytes, 0), 1u) << "one header write so far";
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(U32(bytes, 9), 4096u);
  EXPECT_EQ(bytes[13], 0);
  // Descriptors are 120 bytes each and start at byte 14, so number 31 begins at 14 + 3720 = 3734.
  // Its name is stored as a length byte, 0x0b for 11, followed by the characters.
  const size_t deleted = 14 + 120 * 31;
  EXPECT_EQ(bytes.substr(deleted, 12), std::string("\x0bSys Deleted"));
  EXPECT_EQ(bytes[deleted + 31], 5);
  EXPECT_EQ(bytes[deleted + 36], kcNone);
  EXPECT_EQ(U32(bytes, 3974), 0u);
  EXPECT_EQ(bytes[3979], 1) << "the header-changed flag is written as it stood";
  // Everything else is zero: the other descriptors and the reserved bytes.
  for (size_t at = 14; at < bytes.size(); ++at) {
    // The whole "Sys Deleted" descriptor is exempt, as its main bytes were checked above. The loop
    // stops at the first stray byte to keep a failure short.
    const bool known = (at >= deleted && at < deleted + 120) || at == 3979;
    if (!known && bytes[at] != 0) {
      ADD_FAILURE() << "byte " << at << " is " << int(uint8_t(bytes[at]));
      break;
    }
  }
}

TEST_F(IndexFileTest, FileNamesTakeTheIndexExtension) {
  TIndexFile file(&owner_);
  // Blanks around the name are trimmed and the table's extension is replaced. A name that already
  // has the index extension keeps its own case, and a dot in a directory name does not count as an
  // extension.
  EXPECT_EQ(file.MakeFileName("  Data/contacts.DAT "), "Data/contacts.IDX");
  EXPECT_EQ(file.MakeFileName("Data/contacts.idx"), "Data/contacts.idx");
  EXPECT_EQ(file.MakeFileName("a.b\\contacts"), "a.b\\contacts.IDX");
}

TEST_F(IndexFileTest, OpenRefusesAnotherVersion) {
  Create()->CloseFile();
  // Byte 8 holds 3 in a new file, as the header test shows. Any other version must be refused and
  // the file left closed.
  WriteByte(path_, 8, 2);
  TIndexFile file(&owner_);
  file.SetFileName(path_);
  EXPECT_EQ(EngineCodeOf([&] { file.OpenFile(); }), 12035);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(IndexFileTest, DefinitionsAreChecked) {
  auto file = Create();
  auto secondary = [](const std::string& name, std::vector<uint16_t> fields = {1}) {
    // The key length of 26 is made up of 1 presence byte, 21 bytes of text and 4 bytes for the row
    // number.
    return MakeDescriptor(name, 26, kcNone, false, fields);
  };
  file->DefinePrimaryIndex(MakeDescriptor("", 5, kcNone, true, {2}));
  file->AddSecondaryIndex(secondary("ByName"));
  struct TCase {
    const char* what;
    std::function<void()> action;
    int code;
  };
  const TCase cases[] = {
      {"second primary index", [&] { file->DefinePrimaryIndex(MakeDescriptor("", 5, kcNone, true, {2})); }, 9993},
      {"no name", [&] { file->AddSecondaryIndex(secondary("")); }, 10010},
      {"name begins with a digit", [&] { file->AddSecondaryIndex(secondary("1st")); }, 10022},
      {"name differs only in case", [&] { file->AddSecondaryIndex(secondary("BYNAME")); }, 10027},
      {"blob key field", [&] { file->AddSecondaryIndex(secondary("ByMemo", {3})); }, 12292},
      {"seventeen key fields",
       [&] { file->AddSecondaryIndex(secondary("Wide", std::vector<uint16_t>(17, 2))); }, 9487},
  };
  // A refused definition must not use up a slot; the count of 30 below would show it.
  for (const TCase& c : cases) EXPECT_EQ(EngineCodeOf(c.action), c.code) << c.what;
  // With "ByName" already there, X2 to X30 add 29 more and fill the table to its limit of 30.
  for (int i = 2; i <= kMaxSecondaryIndexes; ++i) file->AddSecondaryIndex(secondary("X" + std::to_string(i)));
  EXPECT_EQ(file->SecondaryIndexCount(), 30);
  EXPECT_EQ(EngineCodeOf([&] { file->AddSecondaryIndex(secondary("OneTooMany")); }), 9487);
  file->CloseFile();

  // Opened as shared, the file refuses new definitions, while looking up existing ones still
  // works.
  auto shared = MakeIndexFile(owner_, path_, false, false);
  EXPECT_EQ(EngineCodeOf([&] { shared->AddSecondaryIndex(secondary("Late")); }), 10253);
  EXPECT_TRUE(shared->SelectIndexByName("byname"));
  EXPECT_EQ(shared->CurrentIndex(), 1);
  EXPECT_EQ(shared->CurrentIndexName(), "ByName");
  // A name that is not found leaves index 0 selected, not the index chosen before.
  EXPECT_FALSE(shared->SelectIndexByName("Nothing"));
  EXPECT_EQ(shared->CurrentIndex(), 0);
  EXPECT_TRUE(shared->FindIndexOnField(1, false, false));
  EXPECT_EQ(shared->CurrentIndex(), 1);
  EXPECT_FALSE(shared->FindIndexOnField(1, true, false)) << "no case-insensitive index on field 1";
  EXPECT_TRUE(shared->FindIndexOnField(2, false, true));
  EXPECT_EQ(shared->CurrentIndex(), 0);
}

TEST_F(IndexFileTest, TableWithoutPrimaryIndexUsesPhysicalOrder) {
  auto file = Create();
  // A key length of 0 with no fields stands for a table without a primary index, which is then
  // walked in record order.
  file->DefinePrimaryIndex(MakeDescriptor("", 0, kcNone, true, {}));
  EXPECT_TRUE(file->NoPrimaryIndex());
  EXPECT_TRUE(file->PhysicalOrder());
  EXPECT_FALSE(file->FindIndexOnField(2, false, true));
  EXPECT_EQ(CheckIndexFile(*file), std::vector<std::string>());
}

TEST_F(IndexFileTest, CacheRefusesWhenEveryPageIsPinned) {
  auto file = Create();
  file->DefinePrimaryIndex(MakeDescriptor("", 5, kcNone, true, {2}));
  file->SelectIndex(0);
  std::vector<TPage*> pages;
  // AllocatePage returns its page already pinned, so filling the cache this way leaves no page
  // that could be reused.
  for (int i = 0; i < kPageCacheCapacity; ++i) pages.push_back(file->AllocatePage());
  TPage* more = nullptr;
  EXPECT_EQ(EngineCodeOf([&] { file->AllocatePage(); }), 8965);
  // The count starts at 1 because the allocation already holds one pin. These fetches bring page 0
  // to its limit of 64, and the next one fails.
  for (int i = 1; i < kMaxPagePins; ++i) ASSERT_TRUE(file->FetchPage(pages[0]->Position(), false, more));
  EXPECT_EQ(EngineCodeOf([&] { file->FetchPage(pages[0]->Position(), false, more); }), 8965) << "65th pin";
  // Gives back the fetched pins but not the one from the allocation, so page 0 stays pinned. Page
  // 5, released next, is the only page free for reuse.
  for (int i = 1; i < kMaxPagePins; ++i) file->ReleasePage(pages[0]);
  file->ReleasePage(pages[5]);
  EXPECT_NE(file->AllocatePage(), nullptr) << "one unpinned page can be recycled";
}

TEST_F(IndexFileTest, KeysCompareFieldByFieldUnderALocale) {
  owner_.Language = 1031;  // the stand-in locale ignores the case of letters
  auto file = Create();
  // Key: string field 1 (presence + 21 bytes), Integer field 2 (presence + 4).
  TIndexDescriptor d = MakeDescriptor("", 27, kcNone, true, {1, 2});
  // FieldDescending counts from 0, so this turns the second key field, the integer.
  d.FieldDescending[1] = 1;
  file->DefinePrimaryIndex(d);
  // Builds a key by hand: presence byte at 0, text in 1 to 21, second presence byte at 22, and the
  // number in 23 to 26 with its lowest byte last.
  auto key = [](const char* text, uint8_t number) {
    std::vector<uint8_t> k(27, 0);
    k[0] = 1;
    std::memcpy(&k[1], text, std::strlen(text));
    k[22] = 1;
    k[26] = number;
    return k;
  };
  auto compare = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int length = 27) {
    return file->CompareKeys(a.data(), b.data(), 0, false, length);
  };
  EXPECT_EQ(compare(key("smith", 1), key("SMITH", 1)), 0) << "the locale decides the text";
  // The text decides before the number is looked at, so 9 against 1 does not matter.
  EXPECT_EQ(compare(key("Adams", 9), key("baker", 1)), -1);
  EXPECT_EQ(compare(key("Adams", 1), key("adams", 2)), 1) << "field 2 is descending";
  EXPECT_EQ(compare(key("Adams", 1), key("adams", 2), 22), 0) << "compared over the first field only";
  EXPECT_EQ(file->CompareKeys(key("a", 1).data(), key("b", 1).data(), 0, true, 27), 1) << "descending index";
  owner_.Language = 0;
  // In bytes, 's' (0x73) is greater than 'S' (0x53). The language was changed while the file was
  // open, so the comparison must read it at each call.
  EXPECT_EQ(compare(key("smith", 1), key("SMITH", 1)), 1) << "without a locale keys compare as bytes";
}

namespace {

// The table as the index file sees it, its key texts in a real locale (the
// table's CompareKeyText and KeyTextCollation).
class TLocaleTableOwner : public TTestTableOwner {
 public:
  int CompareKeyText(const uint8_t* a, const uint8_t* b, int length) const override {
    return EngineCompareText(Language, 0, reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), false,
                             length);
  }
  // Language 0 gives a null collation, meaning that there is no locale to compare by.
  const TLocaleCollation* KeyTextCollation() const override {
    return Language != 0 ? &LocaleCollation(MakeLocaleId(Language, 0)) : nullptr;
  }
};

}  // namespace

// The current index compares keys with its fields' types, sizes and
// directions read once, when it is selected: every pair of keys compares as
// CompareKeys, which asks the table for each field on each comparison, over
// text fields (NUL-padded, words that share prefixes, case and accent
// variants, contractions), numbers, absent fields, fields turned against the
// index's direction, descending indexes, the row number behind the fields,
// keys compared over part of their length, and fields the table does not
// know (yet).
TEST(IndexKeyLayout, CurrentIndexComparesAsFieldByField) {
  EnsureEngineStarted();
  TLocaleTableOwner locale;
  TTestTableOwner standIn;  // compares its texts in an order of its own
  const std::vector<std::string> words = {
      "", "A", "Ab", "Abandon", "Abandoned", "abandoned", "Abandonn\xE9", "Aband\xF3n", "Ll", "Llama", "Lla",
      "Lunes", "L\xB7lu", "Chapa", "Cz", "Caza", "M\xFCller", "Mueller", "Muller", "Stra\xDF" "e", "Strasse",
      "co-op", "coop", "co'op", "\xC6sir", "Aesir", "Zz", "\xC5sa", "Aasa", "\x01" "A"};
  // Fields and Turned run in parallel: Turned[i] reverses the field at Fields[i] against the
  // direction of the index.
  struct TLayout {
    std::vector<uint16_t> Fields;
    std::vector<uint8_t> Turned;
    bool Descending;
  };
  const TLayout layouts[] = {
      {{1}, {0}, false}, {{1, 2}, {0, 1}, false}, {{3, 1}, {1, 0}, true}, {{2, 3, 1}, {0, 0, 1}, false},
      {{3}, {0}, true}, {{2}, {1}, false}};
  for (uint16_t language : {uint16_t{0x0409}, uint16_t{0x040A}, uint16_t{0x0414}}) {
    // One owner compares texts through a real collation and the other in its own order, so the
    // layout read at selection must suit both.
    for (TTestTableOwner* owner : {static_cast<TTestTableOwner*>(&locale), &standIn}) {
      TIndexTempDir dir;
      owner->Language = language;
      owner->Fields = {{fldString, 21}, {fldInteger, 4}, {fldString, 8}};
      auto file = MakeIndexFile(*owner, dir / "contacts.IDX", true);
      // Each field takes its data size plus a presence byte, and the row number adds 4. Fields 1
      // and 2 together give 22 + 5 + 4 = 31.
      auto keyLength = [&](const TLayout& l) {
        int length = 4;  // the row number
        for (uint16_t f : l.Fields) length += owner->Fields[f - 1].DataSize + 1;
        return uint16_t(length);
      };
      int slot = 0;
      for (const TLayout& l : layouts) {
        TIndexDescriptor d = MakeDescriptor("I" + std::to_string(slot), keyLength(l), kcNone, false, l.Fields,
                                            l.Descending);
        for (size_t i = 0; i < l.Turned.size(); ++i) d.FieldDescending[i] = l.Turned[i];
        // Slot 0 becomes the primary index and the rest follow in order, so a slot number is also
        // the number SelectIndex expects.
        if (slot == 0) file->DefinePrimaryIndex(d);
        else file->AddSecondaryIndex(d);
        ++slot;
      }
      uint32_t x = 20261217u + language;
      // A fixed seed makes the keys the same on every run, so a failure can be repeated. The upper
      // bits are used because the low bits of such a generator repeat quickly.
      auto next = [&x](uint32_t below) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % below;
      };
      for (bool known : {true, false}) {
        for (int s = 0; s < slot; ++s) {
          const TLayout& l = layouts[s];
          // A field the table did not know when the index was selected is
          // asked for on each comparison: it may be known by then.
          if (!known) owner->Fields.resize(1);
          ASSERT_TRUE(file->SelectIndex(s));
          // The fields return after the selection but before the first comparison, so a layout
          // that missed them at selection must still agree with CompareKeys.
          owner->Fields = {{fldString, 21}, {fldInteger, 4}, {fldString, 8}};
          const int length = keyLength(l);
          std::vector<std::vector<uint8_t>> keys;
          for (int k = 0; k < 80; ++k) {
            std::vector<uint8_t> key(size_t(length), 0);
            int at = 0;
            for (uint16_t f : l.Fields) {
              const int size = f == 2 ? 4 : (f == 1 ? 21 : 8);
              // About one field in eight is absent and keeps all its bytes zero.
              key[size_t(at)] = next(8) != 0 ? 1 : 0;
              if (key[size_t(at)] != 0) {
                if (f == 2) {
                  // Bytes of 0 to 2 make equal and nearly equal numbers frequent, so the later
                  // fields often have to decide.
                  for (int i = 1; i <= size; ++i) key[size_t(at + i)] = uint8_t(next(3));
                } else {
                  const std::string& w = words[next(uint32_t(words.size()))];
                  // Copies at most size - 1 bytes, so every text ends in a NUL. In the 8-byte
                  // field "Abandoned" is cut to "Abandon" and ties with that word.
                  std::memcpy(&key[size_t(at + 1)], w.data(), std::min<size_t>(w.size(), size_t(size - 1)));
                }
              }
              at += size + 1;
            }
            for (int i = 0; i < 4; ++i) key[size_t(at + i)] = uint8_t(next(2));
            keys.push_back(key);
          }
          for (const auto& a : keys) {
            for (const auto& b : keys) {
              // These lengths give the whole key, the key without its row number, and cuts that
              // may fall inside a field or just after a presence byte. Lengths beyond a short key
              // are skipped.
              for (int n : {length, length - 4, length - 5, 1, 2, 12, 23}) {
                if (n > length) continue;
                // Every pair is compared in both orders, and each key with itself, so a wrong sign
                // or a missed tie shows up.
                ASSERT_EQ(file->CompareCurrent(a.data(), b.data(), n),
                          file->CompareKeys(a.data(), b.data(), s, file->Descending(), n))
                    << std::hex << language << " slot " << s << " over " << std::dec << n << " known " << known;
              }
            }
          }
        }
      }
      file->CloseFile();
    }
  }
}

TEST_F(IndexFileTest, EncryptedFilesReadBackOnlyDeciphered) {
  owner_.Encrypted = true;
  auto file = Create();
  file->DefinePrimaryIndex(MakeDescriptor("", 5, kcDuplicate, true, {2}));
  file->SelectIndex(0);
  for (uint32_t i = 0; i < 400; ++i) {
    file->InsertKey(NumberKey(i, 5).data(), i + 1);
    file->IncRecordCount();
  }
  file->CloseFile();
  // Byte 8 of an unencrypted file is 3, so any other value here shows that the header was changed
  // on its way to disk.
  EXPECT_NE(ReadAll(path_)[8], 3) << "the header is enciphered on disk";
  file = MakeIndexFile(owner_, path_, false);
  EXPECT_EQ(file->RecordCount(), 400u);
  EXPECT_EQ(file->ViewCount(), 400);
  EXPECT_EQ(CheckIndexFile(*file), std::vector<std::string>());
  file->CloseFile();
  owner_.Encrypted = false;
  TIndexFile plain(&owner_);
  plain.SetFileName(path_);
  // Which code is raised does not matter, only that opening fails; EngineCodeOf gives 0 when
  // nothing is thrown.
  EXPECT_NE(EngineCodeOf([&] { plain.OpenFile(); }), 0);
}

TEST_F(IndexFileTest, SharedOpenersSeeEachOthersHeader) {
  Create()->CloseFile();
  auto a = MakeIndexFile(owner_, path_, false, false);
  auto b = MakeIndexFile(owner_, path_, false, false);
  EXPECT_FALSE(b->HeaderChanged());
  // The lock is held from before the count changes until the header is written, so the two steps
  // reach other openers as one change.
  ASSERT_TRUE(a->LockRange());
  a->IncRecordCount();
  a->WriteHeader(false);
  EXPECT_TRUE(a->UnlockRange());
  EXPECT_TRUE(b->HeaderChanged());
  // Asking for the record count makes b read the new header, which is why HeaderChanged is false
  // again on the next line.
  EXPECT_EQ(b->RecordCount(), 1u);
  EXPECT_FALSE(b->HeaderChanged());
  EXPECT_TRUE(b->LockUserSlot());
  EXPECT_TRUE(b->UserSlotLocked());
  EXPECT_TRUE(b->UnlockUserSlot());
  EXPECT_TRUE(b->UnlockUserSlot()) << "unlocking what is not held succeeds";
}

TEST_F(IndexFileTest, EmptyFileDropsEveryKey) {
  auto file = Create();
  file->DefinePrimaryIndex(MakeDescriptor("", 5, kcNone, true, {2}));
  file->SelectIndex(0);
  for (uint32_t i = 0; i < 1000; ++i) {
    file->InsertKey(NumberKey(i, 5).data(), i + 1);
    file->IncRecordCount();
  }
  file->EmptyFile();
  EXPECT_EQ(file->Root(), 0u);
  EXPECT_EQ(file->RecordCount(), 0u);
  // The next page goes directly behind the header again, as in a new file.
  EXPECT_EQ(file->NextPagePosition(), 4096u);
  EXPECT_EQ(CheckIndexFile(*file), std::vector<std::string>());
  file->InsertKey(NumberKey(7, 5).data(), 1);
  file->IncRecordCount();
  file->CloseFile();
  // After one new key the file is the header and a single page, so no page of the thousand earlier
  // keys remains.
  EXPECT_EQ(ReadAll(path_).size(), 2u * kIndexPageSize);
}

}  // namespace

namespace {

TEST(IndexFileInMemory, KeepsItsKeysAcrossReopen) {
  EnsureEngineStarted();
  TTestTableOwner owner;
  owner.Fields = {{fldInteger, 4}};
  {
    TIndexFile file(&owner);
    // Storage in memory is chosen before the name is set and the file created, so "MEMTABLE" does
    // not become a file on disk.
    file.SetInMemory(true);
    file.SetExclusive(true);
    file.SetFileName("MEMTABLE");
    file.CreateNew();
    file.DefinePrimaryIndex(MakeDescriptor("", 5, kcFull, true, {1}));
    file.SelectIndex(0);
    for (uint32_t i = 0; i < 3000; ++i) {
      // 7 and 3001 share no factor, so the 3000 keys are all different but arrive out of order: 0,
      // 7, 14 and so on, with i = 429 wrapping round to 2.
      file.InsertKey(NumberKey(i * 7 % 3001, 5).data(), i + 1);
      file.IncRecordCount();
    }
    // Closing must keep the contents, since there is no disk copy to read them back from.
    // RemoveFile at the end is what discards them.
    file.CloseFile();
    file.OpenFile();
    EXPECT_EQ(file.ViewCount(), 3000);
    EXPECT_EQ(CheckIndexFile(file), std::vector<std::string>());
    file.CloseFile();
    file.RemoveFile();
  }
}

}  // namespace
