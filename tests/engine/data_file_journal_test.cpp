// The table journal on files held in memory: what a change saves of the
// bytes it overwrites, and that taking the change back (in the program, or
// from the journal file after the program died) gives every byte back.
#include "engine/data_file_journal.h"

#include "data_file_test_support.h"

#include "engine/data_file_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A file in memory as the journal reaches it.
TJournalTarget TargetOf(std::vector<uint8_t>& bytes) {
  TJournalTarget target;
  target.Read = [&bytes](uint32_t position, uint32_t count, uint8_t* into) {
    const uint32_t got = position >= bytes.size() ? 0 : std::min<uint32_t>(count, bytes.size() - position);
    std::copy_n(bytes.begin() + position, got, into);
    return got;
  };
  target.Write = [&bytes](uint32_t position, const uint8_t* from, uint32_t count) {
    if (bytes.size() < position + count) bytes.resize(position + count);
    std::copy_n(from, count, bytes.begin() + position);
  };
  target.Size = [&bytes] { return static_cast<int64_t>(bytes.size()); };
  target.Cut = [&bytes](int64_t length) { bytes.resize(static_cast<size_t>(length)); };
  target.Flush = [] {};
  return target;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Writes bytes through the journal: announced first, then made.
void Write(TTableJournal& journal, int file, std::vector<uint8_t>& target, uint32_t at,
           const std::vector<uint8_t>& bytes) {
  journal.BeforeWrite(file, at, static_cast<int32_t>(bytes.size()), bytes.data());
  std::copy(bytes.begin(), bytes.end(), target.begin() + at);
}

constexpr uint32_t kTableMark = 0x5EEDF00D;

}  // namespace

// One page written twice in one change: the first write leaves bytes as
// they are that the second changes. Only what each write changes is saved,
// and taking the change back, in the program or from the journal file of a
// program that died, gives every byte of every file back (the data file's
// change counter counted on where the change was marked).
TEST(TableJournal, WritesSaveWhatTheyChangeAndTakingBackGivesEveryByteBack) {
  TempFolder folder;
  for (bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk ? "journal file, program died" : "journal in memory, taken back");
    std::vector<uint8_t> data = Pattern(512, 1), index = Pattern(3 * 4096, 2), blob = Pattern(1024, 3);
    data[kChangeMarkOffset] = 0;
    const std::vector<uint8_t> dataBefore = data, indexBefore = index, blobBefore = blob;
    const std::string path = folder.File("t.JNL");
    TTableJournal journal;
    journal.Start(TargetOf(data), TargetOf(index), TargetOf(blob), onDisk ? path : std::string(), kTableMark);

    // A page write that changes one byte in the middle.
    std::vector<uint8_t> page(index.begin() + 4096, index.begin() + 8192);
    page[100] ^= 0xFF;
    Write(journal, 1, index, 4096, page);
    if (onDisk) {
      // The header, the data file header's image and one byte's entry.
      const auto size = std::filesystem::file_size(path);
      EXPECT_LE(size, static_cast<uintmax_t>(24 + 13 + kDataHeaderSize + 13 + 1));
    }
    // The same page again: bytes the first write left alone change now,
    // and so does the byte it changed.
    page[0] ^= 0x55;
    page[100] ^= 0x0F;
    page[4095] ^= 0x01;
    Write(journal, 1, index, 4096, page);
    // A flush's two runs, told to the journal before either is written.
    std::vector<uint8_t> first(index.begin(), index.begin() + 4096), last(index.begin() + 8192, index.end());
    first[7] ^= 0x21;
    last[2000] ^= 0x42;
    journal.Announce(1, 0, 4096, first.data());
    journal.Announce(1, 8192, 4096, last.data());
    Write(journal, 1, index, 0, first);
    Write(journal, 1, index, 8192, last);
    // Writes to the other files, one of them past the blob file's end.
    std::vector<uint8_t> record = Pattern(40, 9);
    Write(journal, 0, data, 200, record);
    blob.resize(2048);
    std::vector<uint8_t> block = Pattern(1024, 4);
    Write(journal, 2, blob, 512, block);
    // A page write that changes two bytes far apart saves each alone, not
    // the bytes between them; a later write between them finds those as
    // they were.
    const auto sizeBefore = onDisk ? std::filesystem::file_size(path) : 0;
    page[1000] ^= 0x11;
    page[3000] ^= 0x22;
    Write(journal, 1, index, 4096, page);
    if (onDisk) EXPECT_EQ(std::filesystem::file_size(path), sizeBefore + 2 * (13 + 1));
    page[2000] ^= 0x33;
    Write(journal, 1, index, 4096, page);
    ASSERT_NE(index, indexBefore);

    if (onDisk) {
      // The program dies here: the next one plays the journal file back.
      EXPECT_EQ(TTableJournal::Recover(path, kTableMark, TargetOf(data), TargetOf(index), TargetOf(blob)),
                TJournalFound::Applied);
    } else {
      journal.TakeBack();
    }
    // A marked change (a table in shared use) is taken back with the data
    // file's change counter counted on past the values the change could
    // have shown; every other byte is as it was.
    std::vector<uint8_t> dataTakenBack = dataBefore;
    if (onDisk) le::Put32(dataTakenBack.data(), le::Get32(dataBefore.data()) + kTakenBackCount);
    EXPECT_EQ(data, dataTakenBack);
    EXPECT_EQ(index, indexBefore);
    EXPECT_EQ(blob, blobBefore);
  }
}
