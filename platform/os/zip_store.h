// Zip archives opened to be read, changed or made: the directory of entries
// with their comments, an entry's bytes as they inflate (the caller checks
// them), and changes kept until Save writes the whole archive beside the old
// one and renames it over in one step (a failed save leaves the old archive
// as it was). Files added to a new archive, or to an archive whose entries
// all lie before its directory, are written by the store itself, the old
// entries' bytes and directory entries copied as they are (less those
// replaced); every other change (a deleted entry, a comment, a password) goes
// through the zip library. An archive with bytes before it (a self-extracting
// program, a header of any kind) is read where its end record puts it, and
// only read, whether its offsets count from the archive or from the file's
// start (zip -A). An entry whose bytes lie over another entry's is refused:
// an archive built that way makes many large files from one small stream.
// Paths here are the file system's own (UTF-8); entry names and comments are
// the UTF-8 text the archive holds (names stored in the old DOS code page
// come converted). No Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/exceptions.h"

struct TZipItem {
  std::string Name;  // with '/' between folders, as stored
  uint64_t Size = 0;
  uint64_t CompressedSize = 0;
  int64_t MTime = 0;  // seconds since 1970, the stored local time read as local time
  uint32_t Crc = 0;
  uint16_t Method = 0;  // 0 stored, 8 deflated, ...
  bool Encrypted = false;
  bool Directory = false;  // the name ends in '/'
  bool Link = false;       // made on a system with links and marked as one
  uint32_t Mode = 0;       // permission bits when the maker kept them, else 0
  bool Overlaps = false;   // its header and data share bytes with another entry's
  std::string Comment;
};

// The archive's central directory is missing or does not hold together:
// a part of a set, or a damaged file.
class EZipIncomplete : public EInOutError {
 public:
  using EInOutError::EInOutError;
};
// The entry is encrypted and the password is missing or wrong.
class EZipBadPassword : public EInOutError {
 public:
  using EInOutError::EInOutError;
};
// The archive's directory sends the reader to where no entry's local
// header stands (its offset is wrong), or to the entry's local header
// damaged so that its data cannot be found: the entry cannot be read,
// whatever the password.
class EZipMisplaced : public EInOutError {
 public:
  using EInOutError::EInOutError;
};
// The entry's bytes lie over another entry's (Overlaps).
class EZipOverlap : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// The bytes of one entry, inflated and decrypted. Read answers fewer bytes
// than asked only at the end; the caller compares length and checksum with
// the directory's, since a damaged entry may give anything.
class TZipItemReader {
 public:
  virtual ~TZipItemReader() = default;
  // Raises EInOutError when the data cannot be read; data that does not
  // inflate gives "The compressed data does not inflate".
  virtual size_t Read(void* buffer, size_t size) = 0;
};

class TZipStore {
 public:
  enum TMode { ReadOnly, Change, Create };
  // Opens path. Create makes a new archive (an existing file of that name
  // is replaced only when Save succeeds). Raises EZipIncomplete, or
  // EInOutError for a file that is no zip archive or cannot be read.
  TZipStore(const std::string& path, TMode mode);
  // Reads what the local headers of a damaged archive still describe (no
  // directory needed): entries with their sizes in the header, and entries
  // whose sizes follow their data, found by the data descriptor that holds
  // together with the data before it. Encrypted entries are kept and read
  // with the password. Such a store is read-only.
  static std::unique_ptr<TZipStore> Recover(const std::string& path);
  ~TZipStore();  // forgets changes not saved
  TZipStore(const TZipStore&) = delete;
  TZipStore& operator=(const TZipStore&) = delete;

  const std::vector<TZipItem>& Items() const { return items_; }
  const std::string& Comment() const { return comment_; }
  // Index of the entry of that name, or -1.
  int64_t Find(const std::string& name) const;

  // Bytes before the archive proper (0 for most archives).
  uint64_t Prefix() const { return prefix_; }

  // Whether the archive's file is shorter now than when it was opened (cut
  // short meanwhile): an entry that then reads short is not damaged in
  // itself, and is told so.
  bool CutShort() const;

  // What the walk of a recovered archive left out: the bytes from where it
  // stopped to the file's end, and the name in the local header that
  // stands there (Header false when no entry's header does: bytes of no
  // known record). Bytes is 0 when the walk reached the end, or stopped at
  // the archive's directory, which names nothing the walk did not.
  struct TUnread {
    uint64_t At = 0, Bytes = 0;
    bool Header = false;
    std::string Name;      // as stored, UTF-8 or not
    bool NameCut = false;  // the file ends inside the name: Name is its start
  };
  const TUnread& Unread() const { return unread_; }

  // The file the store reads, as given when it was made.
  const std::string& Path() const { return path_; }
  // Where the entry's local header stands in the file, as the directory
  // says; UINT64_MAX where that is not known (an entry added since the
  // directory was read, an archive recovered without it).
  uint64_t HeaderAt(size_t index) const {
    return index < spans_.size() && index < items_.size() ? spans_[index].first : UINT64_MAX;
  }

  // Raises EZipBadPassword, EZipOverlap, EZipMisplaced, or EInOutError
  // when the entry cannot be read (an unknown method, damaged data).
  std::unique_ptr<TZipItemReader> Open(size_t index, const std::string& password);

  void SetComment(const std::string& comment);
  void SetItemComment(size_t index, const std::string& comment);
  void Delete(size_t index);
  // Adds (or replaces the entry of the same name with) the file at source,
  // deflated at level (an entry the store writes itself is stored instead
  // when deflate does not make it smaller); a non-empty password encrypts it
  // with the traditional zip scheme, which every unzip program reads. The
  // file is read only by Save.
  void AddFile(const std::string& name, const std::string& source, int64_t mtime, uint32_t mode,
               int level, const std::string& password);
  void AddDirectory(const std::string& name);
  // Writes the archive. progress gets 0..1 and answers false to stop, which
  // raises EZipCancelled and keeps the old archive. With unreadable, an
  // added file that cannot be opened by then (deleted meanwhile) is left
  // out and its source path put there; without, the save fails.
  void Save(const std::function<bool(double)>& progress = {}, std::vector<std::string>* unreadable = nullptr);

 private:
  TZipStore() = default;
  // Reads the end record and directory to find the prefix and each entry's
  // bytes. A plain archive is listed from that reading alone (the library
  // opens it when a change or an entry needs it); any other is opened
  // through the library, which lists it.
  void OpenArchive(TMode mode);
  void Load();
  void CheckWritable() const;
  [[noreturn]] void Fail(const std::string& what) const;
  // The library's add of one file, and the files kept for the store's own
  // writer handed to the library (from then on every change goes there).
  void LibraryAdd(const std::string& name, const std::string& source, int64_t mtime, uint32_t mode, int level,
                  const std::string& password);
  void ToLibrary();
  // Opens the archive just saved (or reads as empty when none was left).
  void ReopenSaved();
  // Writes the archive with the kept files added (REQUIRES: !toLibrary_);
  // answers whether it wrote one, which the store then lists.
  bool WriteAdded(const std::function<bool(double)>& progress, std::vector<std::string>* unreadable);
  // Opens the archive through the library when the store wrote it last.
  void Library();

  std::string path_;
  // Why the library's last write of the archive failed, where the system's
  // code alone would not say it (see OpenZipReplacing).
  std::string writeWhy_;
  struct zip* zip_ = nullptr;
  // The files added since the archive was opened: the entry, whether it
  // replaces one the archive held, and the file.
  struct TAdded {
    uint64_t Index;
    bool Replaced;
    std::string Source;
  };
  std::vector<TAdded> added_;
  // Files added, for the store's own writer; a name given again takes the
  // later file in the first one's place.
  struct TNewFile {
    std::string Name;
    std::string Source;
    int64_t MTime;
    uint32_t Mode;
    int Level;
    int64_t Replaces;  // the archive's entry of that name, or -1
  };
  std::vector<TNewFile> newFiles_;
  std::unordered_map<std::string, size_t> newByName_;
  bool toLibrary_ = false;  // a change went to the library: newFiles_ stays empty
  // The store wrote the archive and lists it; the library has not opened
  // it yet (zip_ is null until Library).
  bool libraryClosed_ = false;
  bool readOnly_ = false;   // opened with ReadOnly: the library opens the archive only to read
  bool created_ = false;    // opened with Create: the old file, if any, is not kept
  // Whether the store may write files after the entries: a new archive, or
  // one with no bytes before its first entry and none of its entries' bytes
  // at or past its directory.
  bool appendable_ = false;
  uint64_t dirAt_ = 0, dirSize_ = 0;  // the directory in the file
  std::string rawComment_;            // the archive comment's bytes as stored
  uint64_t prefix_ = 0;
  uint64_t lead_ = 0;  // bytes before the first entry or the directory, prefix_ included
  // Each entry's bytes in the file, [first, last), in directory order,
  // and where its data starts (0 when its local header is missing).
  std::vector<std::pair<uint64_t, uint64_t>> spans_;
  std::vector<uint64_t> dataAt_;
  int fd_ = -1;  // the archive's file, read directly
  uint64_t openedSize_ = 0;  // its length when fd_ was opened
  // Opens fd_ on path_ (closing any before) and notes the file's length.
  void OpenRead();
  TUnread unread_;
  std::vector<TZipItem> items_;
  // Each name's first entry, made when Find first needs it.
  mutable std::unordered_map<std::string, size_t> byName_;
  mutable bool byNameMade_ = false;
  // Where each entry's data starts in a recovered archive, and the byte an
  // encrypted entry's decrypted header ends with when the password is right.
  struct TRecovered {
    uint64_t Data = 0;
    uint8_t Check = 0;
  };
  std::vector<TRecovered> recovered_;
  std::string comment_;
};

class EZipCancelled : public EInOutError {
 public:
  using EInOutError::EInOutError;
};
