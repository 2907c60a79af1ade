#include "engine/data_file_journal.h"

#include "engine/data_file_format.h"
#include "engine/engine_error.h"
#include "engine/file_handler.h"
#include "platform/core/paths.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'J', 'N', '2'};
// A changed span is journaled as two entries where two or more blocks of
// this many bytes between them keep their values (an entry's header is 13
// bytes); the comparison goes a block at a time.
constexpr size_t kSplitBlock = 32;
// Reads that end within the first page of a file (where the three files
// keep their headers) go through its mapped head.
constexpr size_t kMappedHead = 4096;

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { le::Put32(&bytes[at], value); }

// The parsed entries of a journal that validated.
struct TParsed {
  int64_t Lengths[3] = {0, 0, 0};
  std::vector<std::pair<size_t, uint32_t>> Entries;  // offset of the bytes, length
};

// Parses a journal file's bytes; false when it does not validate. An entry
// cut short at the end belongs to a write that never happened.
bool Parse(const std::vector<uint8_t>& bytes, uint32_t tableMark, const int64_t* sizes, int64_t counter,
           TParsed& out) {
  if (bytes.size() < static_cast<size_t>(kJournalHeaderSize) || std::memcmp(bytes.data(), kMagic, 4) != 0) return false;
  if (JournalCrc32(bytes.data(), 20) != le::Get32(&bytes[20]) || le::Get32(&bytes[16]) != tableMark) return false;
  for (int i = 0; i < 3; ++i) {
    out.Lengths[i] = le::Get32(&bytes[4 + 4 * i]);
    if (sizes[i] < out.Lengths[i]) return false;
  }
  size_t at = kJournalHeaderSize;
  while (at + kJournalEntryHeaderSize <= bytes.size()) {
    const uint8_t which = bytes[at];
    const uint32_t position = le::Get32(&bytes[at + 1]);
    const uint32_t length = le::Get32(&bytes[at + 5]);
    if (length > bytes.size() - at - kJournalEntryHeaderSize) break;  // cut short
    uint32_t crc = JournalCrc32(&bytes[at], 9);
    crc = JournalCrc32(&bytes[at + kJournalEntryHeaderSize], length, crc);
    if (crc != le::Get32(&bytes[at + 9]) || which > 2 || length == 0 ||
        static_cast<int64_t>(position) + length > out.Lengths[which]) {
      return false;
    }
    // The first entry is always the data file's header as it was; the
    // change has written the header at most twice since, and a taking back
    // cut short has left it counted kTakenBackCount on (a journal of an
    // older state of the table holds an older counter).
    if (out.Entries.empty()) {
      if (which != 0 || position != 0 || length != kDataHeaderSize) return false;
      const int64_t before = le::Get32(&bytes[at + kJournalEntryHeaderSize]);
      if (counter >= 0 && (counter < before || counter > before + kTakenBackCount)) return false;
    }
    out.Entries.emplace_back(at, length);
    at += kJournalEntryHeaderSize + length;
  }
  return true;
}

// How many leading (trailing) bytes two runs of count bytes have in
// common; compared a word at a time, since an index page's runs are long.
size_t SameLeading(const uint8_t* a, const uint8_t* b, size_t count) {
  size_t at = 0;
  for (; at + 8 <= count; at += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) break;
  }
  while (at < count && a[at] == b[at]) ++at;
  return at;
}

// Whether two runs of kSplitBlock bytes are equal.
bool SameBlock(const uint8_t* a, const uint8_t* b) {
  uint64_t differ = 0;
  for (size_t at = 0; at < kSplitBlock; at += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

size_t SameTrailing(const uint8_t* a, const uint8_t* b, size_t count) {
  size_t left = count;
  for (; left >= 8; left -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a + left - 8, 8);
    std::memcpy(&y, b + left - 8, 8);
    if (x != y) break;
  }
  while (left > 0 && a[left - 1] == b[left - 1]) --left;
  return count - left;
}

std::function<void(const TJournalWrite&)>& Watch() {
  static std::function<void(const TJournalWrite&)> watch;
  return watch;
}

// A write of recovery (or of a change's end), shown to the watch first.
void Put(TJournalTarget& target, bool recovery, int file, uint32_t position, const uint8_t* bytes, uint32_t count) {
  if (const auto& watch = Watch()) watch({recovery, file, position, bytes, count, &target});
  target.Write(position, bytes, count);
}

void CutTo(TJournalTarget& target, int file, int64_t length) {
  if (const auto& watch = Watch()) watch({true, file, length, nullptr, 0, &target});
  target.Cut(length);
}

void FlushAll(TJournalTarget* targets) {
  for (int i = 0; i < 3; ++i) {
    if (targets[i] && targets[i].Flush) targets[i].Flush();
  }
}

}  // namespace

void SetJournalWriteWatch(std::function<void(const TJournalWrite&)> watch) { Watch() = std::move(watch); }

uint32_t JournalCrc32(const uint8_t* bytes, size_t length, uint32_t crc) {
  return libdeflate_crc32(crc, bytes, length);
}

std::string SetAsideJournalName(const std::string& journalPath) { return journalPath + ".bad"; }

void RefuseWithoutJournal(const std::string& journalPath, const std::string& reason) {
  std::string folder = ExtractFileDir(journalPath);
  if (folder.empty()) folder = ".";
  EngineErrorBecause(qeAccessDenied, ChangeFileExt(journalPath, ".DAT"),
                     "its journal " + journalPath + " cannot be made in the folder " + folder +
                         (reason.empty() ? "" : " (" + reason + ")") +
                         ", and no change is made without it; nothing was changed",
                     journalPath);
}

bool TTableJournal::Validates(const std::vector<uint8_t>& journal, uint32_t tableMark, const int64_t* sizes) {
  TParsed parsed;
  return Parse(journal, tableMark, sizes, -1, parsed);
}

TJournalTarget JournalTargetOf(TFileHandler& file) {
  TJournalTarget target;
  target.Read = [&file](uint32_t position, uint32_t count, uint8_t* into) {
    // A header is read through the file's mapped head: the bytes the system
    // holds, without a call into it. The change holds the write lock, so
    // nobody else writes them meanwhile and a plain copy sees them whole.
    // The first page is mapped whole (once), never a part that grows.
    if (uint64_t{position} + count <= kMappedHead && file.FileSize() >= static_cast<int64_t>(kMappedHead)) {
      if (const volatile uint8_t* head = file.MapHead(kMappedHead)) {
        std::memcpy(into, const_cast<const uint8_t*>(head) + position, count);
        return count;
      }
    }
    file.Seek(position, 0);
    int32_t got = file.ReadData(into, static_cast<int32_t>(count), true);
    return static_cast<uint32_t>(std::clamp<int32_t>(got, 0, static_cast<int32_t>(count)));
  };
  // The base class's write: the file's own journaling must not see it.
  target.Write = [&file](uint32_t position, const uint8_t* bytes, uint32_t count) {
    file.Seek(position, 0);
    file.TFileHandler::WriteData(bytes, static_cast<int32_t>(count));
  };
  target.Size = [&file] { return file.FileSize(); };
  target.Cut = [&file](int64_t length) {
    file.Seek(length, 0);
    file.TFileHandler::WriteData(nullptr, 0);
  };
  target.Flush = [&file] { file.FlushData(); };
  return target;
}

void TTableJournal::Start(TJournalTarget data, TJournalTarget index, TJournalTarget blob, std::string journalPath,
                          uint32_t tableMark) {
  Reset();
  FTableMark = tableMark;
  FTargets[0] = std::move(data);
  FTargets[1] = std::move(index);
  FTargets[2] = std::move(blob);
  FPath = std::move(journalPath);
  FShared = !FPath.empty();
  if (FShared) OpenJournalFile();
  FActive = true;
}

void TTableJournal::Start(std::string journalPath, uint32_t tableMark) {
  Reset();
  FTableMark = tableMark;
  FPath = std::move(journalPath);
  FShared = !FPath.empty();
  if (FShared) OpenJournalFile();
  FActive = true;
}

void TTableJournal::Reset() {
  FActive = false;
  FEveryWrite = false;
  FBegun = false;
  FMarked = false;
  for (auto& covered : FCovered) covered.clear();
  FEntries.clear();
  FImages.clear();
  FPending.clear();
  FAnnounced.clear();
}

void TTableJournal::OpenJournalFile() {
  int64_t size = 0;
  // The file an earlier change of this table kept serves again while it
  // still lies under the journal's name: a recovery removes the journal it
  // played back (or sets it aside), and what this change writes must reach
  // the file a recovery would read.
  if (FFile.IsOpen() && (FNativeFor != FPath || !FFile.StillNamed(&size))) FFile.Close();
  if (FFile.IsOpen()) {
    FJournalSize = size;
    return;
  }
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  // Opened without truncating: cutting a file to nothing makes some file
  // systems write it out at close. A journal left from an earlier change
  // (its program died after the change was complete) is emptied first.
  options.create = FileCreate::OpenAlways;
  uint32_t error = ERROR_FILE_NOT_FOUND;
  if (!FNativePath.empty() && FNativeFor == FPath) {
    options.nativeName = true;
    error = FFile.Open(FNativePath, options);
    options.nativeName = false;
  }
  if (error != 0) error = FFile.Open(FPath, options);
  if (error != 0) {
    // A folder that takes no new file while the table's files stay
    // writable: a change made without its journal could not be taken back
    // after a kill, and would leave the table half-changed for good. No
    // change starts.
    RefuseWithoutJournal(FPath, LastFileErrorReason());
  }
  FNativeFor = FPath;
  FNativePath = FFile.NativeName();
  FLastError = FFile.Size(&size);
  if (FLastError != 0) WriteFailed();
  FJournalSize = size;
}

void TTableJournal::WriteFailed() {
  bool diskFull = false;
  const std::string reason = WriteFailureReason(FLastError, diskFull);
  EngineErrorBecause(qeWriteError, ChangeFileExt(FPath, ".DAT"),
                     (diskFull ? reason + ", and its journal " + FPath + " could not be written"
                               : "its journal " + FPath + " could not be written" +
                                     (reason.empty() ? "" : " (" + reason + ")")),
                     FPath, diskFull);
}

void TTableJournal::Begin() {
  for (int i = 0; i < 3; ++i) FLengths[i] = FTargets[i] ? FTargets[i].Size() : 0;
  if (!FPath.empty()) {
    int64_t at = 0;
    if (FJournalSize > 0) {
      FLastError = FFile.Seek(0, 0, &at);
      if (FLastError == 0) FLastError = FFile.SetEndOfFile();
      if (FLastError != 0) WriteFailed();
      FJournalSize = 0;
    }
    // The journal's header goes out with the first entry, in one write.
    std::vector<uint8_t>& header = FPending;
    header.assign(kJournalHeaderSize, 0);
    std::memcpy(header.data(), kMagic, 4);
    for (int i = 0; i < 3; ++i) Put32(header, 4 + 4 * i, static_cast<uint32_t>(FLengths[i]));
    Put32(header, 16, FTableMark);
    Put32(header, 20, JournalCrc32(header.data(), 20));
  }
  FBegun = true;
  if (FShared) {
    // The data file's header as it was (mark clear) goes first; then the mark.
    Save(0, 0, kDataHeaderSize);
    WritePending();
    const uint8_t mark = 1;
    FTargets[0].Write(kChangeMarkOffset, &mark, 1);
    FMarked = true;
  }
}

void TTableJournal::BeforeWrite(int file, int64_t position, int32_t count, const uint8_t* newBytes) {
  if (!FActive || count <= 0 || file < 0 || file > 2 || !FTargets[file]) return;
  if (const auto& watch = Watch()) watch({false, file, position, nullptr, static_cast<uint32_t>(count), nullptr});
  if (!FBegun) Begin();
  for (size_t i = 0; i < FAnnounced.size(); ++i) {
    const TAnnounced& a = FAnnounced[i];
    if (a.File == file && a.Position == position && a.Count == count) {
      FAnnounced.erase(FAnnounced.begin() + static_cast<std::ptrdiff_t>(i));
      WritePending();
      return;
    }
  }
  // Bytes beyond the length before the change are new: cutting removes them.
  const int64_t end = std::min<int64_t>(position + count, FLengths[file]);
  if (position < end) {
    Save(file, static_cast<uint32_t>(position), static_cast<uint32_t>(end),
         newBytes != nullptr ? newBytes - position : nullptr);
  }
  WritePending();
}

void TTableJournal::Announce(int file, int64_t position, int32_t count, const uint8_t* newBytes) {
  if (!FActive || count <= 0 || file < 0 || file > 2 || !FTargets[file]) return;
  if (!FBegun) Begin();
  const int64_t end = std::min<int64_t>(position + count, FLengths[file]);
  if (position < end) {
    Save(file, static_cast<uint32_t>(position), static_cast<uint32_t>(end),
         newBytes != nullptr ? newBytes - position : nullptr);
  }
  FAnnounced.push_back({file, position, count});
}

void TTableJournal::WritePending() {
  if (FPending.empty()) return;
  size_t done = 0;
  FLastError = FFile.Write(FPending.data(), FPending.size(), &done);
  if (FLastError != 0 || done != FPending.size()) {
    FPending.clear();
    WriteFailed();
  }
  FPending.clear();
}

// Saves the bytes of [from, to) not saved before, and marks what it saved
// as saved. newBytes, when given, is indexed by file position: the bytes
// the write puts there. A part whose bytes the write leaves as they are is
// neither saved nor marked, and a changed span is cut where a run of
// equal blocks keeps its values (a page's count at its start and a key
// added at its end need not carry the page between them).
void TTableJournal::Save(int file, uint32_t from, uint32_t to, const uint8_t* newBytes) {
  const std::vector<TRange>& covered = FCovered[file];
  std::vector<TRange>& gaps = FGaps;
  gaps.clear();
  uint32_t at = from;
  auto it = std::upper_bound(covered.begin(), covered.end(), at,
                             [](uint32_t position, const TRange& range) { return position < range.first; });
  if (it != covered.begin() && std::prev(it)->second > at) at = std::prev(it)->second;
  // The saved ranges neither overlap nor touch: from here on each starts
  // beyond the end of the one before, so the walk steps from one to the next.
  while (at < to) {
    const uint32_t gapEnd = it == covered.end() ? to : std::min(to, it->first);
    if (gapEnd > at) gaps.emplace_back(at, gapEnd);
    if (it == covered.end() || it->first >= to) break;
    at = std::max(at, it->second);
    ++it;
  }
  for (const TRange& gap : gaps) {
    const uint32_t gapStart = gap.first, wanted = gap.second - gap.first;
    // The bytes as they are are read into the scratch buffer, and only the
    // parts that the write changes go into the images.
    if (FScratch.size() < wanted) FScratch.resize(wanted);
    uint8_t* old = FScratch.data();
    const uint32_t got = FTargets[file].Read(gapStart, wanted, old);
    if (newBytes == nullptr) {
      if (got > 0) SaveEntry(file, gapStart, old, got);
      continue;
    }
    const uint8_t* now = newBytes + gapStart;
    // One pass, 32 bytes at a time: a piece opens at the first block that
    // changes and ends before a run of two or more equal blocks that
    // another changed block follows (SaveChanged trims each piece to its
    // changed bytes).
    constexpr size_t kNone = SIZE_MAX;
    size_t piece = kNone, equalFrom = 0, block = 0;
    bool inRun = false;
    auto changed = [&](size_t at) {
      if (piece == kNone) {
        piece = at;
      } else if (inRun && at - equalFrom >= 2 * kSplitBlock) {
        SaveChanged(file, gapStart, old, now, piece, equalFrom);
        piece = at;
      }
      inRun = false;
    };
    for (; block + kSplitBlock <= got; block += kSplitBlock) {
      if (!SameBlock(old + block, now + block)) {
        changed(block);
      } else if (!inRun) {
        equalFrom = block;
        inRun = true;
      }
    }
    if (block < got && std::memcmp(old + block, now + block, got - block) != 0) {
      changed(block);
      block = got;
    }
    if (piece != kNone) SaveChanged(file, gapStart, old, now, piece, inRun ? equalFrom : block);
  }
  if (newBytes == nullptr) Cover(file, from, to);
}

// Saves the changed part of [from, to) of a gap read at gapStart: from its
// first to its last changed byte.
void TTableJournal::SaveChanged(int file, uint32_t gapStart, const uint8_t* old, const uint8_t* now, size_t from,
                                size_t to) {
  from += SameLeading(old + from, now + from, to - from);
  to -= SameTrailing(old + from, now + from, to - from);
  if (to == from) return;
  const uint32_t start = gapStart + static_cast<uint32_t>(from);
  SaveEntry(file, start, old + from, static_cast<uint32_t>(to - from));
  Cover(file, start, start + static_cast<uint32_t>(to - from));
}

// Keeps length former bytes at position of file as an entry, and adds its
// journal file record to the records not yet written.
void TTableJournal::SaveEntry(int file, uint32_t position, const uint8_t* bytes, uint32_t length) {
  const size_t offset = FImages.size();
  FImages.insert(FImages.end(), bytes, bytes + length);
  FEntries.push_back({static_cast<uint8_t>(file), position, offset, length});
  if (FPath.empty()) return;
  // The journal file record: entry header, then the bytes.
  uint8_t head[kJournalEntryHeaderSize];
  head[0] = static_cast<uint8_t>(file);
  le::Put32(head + 1, position);
  le::Put32(head + 5, length);
  le::Put32(head + 9, JournalCrc32(bytes, length, JournalCrc32(head, 9)));
  FPending.insert(FPending.end(), head, head + kJournalEntryHeaderSize);
  FPending.insert(FPending.end(), bytes, bytes + length);
}

// Merges [from, to) into the saved ranges of file.
void TTableJournal::Cover(int file, uint32_t from, uint32_t to) {
  std::vector<TRange>& covered = FCovered[file];
  // The first range that ends at or beyond from, and the first that starts
  // beyond to: those between merge with [from, to).
  auto first = std::lower_bound(covered.begin(), covered.end(), from,
                                [](const TRange& range, uint32_t position) { return range.second < position; });
  auto last = first;
  uint32_t start = from, stop = to;
  for (; last != covered.end() && last->first <= to; ++last) {
    start = std::min(start, last->first);
    stop = std::max(stop, last->second);
  }
  if (first == last) {
    covered.insert(first, {start, stop});
  } else {
    *first = {start, stop};
    covered.erase(first + 1, last);
  }
}

void TTableJournal::Finish() {
  if (FBegun) End(true);
  Reset();
}

void TTableJournal::End(bool complete) {
  if (FMarked) {
    const uint8_t clear = 0;
    Put(FTargets[0], !FActive, 0, kChangeMarkOffset, &clear, 1);
  }
  if (FPath.empty()) return;
  // A complete change leaves the file open and empty for the next one;
  // a change taken back removes it, as does a file that would not be cut.
  int64_t at = 0;
  if (!complete || FFile.Seek(0, 0, &at) != 0 || FFile.SetEndOfFile() != 0) RemoveFile();
}

void TTableJournal::RemoveFile() {
  if (FFile.CloseAndDelete() != 0) {
    FFile.Close();
    DeleteFileAt(FPath);
  }
}

void TTableJournal::CloseFile(bool remove) {
  if (!FFile.IsOpen()) return;
  if (!remove || FFile.CloseAndDelete() != 0) FFile.Close();
}

void TTableJournal::PlayBack(const std::vector<TEntry>& entries, const uint8_t* images, const int64_t* lengths,
                             TJournalTarget* targets, bool keepMark) {
  const TEntry* header = nullptr;
  for (const TEntry& entry : entries) {
    if (entry.File > 2 || !targets[entry.File] || entry.Length == 0) continue;
    if (entry.File == 0 && entry.Position <= kChangeMarkOffset && entry.Position + entry.Length > kChangeMarkOffset) {
      header = &entry;
      continue;
    }
    Put(targets[entry.File], true, entry.File, entry.Position, images + entry.Offset, entry.Length);
  }
  for (int i = 0; i < 3; ++i) {
    if (targets[i] && targets[i].Size() > lengths[i]) CutTo(targets[i], i, lengths[i]);
  }
  if (keepMark) FlushAll(targets);
  if (header != nullptr) {
    std::vector<uint8_t> image(images + header->Offset, images + header->Offset + header->Length);
    image[kChangeMarkOffset - header->Position] = keepMark ? 1 : 0;
    // A marked change is seen by whoever read without a lock across it:
    // the counter goes on past every value the change could have shown.
    if (keepMark && header->Position == 0 && header->Length >= 4) {
      le::Put32(image.data(), le::Get32(image.data()) + kTakenBackCount);
    }
    Put(targets[0], true, 0, header->Position, image.data(), header->Length);
    if (keepMark && targets[0].Flush) targets[0].Flush();
  }
}

void TTableJournal::TakeBack() {
  FActive = false;
  if (FBegun) {
    PlayBack(FEntries, FImages.data(), FLengths, FTargets, FMarked);
    End(false);
  } else if (FFile.IsOpen() && !FPath.empty()) {
    // A change taken back leaves no journal file, even one that had not
    // begun to write into the file an earlier change kept.
    RemoveFile();
  }
  Reset();
}

TJournalFound TTableJournal::Recover(const std::string& path, uint32_t tableMark, TJournalTarget data,
                                    TJournalTarget index, TJournalTarget blob) {
  TJournalTarget targets[3] = {std::move(data), std::move(index), std::move(blob)};
  std::vector<uint8_t> bytes;
  OSFile file;
  FileOpenOptions options;
  const bool exists = file.Open(path, options) == 0;
  if (exists) {
    int64_t size = 0;
    if (file.Size(&size) == 0 && size > 0 && size < int64_t{1} << 31) {
      bytes.resize(static_cast<size_t>(size));
      size_t done = 0;
      if (file.Read(bytes.data(), bytes.size(), &done) != 0) done = 0;
      bytes.resize(done);
    }
    file.Close();
  }
  TJournalFound found = TJournalFound::None;
  if (exists) {
    int64_t sizes[3];
    for (int i = 0; i < 3; ++i) sizes[i] = targets[i] ? targets[i].Size() : 0;
    uint8_t head[4] = {};
    const int64_t counter = targets[0].Read && targets[0].Read(0, 4, head) == 4 ? int64_t{le::Get32(head)} : -1;
    TParsed parsed;
    if (Parse(bytes, tableMark, sizes, counter, parsed)) {
      std::vector<TEntry> entries;
      for (const auto& [offset, length] : parsed.Entries) {
        const size_t head = offset;
        entries.push_back({bytes[head], le::Get32(&bytes[head + 1]), head + kJournalEntryHeaderSize, length});
      }
      PlayBack(entries, bytes.data(), parsed.Lengths, targets, true);
      found = TJournalFound::Applied;
    } else {
      found = TJournalFound::Invalid;
    }
  }
  // Every byte of the journal is on the disk now: the mark may go.
  const uint8_t clear = 0;
  Put(targets[0], true, 0, kChangeMarkOffset, &clear, 1);
  if (found == TJournalFound::Invalid) {
    // Kept for whoever looks into it; where the folder refuses the new
    // name the journal stays, but with the mark clear nobody reads it.
    const std::string aside = SetAsideJournalName(path);
    DeleteFileAt(aside);
    if (MoveFileTo(path, aside) != 0) DeleteFileAt(path);
  } else if (exists) {
    DeleteFileAt(path);
  }
  return found;
}
