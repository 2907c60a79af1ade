// Reading regular files by exact name (the bytes as the directory holds
// them, no name translation): a reader that refuses anything but a regular
// file and never blocks on opening, a byte-for-byte comparison, the state
// of a file as lstat sees it, and deletion.
#ifndef QN_PLATFORM_OS_REGULAR_FILE_H
#define QN_PLATFORM_OS_REGULAR_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

class TRegularFileReader {
 public:
  // Raises EFOpenError "Cannot open file <name>" (with the reason) when the
  // name is not a regular file or cannot be opened; a link at the end of
  // the name is not followed.
  explicit TRegularFileReader(const std::string& name);
  ~TRegularFileReader();
  TRegularFileReader(const TRegularFileReader&) = delete;
  TRegularFileReader& operator=(const TRegularFileReader&) = delete;
  // Fills up to `size` bytes; fewer only at the end. Raises EReadError.
  size_t Read(void* buffer, size_t size);

 private:
  std::string name_;
  int fd_ = -1;
};

// Whether two regular files hold the same bytes. Raises as the reader does.
bool FilesEqual(const std::string& a, const std::string& b);

struct TFileState {
  bool Exists = false;  // as anything at all
  bool Regular = false;
  int64_t Size = 0;
  int64_t MTime = 0;  // seconds since 1970
  uint32_t Mode = 0;  // permission bits
};
TFileState FileStateOf(const std::string& name);  // the name itself, a link not followed
// The same of what the name leads to, links followed.
TFileState FollowedFileStateOf(const std::string& name);

// A file by what it is, whatever name leads to it: its device and inode.
// Two names with one identity are one file (a link, or a file system that
// does not tell the names' letter case apart).
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool Known = false;  // false: nothing of that name
  bool operator==(const TFileIdentity& o) const {
    return Known && o.Known && Device == o.Device && Inode == o.Inode;
  }
};
// What the name leads to, links followed (Known false when nothing).
TFileIdentity FileIdentityOf(const std::string& name);

// Removes the name; answers false when it could not.
bool DeleteExactFile(const std::string& name);

#endif  // QN_PLATFORM_OS_REGULAR_FILE_H
