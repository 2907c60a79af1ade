// Writing a file beneath a chosen folder, as an unpacker must: each step
// below the folder is opened without following links (a link or a
// non-folder on the way refuses the name), missing folders are made on
// request. The file itself is placed (place_file.h): its bytes go to a part
// beside the name, which takes the name only at Commit, so a failed write
// never harms what was there and a kill leaves only a part the next
// extraction of that name removes; a link or a file with other names at
// the name is replaced, never written through. Names here are
// the file system's own (UTF-8), relative, with '/' between parts; the
// caller has already refused "..", "." and empty parts. No Qt.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/os/place_file.h"

// A step of the name is a link, or is not a folder.
class EUnsafePath : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// What the files of one extraction share: the folder last opened beneath a
// root, kept open for the next file in it (an archive's entries come folder
// by folder, and walking the steps again for each costs more than a small
// file; its descriptor still names the folder that was walked, whatever is
// renamed on the way since), and the file systems its files and folders
// were made on. A file placed through it takes its name as soon as it is
// whole, without waiting for the disk; Flush then brings them all to the
// disk at once, as a flush per file (and per folder) would cost an
// extraction of many small files most of its time.
class TBeneathFolders {
 public:
  TBeneathFolders() = default;
  ~TBeneathFolders();
  TBeneathFolders(const TBeneathFolders&) = delete;
  TBeneathFolders& operator=(const TBeneathFolders&) = delete;

  // Brings to the disk every file placed and folder made through this
  // object: one flush of each file system they are on. Answers 0 or the
  // errno of a flush that failed (its files may not be on the disk).
  int Flush();
  // Notes the file system of a file or folder placed by other means (path:
  // as the system takes it; a link is not followed), so that Flush brings
  // it to the disk too. Noted before the first byte is written there, the
  // flush reports every write to that file system that failed from then
  // on. The file is opened anew, sharing no lock with another descriptor.
  void Note(const std::string& path);

 private:
  friend class TBeneathFile;
  // Notes the file system of the folder open as fd.
  void Note(int fd);
  std::string root_, folder_;
  int fd_ = -1;
  // A descriptor of a folder on each file system noted, owned here.
  std::vector<std::pair<dev_t, int>> fileSystems_;
};

class TBeneathFile {
 public:
  // Raises EUnsafePath, or EInOutError when the root or a folder cannot be
  // opened or made. folders, when given, keeps the folder open for the
  // next file (it must outlive this object).
  TBeneathFile(const std::string& root, const std::string& relative, bool makeFolders,
               TBeneathFolders* folders = nullptr);
  ~TBeneathFile();  // removes what Begin made unless committed
  TBeneathFile(const TBeneathFile&) = delete;
  TBeneathFile& operator=(const TBeneathFile&) = delete;

  // Something (of any kind) has the target's name.
  bool Exists() const;
  // Starts the file (mode 0600) as a part beside the name. Raises
  // EInOutError.
  void Begin();
  void Write(const void* data, size_t size);
  // Gives the file the target's time and, when mode is not 0, those
  // permission bits (else 0666 less the umask's), and it takes the name:
  // made through a TBeneathFolders, at once (its Flush brings it to the
  // disk), else once its bytes have reached the disk. A folder of that name
  // is not replaced (EInOutError).
  void Commit(int64_t mtime, uint32_t mode);

 private:
  TBeneathFolders* folders_ = nullptr;
  int dir_ = -1;
  bool ownsDir_ = true;  // else the folders' cache holds it
  std::string folderPath_;  // dir_'s path, for messages and signals
  std::string name_;        // the last part
  TFilePlacement placement_;
};

// Space the folder offers to this user, in bytes (the largest number when
// it cannot be told, as on a file system that reports no size).
uint64_t FreeBytesIn(const std::string& folder);
