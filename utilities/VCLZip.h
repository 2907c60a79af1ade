// The zip component of the zip tool: settings, the archive's directory in
// a chosen order, and the operations (unzip, zip, delete, comments) with
// the events the window answers. Texts are Windows-1252; the file system
// sees UTF-8. Unpacking keeps every file beneath DestDir (no "..", no
// absolute names, no links followed below it) and keeps a file only when
// its length and checksum match the directory's: a new file is removed
// again, and over an existing file the bytes go to a temporary name that
// takes the file's name only then, so a damaged entry never replaces a
// good file.
// No Qt.
#ifndef QN_UTILITIES_VCLZIP_H
#define QN_UTILITIES_VCLZIP_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"

class TZipStore;
class TZipItemReader;
class TBeneathFile;
class TBeneathFolders;
struct TZipItem;

enum TZipSortMode { ByName, ByFileName, ByDirectoryName, ByDate, ByCompressedSize, ByUnCompressedSize, ByRate, ByNone };
enum TUZOverwriteMode { Prompt, Always, Never };
enum TZipAction { zaUpdate, zaReplace, zaFreshen };
enum TMultiMode { mmNone, mmSpan };
enum TIncompleteZipMode { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
// Why a file was skipped.
enum TSkipReason {
  srBadPassword, srNoOverwrite, srFileOpenError, srCreateError, srUnsafePath,
  srNameTooLong,  // a part of the name is longer than the file system takes
  srOverlap       // the entry's data lies over another entry's (a zip bomb)
};

// The user stopped the operation (Cancel in the overwrite prompt, or
// CancelTheOperation).
class EUserCanceled : public Exception {
 public:
  using Exception::Exception;
};

struct TMultiZipInfo {
  TMultiMode MultiMode = mmNone;
  bool WriteDiskLabels = false;
};

class TVCLZip {
 public:
  TVCLZip();
  ~TVCLZip();
  TVCLZip(const TVCLZip&) = delete;
  TVCLZip& operator=(const TVCLZip&) = delete;

  // Settings.
  std::string ZipName;
  std::string DestDir;
  std::string RootDir;
  std::vector<std::string> FilesList;  // names or wildcards
  bool DoAll = false;
  TUZOverwriteMode OverwriteMode = Prompt;
  bool RecreateDirs = false;
  bool RetainAttributes = true;
  bool Recurse = false;
  bool StorePaths = false;
  bool RelativePaths = false;
  TZipAction ZipAction = zaUpdate;
  bool Store83Names = false;
  TMultiZipInfo MultiZipInfo;
  TZipSortMode SortMode = ByName;
  bool KeepZipOpen = true;
  int PackLevel = 9;
  std::string Password;

  // The directory. ReadZip raises for an archive that cannot be read; an
  // incomplete one asks OnInCompleteZip first.
  void ReadZip();
  void FillList(std::vector<std::string>& list) const;  // full names in the shown order
  int Count() const { return static_cast<int>(entries_.size()); }
  int64_t ZipSize() const;
  std::string Filename(int i) const;
  std::string Pathname(int i) const;
  std::string FullName(int i) const;
  TDateTime DateTime(int i) const;
  int64_t CompressedSize(int i) const;
  int64_t UnCompressedSize(int i) const;
  bool IsEncrypted(int i) const;
  bool HasComment(int i) const;
  std::string FileComment(int i) const;
  void SetFileComment(int i, const std::string& comment);
  int DiskNo(int i) const { (void)i; return 0; }
  std::string CompressMethodName(int i) const;
  std::string ZipComment() const { return comment_; }
  void SetZipComment(const std::string& comment);
  // Entries picked in the list (by their shown index).
  void SetSelected(int i, bool on);
  void ClearSelected();
  void Sort(TZipSortMode mode);

  // Extracts every entry (DoAll), or those whose name matches a mask in
  // FilesList, and the selected ones; answers the number written, once
  // every file written has reached the disk.
  // EUserCanceled carries on; FilesDone() tells how many were written.
  int UnZip();
  // Adds the files of FilesList (names, or wildcards searched in RootDir
  // and, with Recurse, below); answers the number added.
  int Zip();
  // The next Zip makes the archive afresh, replacing a file of that name
  // only once the new archive is written.
  void StartNewArchive() { fresh_ = true; }
  // Deletes the selected entries and saves the archive; answers how many.
  int DeleteEntries();
  // Writes comment changes.
  void SaveModifiedZipFile();
  void CancelTheOperation() { cancel_ = true; }
  int FilesDone() const { return done_; }

  // Events.
  std::function<void(int count, int64_t bytes)> OnStartUnZipInfo;
  std::function<void(int count, int64_t bytes)> OnStartZipInfo;
  std::function<void(const std::string& name, int percent)> OnFilePercentDone;
  std::function<void(int percent)> OnTotalPercentDone;
  // name may be changed (the file is then written there); skip = true leaves it.
  std::function<void(int index, std::string& name, bool& skip)> OnStartUnZip;
  // name may be changed to write the file elsewhere.
  std::function<void(std::string& name, bool& overwrite)> OnPromptForOverwrite;
  std::function<void(const std::string& name, TSkipReason reason)> OnSkippingFile;
  // Answers true with a new password to try again.
  std::function<bool(const std::string& name, std::string& password)> OnBadPassword;
  // encrypted: the entry is encrypted, so the password it was read with may
  // be wrong although it passed the check (a damaged entry reads so too).
  std::function<void(const std::string& name, uint32_t stored, uint32_t computed, bool encrypted)> OnBadCRC;
  // The entry's data could not be read whole: it does not inflate, or the
  // archive failed under it (reason says which). Nothing of the entry is
  // left in the folder by then. encrypted as for OnBadCRC, and false where
  // the archive is known to be why (cut short while open, or its directory
  // pointing to the wrong place).
  std::function<void(const std::string& name, const std::string& reason, bool encrypted)> OnDamagedData;
  // An encrypted entry's bytes failed their CRC (or did not inflate) with a
  // password that passed the encryption header's one-byte check: the
  // password is taken as wrong and OnBadPassword asked next. Given again a
  // password that failed so, the entry is damaged (OnBadCRC, or
  // OnDamagedData), as it is without OnBadPassword.
  std::function<void(const std::string& name)> OnBadCRCPassword;
  std::function<TIncompleteZipMode()> OnInCompleteZip;
  // After izAssumeBad: the reading stopped short of the file's end, so the
  // list lacks what the rest of the file holds. header tells whether an
  // entry starts there, name its name (Windows-1252): the one the archive's
  // directory gave when this object read it last, else the one in the
  // header, empty when the file ends inside it; bytes is the length of the
  // part not read.
  std::function<void(const std::string& name, bool header, int64_t bytes)> OnPartNotRead;
  std::function<void(int disk, std::string& name)> OnGetNextDisk;
  std::function<void(const std::string& name, bool& skip)> OnStartZip;
  std::function<void(const std::string& name, int64_t size, int64_t compressed, int rate)> OnEndZip;
  std::function<void(const std::string& name)> OnDisposeFile;
  // A link entry was written as a regular file holding the link's target
  // (mode 0644): no link is made, so nothing extracted later can be written
  // through it.
  std::function<void(const std::string& name)> OnLinkAsFile;

 private:
  struct TEntry {
    size_t Index;  // in the store
    bool Selected = false;
  };
  // Shows store's archive (REQUIRES: store is open).
  void Adopt(std::unique_ptr<TZipStore> store);
  void CheckCancel();
  bool WantedForUnzip(int i) const;
  bool ExtractOne(int i, int64_t& processed, int64_t total, TBeneathFolders& folders);
  // Writes the entry's bytes from reader into file (begun here); answers
  // whether they are whole: as long as the directory says, no more, and of
  // its CRC, which crc gets. Bytes the reader could not give leave why in
  // damage (else it is emptied); archiveAtFault then tells whether the
  // archive itself is why (cut short, or its directory pointing to the
  // wrong place), which no password explains.
  bool ReadEntry(const TZipItem& item, TZipItemReader& reader, TBeneathFile& file, const std::string& shown,
                 uint32_t& crc, std::string& damage, bool& archiveAtFault, int64_t& processed, int64_t total);
  std::unique_ptr<TZipStore> store_;
  std::vector<TEntry> entries_;  // in the shown order
  std::string comment_;
  bool cancel_ = false;
  bool fresh_ = false;
  int done_ = 0;
  std::string unzipRoot_;               // the destination, resolved, while unzipping
  std::vector<unsigned char> buffer_;  // an entry's bytes on their way to the file
};

// Whether name matches a DOS wildcard mask ('*' any run, '?' one
// character), without regard to case.
bool MatchesMask(const std::string& name, const std::string& mask);

// n with its thousands grouped by commas, as sizes are told ("20,000").
std::string Grouped(uint64_t n);

#endif  // QN_UTILITIES_VCLZIP_H
