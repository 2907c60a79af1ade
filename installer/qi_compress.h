// The install archive and the component that writes, lists, extracts and
// splits it.
//
// Archive (integers little-endian, positions relative to the archive start,
// which is `Offset` inside the file):
//
//   0  4  member count (signed)
//   4  1  flag: 0 = each header stands before its member's data;
//               1 = all headers follow here, then all data (split archives)
//   5  ... headers and data
//
// Member header, 172 bytes:
//
//   0   4  ordinal (1-based)           4   8  file date (IEEE double day count)
//   12  1  end volume (0 unsplit)      13  3  zero
//   16  4  last data byte (inclusive, within the end volume)
//   20  101 source path: length byte (<= 100) and characters
//   121 3  zero                        124 4  next header position
//   128 4  uncompressed size           132 4  first data byte (start volume)
//   136 4  compressed size             140 1  start volume (0 = 1)
//   141 3  zero                        144 4  id (0..1999 indexed)
//   148 21 file version: length byte (<= 20) and characters
//   169 3  zero
//
// Member data: one zlib stream (RFC 1950) of the whole file. A split
// archive lives in name.1, name.2, ...; volume 1 holds the count, flag 1 and
// every header, and a member's data continues at position 0 of the next
// volume.
//
// Every count, length and position read from a file is checked before use:
// a table that does not fit its file is reported as corrupt before anything
// is allocated for it. All positions and sizes stay below 2^31 (the fields
// are 32 bits wide); larger files are refused before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "installer/qi_routines.h"
#include "installer/version.h"
#include "platform/core/classes.h"
#include "platform/core/files.h"

QN_DECLARE_EXCEPTION(EQiCompress, EPellamoreAbnormal);
QN_DECLARE_EXCEPTION(EpcDiskFull, EQiCompress);
QN_DECLARE_EXCEPTION(EpcAborted, EQiCompress);
// The archive's own checks fail: a header table that does not fit its file,
// a member whose data does not inflate to its stored size. Only this says
// an archive is damaged: a file that cannot be read or written (a read
// error, a full disk, a failed flush) raises another error that says why,
// and a new copy of the archive would not mend it.
QN_DECLARE_EXCEPTION(EQiDamaged, EQiCompress);
// A file could not be made for a cause of its folder's own (the folder
// cannot be made, is read-only, may not be written in): every member bound
// for that folder shares it, so an extraction says it once, as FolderLine.
class EQiFolder : public EQiCompress {
 public:
  EQiFolder(const std::string& message, const std::string& folderLine)
      : EQiCompress(message), FolderLine(folderLine) {}
  std::string FolderLine;
};

enum TCompressionLevel { colNone, colFastest, colDefault, colMax };
enum TlzhCommand { lzcOverwrite, lzcOnlyAdd };

constexpr int kFileHeaderSize = 172;
constexpr int kIdTableSize = 2000;

struct TFileHeaderData {
  int32_t Ordinal = 0;
  double FileDate = 0;
  uint8_t EndVolume = 0;
  uint32_t LastDataByte = 0;
  std::string Path;
  uint32_t NextHeader = 0;
  uint32_t Size = 0;
  uint32_t DataStart = 0;
  uint32_t CompressedSize = 0;
  uint8_t StartVolume = 0;
  int32_t Id = 0;
  std::string Version;

  std::array<char, kFileHeaderSize> Encode() const;
  // False when a length byte is over its field.
  static bool Decode(const char* bytes, TFileHeaderData& out);
};

struct TFileHeader {
  bool FromArchive = false;
  TFileHeaderData Data;
};

class TFileHeaders {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EQiCompress "%d is an invalid TFileHeader index in
  // TFileHeaders.GetFileHeaders".
  TFileHeader& Items(int index);
  const TFileHeader& Items(int index) const;
  // Raises "Tried to add an invalid file header" for a blank name.
  void Add(const TFileHeader& header);
  void Clear() {
    items_.clear();
    Changed();
  }
  // The last member whose path is the same bytes as path (an appended copy
  // of a member is its update); without one,
  // the member whose path is the same bytes ignoring case (code page 1252
  // case mapping) when exactly one path is, else -1. Names that differ only
  // in case are different members: a guess between them would extract one
  // in the other's place. caseBlind, when given, gets how many different
  // paths match ignoring case. No byte is ignored: a word-sort comparison
  // would take "a" for "a<NUL>" or "a-b" for "ab".
  int IndexByName(const std::string& path, int* caseBlind = nullptr) const;
  int64_t TotalSize() const;
  int64_t TotalCompressed() const;
  // An item changed through a reference kept from Items: the lookup map
  // and the totals are made anew (Items itself says so when called).
  void Changed() const {
    byNameMade_ = false;
    totalsKnown_ = false;
  }

 private:
  std::vector<TFileHeader> items_;
  mutable bool totalsKnown_ = false;
  mutable int64_t totalSize_ = 0, totalCompressed_ = 0;
  // The first index of each path, and of each path in lower case with the
  // number of different paths that share it; made on the first lookup and
  // dropped whenever an item may change.
  struct TCaseBlind {
    int First = -1;
    int Paths = 0;
  };
  mutable bool byNameMade_ = false;
  mutable std::unordered_map<std::string, int> byName_;
  mutable std::unordered_map<std::string, TCaseBlind> byLowerName_;
};

struct TlzhFileStats {
  uint8_t FilePercent = 0;
  uint32_t FileBytesDone = 0;
  std::string FileName;
  uint32_t FileCompressedSize = 0;
  uint8_t FileRatio = 0;
  uint32_t FileSize = 0;
  TFileHeaderData Header;
  uint8_t FileDone = 0;
  uint8_t TotalPercent = 0;
  uint32_t TotalBytesDone = 0;
  uint32_t TotalCompressedSize = 0;
  uint8_t TotalRatio = 0;
  uint32_t TotalSize = 0;
};

class TQiCompress;
using TlzhFileStatsEvent = std::function<void(TQiCompress*, const TlzhFileStats&)>;
using TlzhNewDiskEvent = std::function<void(TQiCompress*, int DiskNumber, std::string& Path)>;
using TQiNotifyEvent = std::function<void(TQiCompress*)>;

class TQiCompress : public TComponent {
 public:
  explicit TQiCompress(TComponent* owner);
  ~TQiCompress() override;
  std::string ClassName() const override { return "TQiCompress"; }

  const std::string& CompressedFile() const { return compressedFile_; }
  void SetCompressedFile(const std::string& path);
  TCompressionLevel CompressionLevel = colMax;
  std::string ExtractDirectory;
  TStringList& FilesToProcess() { return files_; }
  void SetFilesToProcess(const TStrings& list);  // blank lines dropped
  int64_t Offset = 0;
  TOverwriteType Overwrite = owAlways;
  bool Abort = false;
  // The name the member being extracted gets (set from OnBeforeExtracting
  // or OnReplace); defaults to the stored name without its directory.
  std::string DestName;

  TQiNotifyEvent OnAborted;
  TlzhFileStatsEvent OnAfterAdding, OnBeforeAdding, OnAfterExtracting, OnBeforeExtracting, OnListing,
      OnReplace, OnStatus;
  TQiNotifyEvent OnFullDisk;
  TlzhNewDiskEvent OnNewDisk;
  // A member fully extracted and checked, just before it takes its target's
  // place: partPath holds its bytes now. What is noted here is noted before
  // the file can be seen at its target, so a run that stops in between
  // leaves nothing at the target that was not noted.
  std::function<void(TQiCompress*, const std::string& partPath)> OnExtracted;

  int Count();
  void GetFileStats(int index, TlzhFileStats& stats);
  // The member index of an id 0..1999, or -1.
  int IndexById(int id);
  TFileHeaders& Headers() { return headers_; }
  void Add(bool append, int id);
  // Extracts the members FilesToProcess names (each the last of its name).
  // A member whose data fails the archive's checks is passed over like any
  // other that cannot be written; the error that names those not written
  // is then EQiDamaged.
  void Extract();
  // Extracts every member by its place in the archive, in the archive's
  // order; of two with the same stored name only the later. Members of
  // different stored names that land on one target: the later is refused
  // by name, as with Extract.
  void ExtractAll();
  // Writes the archive as volumes fileName, .2, .3 ... in targetDirectory,
  // asking OnNewDisk for each disk after the first on drive a:; elsewhere
  // fileName holds it all, and a full disk raises EpcDiskFull saying that
  // the file there stays as it was.
  void Split(const std::string& targetDirectory, const std::string& fileName);
  void CopyFile(const std::string& source, const std::string& destination);
  // Reads the header table now (normally done on demand).
  void LoadHeaders();

 private:
  enum class TMode { Idle, Adding, Extracting };
  struct TTarget;
  void FillStats(int index, TlzhFileStats& stats, uint64_t fileDone, uint64_t totalDone);
  void Status(const TlzhFileStats& stats);
  void Pump();
  // Raises EpcDiskFull naming file (the target being written), unless
  // OnFullDisk takes the full disk.
  [[noreturn]] void DiskFull(const std::string& file);
  // A write or flush of file that fails: a full disk as DiskFull, any other
  // failure as EQiCompress with the system's reason.
  void WriteAll(OSFile& f, const void* data, size_t count, const std::string& file);
  void FlushAll(OSFile& f, const std::string& file);
  // Whether written, end bytes long, reads as an unsplit archive holding
  // exactly the headers in the list, its chain ending at its end.
  bool ReadsBack(OSFile& written, int64_t end);
  // Split, less what its full disk message says of the files it leaves.
  void SplitVolumes(const std::string& targetDirectory, const std::string& fileName);
  std::string VolumePath(int volume) const;
  void OpenVolume(int volume, OSFile& f, std::string& path);
  class TExtraction;
  // x: what the members of one extraction share (open volume, stream,
  // buffers, the file systems written on). alone: the only member asked
  // for, flushed before it takes its name; otherwise it takes its name at
  // once and reaches the disk with the others when x is flushed.
  void ExtractMember(TExtraction& x, int index, const std::string& target, uint64_t& totalDone, bool alone);
  // Whether a file stands at target before the member about to be decided
  // on is written; a name the file system takes for a member written
  // before is refused.
  bool FileBefore(TExtraction& x, const std::string& target);
  // Acts on the decision taken against a file standing at target: false
  // when the file stays (the member or copy counts as done); true once
  // OnReplace has been told, target taken anew from DestName, which it may
  // have changed.
  bool Replaces(uint8_t decision, TlzhFileStats& stats, std::string& target);
  // The member an entry of FilesToProcess names (entry becomes the name
  // looked up); raises EQiCompress when there is none, or when only
  // members whose names differ from it in letter case alone are.
  int FindMember(std::string& entry);
  template <typename F>
  void Guarded(F body);

  std::string compressedFile_;
  TStringList files_;
  TMode mode_ = TMode::Idle;
  bool loaded_ = false;
  uint8_t flag_ = 0;
  TFileHeaders headers_;
  std::array<int, kIdTableSize> ids_;
  // The members ExtractAll asks for by place, one per FilesToProcess entry.
  std::vector<int> places_;
};

// The name an archived path extracts to: the text after its last "\", "/"
// or ":"; raises "Cannot create the file %s" when that is empty, "." or "..",
// or when the path holds a zero byte.
std::string SafeMemberName(const std::string& name);
// Why the file path could not be opened (code the failure): "it is a
// folder" for a folder, which the system refuses as access denied, else
// the system's reason.
std::string ReasonNotOpened(const std::string& path, uint32_t code);
// A stored name for a message or a listing: control characters (a zero byte
// among them) written as \xNN.
std::string PrintableMemberName(const std::string& name);
