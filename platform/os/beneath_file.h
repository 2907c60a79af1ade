// Writing a file beneath a chosen folder, as an unpacker must: each step
// below the folder is opened without following links (a link or a
// non-folder on the way refuses the name), missing folders are made on
// request, and the bytes go to a fresh temporary name beside the target,
// which takes the target's name only when Commit is called. Names here are
// the file system's own (UTF-8), relative, with '/' between parts; the
// caller has already refused "..", "." and empty parts. No Qt.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/exceptions.h"

// A step of the name is a link, or is not a folder.
class EUnsafePath : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

class TBeneathFile {
 public:
  // Raises EUnsafePath, or EInOutError when the root or a folder cannot be
  // opened or made.
  TBeneathFile(const std::string& root, const std::string& relative, bool makeFolders);
  ~TBeneathFile();  // removes the temporary file unless committed
  TBeneathFile(const TBeneathFile&) = delete;
  TBeneathFile& operator=(const TBeneathFile&) = delete;

  // Something (of any kind) has the target's name.
  bool Exists() const;
  // Starts the temporary file (mode 0600). Raises EInOutError.
  void Begin();
  void Write(const void* data, size_t size);
  // Gives the temporary file the target's time and, when mode is not 0,
  // those permission bits (else 0644 less the umask's), and renames it onto
  // the target. A folder of that name is not replaced (EInOutError).
  void Commit(int64_t mtime, uint32_t mode);

 private:
  int dir_ = -1;
  int fd_ = -1;
  std::string name_;  // the last part
  std::string temp_;
  bool committed_ = false;
};

// Space the folder offers to this user, in bytes (the largest number when
// it cannot be told).
uint64_t FreeBytesIn(const std::string& folder);
