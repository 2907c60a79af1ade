// Reading directories for a walk over a whole file system: a directory is
// held open by descriptor and its children are opened relative to it, so a
// walk needs no full path (depth is not bound by the longest path) and
// never follows a link that is swapped in under it.
#ifndef QN_PLATFORM_OS_DIR_WALK_H
#define QN_PLATFORM_OS_DIR_WALK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One entry of a directory: a regular file or a directory (others are left
// out), as lstat saw it.
struct TDirEntryInfo {
  std::string Name;  // the name's bytes as stored
  bool IsDir = false;
  int64_t Size = 0;       // a file's length
  int64_t MTime = 0;      // last write, seconds since 1970 (UTC)
  uint64_t Device = 0, Inode = 0;
};

// An open directory, owned; moves, never copies.
class TDirHandle {
 public:
  TDirHandle() = default;
  ~TDirHandle();
  TDirHandle(TDirHandle&& other) noexcept;
  TDirHandle& operator=(TDirHandle&& other) noexcept;
  TDirHandle(const TDirHandle&) = delete;
  TDirHandle& operator=(const TDirHandle&) = delete;

  // The directory at path (a link at the end is not followed); an invalid
  // handle when it cannot be opened.
  static TDirHandle Open(const std::string& path);
  // The sub-directory `name` of this one, without following a link.
  TDirHandle OpenChild(const std::string& name) const;
  bool Valid() const { return fd_ >= 0; }
  uint64_t Device() const { return device_; }
  uint64_t Inode() const { return inode_; }

  // The entries apart from "." and ".."; entries that vanish between the
  // listing and their lstat are left out. Answers false when the listing
  // cannot be read (the entries read so far stay). `stop` is asked before
  // each entry and ends the listing when it answers true.
  bool ReadEntries(std::vector<TDirEntryInfo>& entries, const std::function<bool()>& stop = {}) const;

 private:
  explicit TDirHandle(int fd);
  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;
  mutable bool listed_ = false;  // the descriptor's position has moved from the start
};

#endif  // QN_PLATFORM_OS_DIR_WALK_H

#include "platform/core/types.h"

// A file time (seconds since 1970, UTC) as a local date-time; 0 when the
// year is 2300 or later or the conversion fails.
TDateTime LocalFileDateTime(int64_t unixSeconds);
