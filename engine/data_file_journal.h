// The journal of one record change: what the change overwrote in the
// table's three files, so that the change can be taken back after a failure
// or after the program making it was killed half-way.
//
// Before a change overwrites bytes of a file, the bytes as they were go
// into the journal, once per byte; of a write whose new bytes are known,
// only the span from its first to its last changed byte (the bytes of an
// index page around that span keep their values). Bytes the change appends
// need no copy, since the files' lengths before the change tell where to
// cut. Taking the change back writes the saved bytes back and cuts the
// files to their former lengths. The journal is kept in memory for every
// table and, for a table on disk in shared use, also in a file
// "<table>.JNL" beside it. Between changes that file stays open and empty
// (a complete change cuts it to nothing), so that a change costs neither
// a creation nor a removal; it goes when the table closes and no other
// program holds it. Its layout, little-endian:
//
//    0 [4]  "QJN2"
//    4 u32  data file length before the change
//    8 u32  index file length before the change
//   12 u32  blob file length before the change (0 without blob file)
//   16 u32  the table's mark: a checksum of its field descriptors
//   20 u32  CRC-32 of bytes 0 to 19
//   24 ...  entries up to the end of the file, each:
//             0 u8   file: 0 data, 1 index, 2 blob
//             1 u32  position
//             5 u32  length n
//             9 u32  CRC-32 of bytes 0 to 8 and the n bytes
//            13 [n]  the bytes as they lay in the file
//
// The journal is played back only when it proves to be this table's own
// and whole: its header and every entry match their checksums, its mark
// is the table's, each file is at least as long as its length before the
// change (a change only appends), every entry lies inside the file's
// former length, and the first entry is the data file's header. A journal
// that fails any of this (damaged, or another table's) is set aside as
// "<table>.JNL.bad" and never applied.
//
// An entry is complete in the journal file before its bytes are
// overwritten, so an entry cut short (the program died while writing it)
// belongs to a write that never happened and is ignored. The entries of
// the writes a flush is about to make may go to the journal file in one
// write, before the first of those writes.
//
// While such a change is under way, byte 114 of the data file header (a
// byte the layout leaves unused and every creator leaves 0) is 1: set
// before the change first writes any of the three files, cleared after its
// last write. Whoever opens or locks the table and finds it set takes the
// change back from the journal file under the write lock.
//
// Taking back may itself be cut short (the recovering program killed), so
// it keeps the mark set until the table is whole again, and a rerun then
// plays the same journal from the start: every other entry first, the cuts,
// all three files synced, then the data file's header image with the mark
// still set, synced again, and only then the single byte that clears the
// mark. The header image is never written first: it carries the mark
// clear, and once the mark is clear nobody plays the rest of the journal.
// A shared table's change never goes without its journal file: where the
// folder takes no new file (while the table's files stay writable), the
// change is refused before it writes anything, since a kill would
// otherwise leave it half-made for good.
//
// A reader that takes no lock looks at the mark and the change counters
// before and after its read, and a change may begin, write and be taken
// back entirely between those two looks. The header image a marked change
// is taken back with therefore carries the data file's change counter
// kTakenBackCount above the saved one: past both header writes the change
// may have made (a statement's run counts once), so the reader's second
// look finds the counter moved and reads again under the lock. A rerun of
// a taking back cut short finds that counter in the header and writes the
// same one again.
#ifndef QN_ENGINE_DATA_FILE_JOURNAL_H
#define QN_ENGINE_DATA_FILE_JOURNAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/files.h"

class TFileHandler;

constexpr int kChangeMarkOffset = 114;  // in the data file header
constexpr int kJournalHeaderSize = 24;
constexpr int kJournalEntryHeaderSize = 13;
// How far taking back a marked change counts the data file's change counter
// on from its value before the change (see above).
constexpr uint32_t kTakenBackCount = 3;

// What recovery found in the journal file.
enum class TJournalFound {
  None,     // no journal file: only the mark was cleared
  Applied,  // the change was taken back
  Invalid,  // not this table's own or not whole: set aside, not applied
};

// The CRC-32 (as zip computes it) of bytes, continuing from crc.
uint32_t JournalCrc32(const uint8_t* bytes, size_t length, uint32_t crc = 0);
// The name a journal that does not validate is set aside under.
std::string SetAsideJournalName(const std::string& journalPath);
// Raises 11013 for the table of the journal file that cannot be made,
// naming the folder and the system's reason: no change goes without it.
[[noreturn]] void RefuseWithoutJournal(const std::string& journalPath, const std::string& reason);

// How the journal reaches one of the table's files: the handle of the open
// file, or (while a table is being opened) a plain operating-system handle.
struct TJournalTarget {
  // Reads up to count bytes at position into the buffer; answers how many
  // it read (fewer at the end of the file).
  std::function<uint32_t(uint32_t position, uint32_t count, uint8_t* into)> Read;
  std::function<void(uint32_t position, const uint8_t* bytes, uint32_t count)> Write;
  std::function<int64_t()> Size;
  std::function<void(int64_t length)> Cut;
  // Puts what was written on the disk.
  std::function<void()> Flush;
  explicit operator bool() const { return static_cast<bool>(Write); }
};

// One write to a table's file that a change or a recovery is about to make.
struct TJournalWrite {
  bool Recovery = false;      // made while taking a change back (else by the change)
  int File = 0;               // 0 data, 1 index, 2 blob
  int64_t Position = 0;       // for a cut: the length the file is cut to
  const uint8_t* Bytes = nullptr;  // taking back only; null for a cut
  uint32_t Count = 0;         // 0 for a cut
  const TJournalTarget* Target = nullptr;  // taking back only
};
// Tests stop a change or its taking back at each of its writes: when set,
// the watch sees every such write before it is made.
void SetJournalWriteWatch(std::function<void(const TJournalWrite&)> watch);

// The target of an open table file, bypassing any journaling of its own
// writes. REQUIRES: file outlives the target.
TJournalTarget JournalTargetOf(TFileHandler& file);

class TTableJournal {
 public:
  // targets: data, index and blob file (the blob target may be empty).
  // journalPath: the journal file, or empty for a table in memory.
  TTableJournal() = default;
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // A change begins: from now on every write is announced with BeforeWrite.
  // tableMark: the checksum of the table's field descriptors. With a
  // journal path the journal file is opened (or made) first; where it
  // cannot be, 11013 is raised naming the folder and the system's reason,
  // and the journal stays inactive: the caller must not write.
  void Start(TJournalTarget data, TJournalTarget index, TJournalTarget blob, std::string journalPath,
             uint32_t tableMark);
  // The same over the targets the last Start was given. REQUIRES: they
  // still stand for the table's open files.
  void Start(std::string journalPath, uint32_t tableMark);
  bool Active() const { return FActive; }
  // Whether every write of the files is the change's own, even of pages,
  // blocks and records that only earlier changes made: set for a run of
  // changes kept in the caches to its end (Start and Finish clear it). A
  // single change skips those, since putting older bytes over them would
  // take back changes that stand; a run is taken back as a whole.
  void SetEveryWrite(bool on) { FEveryWrite = on; }
  bool EveryWrite() const { return FEveryWrite; }
  // Whether the change has written anything (and so set the mark on disk).
  bool Begun() const { return FBegun; }
  bool Marked() const { return FBegun && FMarked; }
  // Saves what a write of count bytes at position into file 0, 1 or 2 will
  // overwrite. The first write of a change records the files' lengths and
  // sets the mark first. With the bytes about to be written (newBytes, count
  // of them), only the span from the first to the last byte that changes is
  // saved: the bytes around it keep their values, and a later write of them
  // in the same change still finds them as they were.
  void BeforeWrite(int file, int64_t position, int32_t count, const uint8_t* newBytes = nullptr);
  // Saves as BeforeWrite does for a write that follows soon, but keeps the
  // journal file record until the next BeforeWrite: the writes a flush is
  // about to make go to the journal file in one write before the first.
  // The BeforeWrite of that very write (same file, position and count, the
  // same bytes) then has nothing left to save.
  void Announce(int file, int64_t position, int32_t count, const uint8_t* newBytes);
  // The change is complete: the mark is cleared and the journal file
  // emptied.
  void Finish();
  // Closes the journal file a complete change kept open, removing it when
  // remove is set and no other handle holds it. REQUIRES: remove only while
  // no change of another program can be under way (the caller holds the
  // data file's header lock).
  void CloseFile(bool remove);
  // Whether a complete change left the journal file open.
  bool HoldsFile() const { return FFile.IsOpen(); }
  // Stops recording; TakeBack then puts the files back.
  void Suspend() { FActive = false; }
  // Writes every saved byte back, cuts the files to their former lengths,
  // clears the mark and removes the journal file.
  void TakeBack();

  // After a program died in a change: plays the journal file at path back
  // onto the targets, clears the mark and removes the journal. Without a
  // journal file only the mark is cleared; a journal that does not validate
  // (see above) is set aside, not applied, and the mark cleared.
  static TJournalFound Recover(const std::string& path, uint32_t tableMark, TJournalTarget data,
                               TJournalTarget index, TJournalTarget blob);
  // Whether the bytes of a journal file would be applied to the table of
  // that mark whose three files have the given sizes.
  static bool Validates(const std::vector<uint8_t>& journal, uint32_t tableMark, const int64_t* sizes);

 private:
  // The bytes of an entry lie in one buffer shared by all entries (at
  // Offset, Length bytes), so that saving one costs no allocation of its own.
  struct TEntry {
    uint8_t File;
    uint32_t Position;
    size_t Offset;
    uint32_t Length;
  };
  void Begin();
  void Reset();
  void Save(int file, uint32_t from, uint32_t to, const uint8_t* newBytes = nullptr);
  void SaveChanged(int file, uint32_t gapStart, const uint8_t* old, const uint8_t* now, size_t from, size_t to);
  void SaveEntry(int file, uint32_t position, const uint8_t* bytes, uint32_t length);
  void Cover(int file, uint32_t from, uint32_t to);
  // Writes the journal file records built since the last call in one write.
  void WritePending();
  // Writes the entries back and cuts the files; the entry holding the mark
  // goes last, with the mark as keepMark says (see above).
  static void PlayBack(const std::vector<TEntry>& entries, const uint8_t* images, const int64_t* lengths,
                       TJournalTarget* targets, bool keepMark);

  TJournalTarget FTargets[3];
  bool FEveryWrite = false;
  std::string FPath;
  OSFile FFile;
  // The Linux path the journal file of FNativeFor had when last opened: the
  // next change opens it there without matching the name to the folder's.
  std::string FNativeFor, FNativePath;
  // Closes the journal file and removes it.
  void RemoveFile();
  // Opens the journal file (keeping the one an earlier change left open);
  // raises 11013 when it cannot be made.
  void OpenJournalFile();
  // Raises the failure FLastError of a write of the journal file: 9218 for
  // the data file, saying which journal and why (the disk full).
  [[noreturn]] void WriteFailed();
  uint32_t FLastError = 0;
  int64_t FJournalSize = 0;  // the journal file's length when opened
  // The change's end, however it ends: the mark cleared; the file cut to
  // nothing and kept open when the change is complete, else removed.
  void End(bool complete);
  bool FActive = false;
  bool FBegun = false;
  bool FShared = false;  // a table on disk in shared use: its changes are marked
  bool FMarked = false;  // the mark is set on disk
  int64_t FLengths[3] = {0, 0, 0};
  uint32_t FTableMark = 0;
  // The saved ranges of each file, [start, end), in order; they neither
  // overlap nor touch. Kept between changes for their capacity.
  using TRange = std::pair<uint32_t, uint32_t>;
  std::vector<TRange> FCovered[3];
  std::vector<TEntry> FEntries;
  std::vector<uint8_t> FImages;  // the bytes of FEntries
  // Kept between calls for their capacity: the journal file records not
  // yet written (each complete before the bytes it saves are overwritten),
  // the unsaved parts of a range, and the bytes read of one.
  std::vector<uint8_t> FPending;
  struct TAnnounced {
    int File;
    int64_t Position;
    int32_t Count;
  };
  std::vector<TAnnounced> FAnnounced;  // saved, their writes not yet made
  std::vector<TRange> FGaps;
  std::vector<uint8_t> FScratch;  // the bytes of a range as they are
};

#endif  // QN_ENGINE_DATA_FILE_JOURNAL_H
