/*
 * Gives Linux files the behaviour of Windows ones: names come in as Windows-1252 text, are turned
 * into native UTF-8 paths, and failures go back as Windows error codes. OSFile wraps one
 * descriptor and keeps its own position, a length it may remember, and a table of its byte-range
 * locks. Share modes are flock locks taken while opening, and the delete and move functions probe
 * for those same locks. When an errno is converted it also stays in a per-thread variable, from
 * which the failure texts take the system's reason. The functions that work on a name resolve it
 * first and treat an empty path as a case of its own.
 */
#include "platform/core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/strings.h"

namespace {

// Case folding of Windows-1252 letters, for matching names.
unsigned char FoldCase(unsigned char c) {
  return static_cast<unsigned char>(AnsiLowerChar(static_cast<char>(c)));
}

// Works byte by byte, so both names must already be in Windows-1252 form; in UTF-8 one letter
// could take several bytes and the folding would be wrong.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as an existing
// name.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// "a/b" gives "a", "/x" gives "/" and a bare "x" gives ".", so the result can go straight to stat.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Windows tells a missing file from a missing folder on the way to it.
uint32_t MissingError(const std::string& path) {
  struct stat st;
  std::string parent = ParentOf(path);
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// The errno behind the last error code of this thread (LastFileErrorReason).
thread_local int tLastErrno = 0;

// ENOENT is the one errno whose Windows code depends on the path. That branch bypasses
// WinErrorFromErrno, so it records the errno itself.
uint32_t ErrorFor(int err, const std::string& path) {
  if (err == ENOENT) {
    tLastErrno = err;
    return MissingError(path);
  }
  return WinErrorFromErrno(err);
}

// A file counts as read-only only when all three write bits are off: 0444 is read-only, 0464 is
// not.
bool HasWriteBit(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// Whether some handle holds the file (shared or exclusive): a probe for an
// exclusive share fails then. Windows refuses to delete or move a file that
// is open without delete sharing, which no handle here grants.
bool HeldByAHandle(const std::string& path) {
  // O_NONBLOCK keeps the probe from waiting on a named pipe. O_NOFOLLOW makes a symbolic link fail
  // to open, so a link counts as not held, whatever holds its target.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  // flock locks belong to the open file and not to the process, so handles of this same process
  // are noticed too. A lock the probe wins ends with the close below.
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

std::string LastFileErrorReason() { return tLastErrno != 0 ? std::strerror(tLastErrno) : std::string(); }

namespace {

// Only maps and records nothing, so FileFailureText can check a code against the remembered errno
// without changing it.
uint32_t CodeOfErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENODEV: case ENXIO: return ERROR_INVALID_DRIVE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EIO: return ERROR_IO_DEVICE;
    case ENOSYS: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

uint32_t WinErrorFromErrno(int err) {
  // Zero leaves the remembered errno as it was; a success does not wipe out the reason of the last
  // failure.
  if (err != 0) tLastErrno = err;
  return CodeOfErrno(err);
}

// Gives plain words for a code, followed by the system's reason in brackets if it fits. With
// EDQUOT remembered and ERROR_DISK_FULL asked for, the text is "the disk is full" plus the quota
// message.
std::string FileFailureText(uint32_t code) {
  // The system's reason only where it is the one behind this code: an
  // earlier failure of this thread must not explain a later one.
  const int err = tLastErrno;
  // A missing or existing name is said in full by the words alone.
  const bool fits = err != 0 && err != ENOENT && err != EEXIST && CodeOfErrno(err) == code;
  const std::string reason = fits ? std::strerror(err) : std::string();
  std::string words;
  switch (code) {
    case ERROR_DISK_FULL: words = "the disk is full"; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: words = "access is denied"; break;
    case ERROR_FILE_NOT_FOUND: words = "the file does not exist"; break;
    case ERROR_PATH_NOT_FOUND: words = "the folder does not exist"; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: words = "it already exists"; break;
    case ERROR_SHARING_VIOLATION: words = "another program is using it"; break;
    case ERROR_FILENAME_EXCED_RANGE: words = "the name is too long"; break;
    case ERROR_NAME_NOT_UNIQUE: words = "more than one file has that name in another case"; break;
    // A code without words of its own shows the system's reason alone, or its number when no
    // reason fits.
    default: return reason.empty() ? "error " + std::to_string(code) : reason;
  }
  return reason.empty() ? words : words + " (" + reason + ")";
}

namespace {

// Accepts both letter cases, although AppendEscape writes capitals only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte an escape at text[i] keeps, or -1 when text[i] starts none.
int EscapedByteAt(std::string_view text, size_t i) {
  // Two characters must follow the escape character; one too near the end of the text is ordinary
  // text.
  if (text[i] != kFileNameEscape || i + 2 >= text.size()) return -1;
  int high = HexValue(text[i + 1]);
  int low = HexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Byte 0xE9 becomes the escape character followed by "E9", so each kept byte takes three
// characters.
void AppendEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += kFileNameEscape;
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The length of the well-formed UTF-8 character at s[i] and its code point;
// 0 when the bytes there are not one.
size_t Utf8CharAt(std::string_view s, size_t i, char32_t* cp) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t extra;
  char32_t value;
  if (b < 0x80) { *cp = b; return 1; }
  // 0xC0 and 0xC1 could only begin overlong forms and bytes from 0xF5 on would exceed U+10FFFF, so
  // neither is taken as a first byte.
  if (b >= 0xC2 && b < 0xE0) { extra = 1; value = b & 0x1F; }
  else if (b >= 0xE0 && b < 0xF0) { extra = 2; value = b & 0x0F; }
  else if (b >= 0xF0 && b < 0xF5) { extra = 3; value = b & 0x07; }
  else return 0;
  // The last continuation byte sits at i + extra and must lie inside the text; a character cut off
  // at the end is not well formed.
  if (i + extra >= s.size()) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not characters;
  // their bytes are kept one by one.
  if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *cp = value;
  return extra + 1;
}

}  // namespace

bool HasFileNameEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (EscapedByteAt(text, i) >= 0) return true;
  return false;
}

// Converts runs of ordinary characters from Windows-1252 and puts escaped bytes between them
// unconverted. For "ab", an escape of FF, then "c", the result is "ab", the raw byte 0xFF and "c",
// so a file name that is not valid UTF-8 can still be reached.
std::string FileNameToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t plain = 0;  // start of the run of ordinary characters not yet copied
  for (size_t i = 0; i < text.size();) {
    int byte = EscapedByteAt(text, i);
    if (byte < 0) {
      ++i;
      continue;
    }
    out += AnsiToUtf8(text.substr(plain, i - plain));
    out += static_cast<char>(byte);
    // Steps over the escape character and its two hex digits; the next run starts behind them.
    i += 3;
    plain = i;
  }
  out += AnsiToUtf8(text.substr(plain));
  return out;
}

// The way back from FileNameToUtf8: a character with a Windows-1252 byte becomes that byte, and
// whatever has none is kept as escapes of its UTF-8 bytes.
std::string FileNameFromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    size_t length = Utf8CharAt(utf8, i, &cp);
    char c;
    if (length == 0) {
      // Only this one byte is given up; decoding starts again at the next, so a stray byte does
      // not spoil the characters after it.
      AppendEscape(out, static_cast<unsigned char>(utf8[i]));
      ++i;
      continue;
    }
    // A backslash is an ordinary character in a Linux name but a separator in a Windows one, so it
    // is escaped and not left bare in the text.
    if (cp != 0x81 && cp != '\\' && UnicodeToAnsiChar(cp, c)) {
      out += c;
    } else {
      // All bytes of the character are escaped: U+4E2D, which is E4 B8 AD, becomes three escapes
      // or nine characters.
      for (size_t k = 0; k < length; ++k) AppendEscape(out, static_cast<unsigned char>(utf8[i + k]));
    }
    i += length;
  }
  return out;
}

// NativePath runs before the escapes are decoded, so it sees the escapes and not the bytes they
// stand for.
std::string ResolveFileName(std::string_view name) { return FileNameToUtf8(NativePath(name)); }

// Finds a file whose recorded name may differ in case from the one on disk. It walks the path part
// by part and replaces each missing part with the single directory entry that matches when case is
// ignored. On "not found" the output holds the path as asked for; on an ambiguous name it is
// empty.
uint32_t ResolveStoredFileName(std::string_view name, std::string* resolved) {
  const std::string path = ResolveFileName(name);
  *resolved = path;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // The exact spelling wins at once, even where other entries differ from it only in case.
  if (PathExists(path)) return ERROR_SUCCESS;
  std::string result = path[0] == '/' ? "/" : "";
  size_t pos = 0;
  // With "data/log.txt" on disk and "Data/Log.TXT" wanted, the first round leaves "data/" in
  // result and the second completes the path. After the last part pos is size + 1, which ends the
  // loop.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    const bool last = slash == path.size();
    pos = slash + 1;
    // Doubled, leading and trailing slashes give empty parts, which add nothing to the result.
    if (part.empty()) continue;
    std::string candidate = result + part;
    if (part != "." && part != ".." && !PathExists(candidate)) {
      std::string dir = result.empty() ? "." : result;
      std::string match;
      int matches = 0;
      // Both sides are compared in Windows-1252 form, since SameNameIgnoringCase folds single
      // bytes.
      const std::string wanted = FileNameFromUtf8(part);
      if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
          std::string entry = e->d_name;
          if (SameNameIgnoringCase(FileNameFromUtf8(entry), wanted)) {
            ++matches;
            match = entry;
          }
        }
        ::closedir(d);
      }
      // Several entries differ only in case: which one the record meant
      // cannot be known, so none is taken.
      if (matches > 1) {
        resolved->clear();
        return ERROR_NAME_NOT_UNIQUE;
      }
      // A missing folder on the way is a path error; only for the last part can the answer be a
      // missing file.
      if (matches == 0) return last ? MissingError(candidate) : ERROR_PATH_NOT_FOUND;
      candidate = result + match;
    }
    result = candidate;
    if (!last) result += '/';
  }
  *resolved = result;
  return ERROR_SUCCESS;
}

// ---- OSFile ----

OSFile::~OSFile() { Close(); }

OSFile::OSFile(OSFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      position_(other.position_),
      size_(other.size_),
      device_(other.device_),
      inode_(other.inode_),
      exclusive_(other.exclusive_),
      keepLength_(other.keepLength_),
      writable_(other.writable_),
      lockWritable_(other.lockWritable_),
      locks_(std::move(other.locks_)),
      head_(other.head_),
      headLength_(other.headLength_) {
  // The source must let go of the descriptor and the mapping, or its destructor would close and
  // unmap what this object now owns.
  other.head_ = nullptr;
  other.headLength_ = 0;
  other.fd_ = -1;
  other.position_ = 0;
  other.size_ = -1;
  other.locks_.clear();
}

OSFile& OSFile::operator=(OSFile&& other) noexcept {
  // Moving an object onto itself must do nothing, because Close would drop the very file that is
  // to be kept.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    position_ = other.position_;
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
    exclusive_ = other.exclusive_;
    keepLength_ = other.keepLength_;
    writable_ = other.writable_;
    lockWritable_ = other.lockWritable_;
    locks_ = std::move(other.locks_);
    head_ = other.head_;
    headLength_ = other.headLength_;
    other.head_ = nullptr;
    other.headLength_ = 0;
    other.fd_ = -1;
    other.locks_.clear();
  }
  return *this;
}

void OSFile::UnmapHead() {
  if (head_ != nullptr) munmap(head_, headLength_);
  head_ = nullptr;
  headLength_ = 0;
}

// Returns a read-only view of the first bytes of the file, or null if they cannot be mapped. The
// view belongs to the handle: Close ends it, and so does a later call that needs a longer one, so
// pointers must not be kept across either. It is shared and volatile because other handles may
// change the bytes at any moment.
const volatile uint8_t* OSFile::MapHead(size_t length) {
  if (fd_ < 0 || length == 0) return nullptr;
  if (head_ != nullptr && headLength_ >= length) return static_cast<const volatile uint8_t*>(head_);
  struct stat st {};
  // Touching a mapped page wholly beyond the end of the file raises SIGBUS, so a file that is too
  // short is turned down first.
  if (fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(length)) return nullptr;
  void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  // The old view goes only after the new one exists, so a failed mapping leaves earlier pointers
  // valid.
  UnmapHead();
  head_ = view;
  headLength_ = length;
  return static_cast<const volatile uint8_t*>(head_);
}

void OSFile::Close() {
  UnmapHead();
  if (fd_ >= 0) {
    ::close(fd_);  // ends the handle's byte-range locks and its share lock
    fd_ = -1;
  }
  path_.clear();
  position_ = 0;
  size_ = -1;
  exclusive_ = keepLength_ = false;
  locks_.clear();
  writable_ = false;
  lockWritable_ = false;
}

// Opens in a fixed order: resolve the name, refuse what Windows would refuse, open, take the share
// lock, truncate. The members are set only after all of that worked, so a failed call leaves the
// object closed.
uint32_t OSFile::Open(std::string_view name, const FileOpenOptions& options) {
  if (fd_ >= 0) return ERROR_INVALID_HANDLE;
  std::string path;
  // A native name is used byte for byte. The search that ignores case serves existing files only;
  // when creating, the name is taken as spelled.
  if (options.nativeName) {
    path = std::string(name);
  } else if (options.storedName && options.create == FileCreate::OpenExisting) {
    uint32_t error = ResolveStoredFileName(name, &path);
    if (error != ERROR_SUCCESS) return error;
  } else {
    path = ResolveFileName(name);
  }
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  bool wantWrite = options.access == FileAccess::ReadWrite;

  int createFlags = 0;
  switch (options.create) {
    case FileCreate::OpenExisting: break;
    case FileCreate::CreateAlways: createFlags = O_CREAT; break;
    case FileCreate::CreateNew: createFlags = O_CREAT | O_EXCL; break;
    case FileCreate::OpenAlways: createFlags = O_CREAT; break;
  }
  // CreateAlways empties the file, so it needs a writable descriptor even when only read access
  // was asked for.
  bool mustWrite = wantWrite || options.create == FileCreate::CreateAlways;

  // The read-only attribute refuses write access to everybody, the
  // administrator included, as on Windows. A new file is created only where
  // no name was, so there the name is looked at only when it was taken.
  struct stat st;
  // Leaves its findings in st. The callers may read st.st_mode only after a true result, since
  // otherwise stat may have failed.
  const auto refusedAsWindowsWould = [&] {
    return ::stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (mustWrite && !HasWriteBit(st.st_mode)));
  };
  bool createsNew = options.create == FileCreate::CreateNew;
  // Both errnos map to ERROR_ACCESS_DENIED; the choice only decides which reason is remembered for
  // the failure text.
  if (!createsNew && refusedAsWindowsWould()) return WinErrorFromErrno(S_ISDIR(st.st_mode) ? EISDIR : EACCES);

  int flags = O_CLOEXEC | createFlags | (options.writeThrough ? O_DSYNC : 0);
  // A read handle is opened for writing too when the system lets it, so that
  // it can take exclusive byte-range locks like any Windows handle; writes
  // through it are refused below. A running program (ETXTBSY) is read only.
  int fd = ::open(path.c_str(), flags | O_RDWR, 0666);
  bool descriptorWritable = fd >= 0;
  // Only refusals of write access are tried again for reading; a missing file, for example, would
  // fail the same way.
  if (fd < 0 && !mustWrite && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    fd = ::open(path.c_str(), flags | O_RDONLY, 0666);
  }
  if (fd < 0) {
    int err = errno;
    if (createsNew && err == EEXIST && refusedAsWindowsWould()) return WinErrorFromErrno(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return ErrorFor(err, path);
  }

  // Asks the descriptor and not the name, which may stand for something else since the first look.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Shared handles coexist and an exclusive one tolerates no other. LOCK_NB reports a conflict at
  // once instead of waiting for the holder.
  if (::flock(fd, (options.share == FileShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Saved before the close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err);
  }
  // Truncate only once the share is granted, so a file open elsewhere is
  // never emptied under its holder.
  if (options.create == FileCreate::CreateAlways && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return WinErrorFromErrno(err);
  }
  if (options.randomAccess) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  fd_ = fd;
  path_ = std::move(path);
  position_ = 0;
  // A handle that holds the file exclusively knows its length from then on.
  exclusive_ = options.share == FileShare::Exclusive;
  keepLength_ = false;
  // -1 stands for an unknown length, which Size then asks of the system.
  size_ = exclusive_ ? static_cast<int64_t>(st.st_size) : -1;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  // st was filled before the truncation and still has the old length.
  if (options.create == FileCreate::CreateAlways && size_ >= 0) size_ = 0;
  // The two flags can differ: a read handle on a writable file refuses Write but may still take
  // exclusive byte-range locks.
  writable_ = wantWrite;
  lockWritable_ = descriptorWritable;
  locks_.clear();
  return ERROR_SUCCESS;
}

// Takes over a descriptor that is already open. On success Close will close it; on failure it
// stays with the caller. No share lock is taken and the access mode is not checked, yet the handle
// counts as exclusive and writable, so the caller must hand over a descriptor that is both.
// Reading and writing start at position 0, wherever the descriptor stood.
uint32_t OSFile::Adopt(int fd, std::string nativeName) {
  if (fd_ >= 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (::fstat(fd, &st) != 0) return WinErrorFromErrno(errno);
  fd_ = fd;
  path_ = std::move(nativeName);
  position_ = 0;
  exclusive_ = true;
  keepLength_ = false;
  size_ = static_cast<int64_t>(st.st_size);
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  writable_ = true;
  lockWritable_ = true;
  locks_.clear();
  return ERROR_SUCCESS;
}

// Repeats until count bytes are there or the file ends, so success with fewer bytes means the end
// was reached. After an error, done and the position still include what was read before it.
uint32_t OSFile::Read(void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  char* p = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t n = ::pread(fd_, p + *done, count - *done, static_cast<off_t>(position_));
    // Pipes and the like have no positions; pread fails with ESPIPE there and the plain read takes
    // the next bytes instead.
    if (n < 0 && errno == ESPIPE) n = ::read(fd_, p + *done, count - *done);  // a device or a pipe
    if (n < 0) {
      if (errno == EINTR) continue;
      return WinErrorFromErrno(errno);
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
    position_ += n;
  }
  return ERROR_SUCCESS;
}

uint32_t OSFile::Write(const void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (!writable_) return ERROR_ACCESS_DENIED;
  const char* p = static_cast<const char*>(buffer);
  while (*done < count) {
    ssize_t n = ::pwrite(fd_, p + *done, count - *done, static_cast<off_t>(position_));
    if (n < 0 && errno == ESPIPE) n = ::write(fd_, p + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WinErrorFromErrno(errno);
    }
    // A write that moves nothing is reported as a full disk; going on would repeat it without end.
    if (n == 0) return WinErrorFromErrno(ENOSPC);
    *done += static_cast<size_t>(n);
    position_ += n;
    // A remembered length grows with writes past the end; an unknown one stays unknown.
    if (size_ >= 0 && position_ > size_) size_ = position_;
  }
  return ERROR_SUCCESS;
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end. Only the member
// changes, with no system call to move the descriptor, and a target past the end is allowed
// without making the file longer.
uint32_t OSFile::Seek(int64_t offset, int origin, int64_t* newPosition) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  int64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    if (uint32_t error = Size(&base)) return error;
  } else if (origin != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (base < 0) return WinErrorFromErrno(errno);
  // Only a positive offset can overflow, because base is not negative here.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) {
    return ERROR_INVALID_PARAMETER;
  }
  int64_t target = base + offset;
  // From position 10 an offset of -11 gives -1, which is refused and leaves the position at 10.
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (target > static_cast<int64_t>(std::numeric_limits<off_t>::max())) return ERROR_INVALID_PARAMETER;
  position_ = target;
  if (newPosition) *newPosition = target;
  return ERROR_SUCCESS;
}

uint32_t OSFile::Size(int64_t* size) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (size_ >= 0) {
    *size = size_;
    return ERROR_SUCCESS;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return WinErrorFromErrno(errno);
  *size = st.st_size;
  // From here on the length is remembered and follows only this handle's own writes and
  // SetEndOfFile.
  if (keepLength_) size_ = st.st_size;
  return ERROR_SUCCESS;
}

// While the length is kept, changes made through other handles go unseen, so this suits only times
// when nobody else resizes the file. Switching either way forgets the old value. An exclusive
// handle keeps its length anyway and ignores the call.
void OSFile::KeepLength(bool keep) {
  if (exclusive_ || keep == keepLength_) return;
  keepLength_ = keep;
  size_ = -1;
}

uint32_t OSFile::SetEndOfFile() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (!writable_) return ERROR_ACCESS_DENIED;
  // The current position becomes the length: at position 100 a longer file is cut to 100 bytes and
  // a shorter one is filled up with zeros.
  if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0) {
    uint32_t error = WinErrorFromErrno(errno);
    if (size_ >= 0) size_ = -1;  // unknown now; asked of the system next time
    return error;
  }
  if (size_ >= 0) size_ = position_;
  return ERROR_SUCCESS;
}

// Tells whether the path still leads to the file held open. Device and inode together identify a
// file, so a name that was deleted, or now belongs to a replacement, gives false. The size is set
// only on true.
bool OSFile::StillNamed(int64_t* size) {
  if (fd_ < 0) return false;
  struct stat held {}, named {};
  if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  *size = held.st_size;
  return true;
}

uint32_t OSFile::CloseAndDelete() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // Holding the file alone is holding it exclusively.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    // Returns with the handle still open; once the lock is granted, the handle is closed whether
    // or not the deletion works.
    return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : WinErrorFromErrno(err);
  }
  // Must come before Close, which clears path_ and gives up the lock.
  uint32_t result = ::unlink(path_.c_str()) == 0 ? ERROR_SUCCESS : ErrorFor(errno, path_);
  Close();
  return result;
}

uint32_t OSFile::Flush() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // fsync answers EINVAL for things that cannot be synced, such as a pipe; that counts as done.
  if (::fsync(fd_) != 0 && errno != EINVAL) return WinErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

// Locks are open-file-description locks: they belong to this handle, so two
// handles of one process conflict as two processes do. The kernel merges and
// splits such locks silently; the table of this handle's own ranges restores
// the Windows rules (no overlap with an own lock, exact unlock).
uint32_t OSFile::LockRange(uint64_t first, uint64_t length) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A length of 0 would mean "to the end of the file" to fcntl, so it is refused. The other two
  // tests keep first + length within the signed range of off_t.
  if (length == 0 || first > kMax || length > kMax - first) return ERROR_INVALID_PARAMETER;
  for (const Range& r : locks_) {
    // The ranges exclude their end: with 10 bytes held from 10, a lock starting at 19 collides and
    // one starting at 20 does not.
    if (r.first < first + length && first < r.first + r.length) return ERROR_LOCK_VIOLATION;
  }
  struct flock fl = {};
  // A descriptor that could only be opened for reading takes a shared lock:
  // it still excludes every writer's lock, which is what readers need.
  fl.l_type = lockWritable_ ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(first);
  fl.l_len = static_cast<off_t>(length);
  if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    // POSIX lets a system report a conflicting lock with either errno.
    if (err == EAGAIN || err == EACCES) return ERROR_LOCK_VIOLATION;
    return WinErrorFromErrno(err);
  }
  // Entered only after the kernel granted the lock, so the table lists no range that is not held.
  locks_.push_back({first, length});
  return ERROR_SUCCESS;
}

uint32_t OSFile::UnlockRange(uint64_t first, uint64_t length) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  auto it = std::find_if(locks_.begin(), locks_.end(), [&](const Range& r) {
    return r.first == first && r.length == length;
  });
  // Part of a range cannot be released: after locking 100 bytes from 0, unlocking 50 from 0 ends
  // here.
  if (it == locks_.end()) return ERROR_NOT_LOCKED;
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(first);
  fl.l_len = static_cast<off_t>(length);
  // The entry stays in the table when the kernel refuses, so the unlock can be tried again.
  if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) return WinErrorFromErrno(errno);
  locks_.erase(it);
  return ERROR_SUCCESS;
}

// ---- Names ----

bool FileExists(std::string_view name) {
  struct stat st;
  std::string path = ResolveFileName(name);
  // stat follows links, so a dangling link does not exist here. Whatever is not a directory counts
  // as a file, devices included.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view name) {
  struct stat st;
  std::string path = ResolveFileName(name);
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t GetFileAttributesOf(std::string_view name, uint32_t* attributes) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (::stat(path.c_str(), &st) != 0) return ErrorFor(errno, path);
  // Only directory, archive and read-only are ever reported; archive stands for everything that is
  // not a directory.
  uint32_t a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!HasWriteBit(st.st_mode)) a |= FILE_ATTRIBUTE_READONLY;
  *attributes = a;
  return ERROR_SUCCESS;
}

uint32_t WriteAccessOf(std::string_view name) {
  std::string path = ResolveFileName(name);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // AT_EACCESS tests the effective user, the one that opening a file goes by; without it the real
  // user would be tested.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return ErrorFor(errno, path);
  return ERROR_SUCCESS;
}

uint32_t SetFileReadOnly(std::string_view name, bool readOnly) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (::stat(path.c_str(), &st) != 0) return ErrorFor(errno, path);
  mode_t mode = st.st_mode & 07777;
  // Setting takes the write bit from everybody, clearing gives it back to the owner alone: 0664
  // becomes 0444 and then 0644.
  mode = readOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) return WinErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

uint32_t DeleteFileAt(std::string_view name) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // lstat looks at a link itself, which is also what unlink removes.
  if (::lstat(path.c_str(), &st) != 0) return ErrorFor(errno, path);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // On Linux, unlink asks for write permission on the folder and not on the file, so the read-only
  // attribute has to be enforced here.
  if (S_ISREG(st.st_mode) && !HasWriteBit(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (HeldByAHandle(path)) return ERROR_SHARING_VIOLATION;
  if (::unlink(path.c_str()) != 0) return ErrorFor(errno, path);
  return ERROR_SUCCESS;
}

// Never replaces an existing target, as the plain rename of Linux would. Two names of one file
// also count as taken, unless they are the same path.
uint32_t MoveFileTo(std::string_view oldName, std::string_view newName) {
  std::string from = ResolveFileName(oldName);
  std::string to = ResolveFileName(newName);
  struct stat src, dst;
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  if (::lstat(from.c_str(), &src) != 0) return ErrorFor(errno, from);
  if (::lstat(to.c_str(), &dst) == 0) {
    if (dst.st_dev != src.st_dev || dst.st_ino != src.st_ino) return ERROR_ALREADY_EXISTS;
    // Both names are one file already (a hard link or the same name).
    return from == to ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
  }
  if (S_ISREG(src.st_mode) && HeldByAHandle(from)) return ERROR_SHARING_VIOLATION;
  // The kernel checks and renames in one step, so a target that appeared after the lstat above is
  // not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EEXIST) return ERROR_ALREADY_EXISTS;
    if (err != EINVAL && err != ENOSYS) return ErrorFor(err, to);
    // A file system without the no-replace rename: the check above stands.
    if (::rename(from.c_str(), to.c_str()) != 0) return ErrorFor(errno, to);
  }
  return ERROR_SUCCESS;
}

uint32_t CreateDirectoryAt(std::string_view name) {
  std::string path = ResolveFileName(name);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (::mkdir(path.c_str(), 0777) != 0) {
    // EEXIST becomes ERROR_ALREADY_EXISTS here, where the general mapping would say
    // ERROR_FILE_EXISTS.
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFor(errno, path);
  }
  return ERROR_SUCCESS;
}

// Returns the new directory's name, or an empty string on failure. Nothing here removes the
// directory later; that is left to the caller.
std::string CreatePrivateTempDirectory(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, since its meaning would change with the current directory.
  std::string pattern = (base != nullptr && base[0] == '/') ? std::string(base) : std::string("/tmp");
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern.append(1, '/').append(FileNameToUtf8(prefix)).append("-XXXXXX");
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // a zero byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the directory with mode 0700 under a name nobody held.
  if (::mkdtemp(buffer.data()) == nullptr) return std::string();
  // Turned back into the text form that the other functions here take as a name.
  return FileNameFromUtf8(buffer.data());
}

uint32_t RemoveDirectoryAt(std::string_view name) {
  std::string path = ResolveFileName(name);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // The general mapping would make ENOTDIR a path error; here it says that the name is not a
  // directory.
  if (::rmdir(path.c_str()) != 0) return errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFor(errno, path);
  return ERROR_SUCCESS;
}

namespace {

uint32_t FlushFolderWith(std::string_view folder, int (*flush)(int)) {
  std::string path = ResolveFileName(folder);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // O_DIRECTORY makes the open fail on anything but a folder.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorFor(errno, path);
  uint32_t result = flush(fd) == 0 ? ERROR_SUCCESS : WinErrorFromErrno(errno);
  ::close(fd);
  return result;
}

}  // namespace

// Writes out the whole file system the folder lies on, the contents of other files included.
uint32_t FlushFileSystemOf(std::string_view folder) { return FlushFolderWith(folder, ::syncfs); }

// Writes out the folder itself, which makes names created, renamed or removed in it last through a
// crash.
uint32_t FlushFolder(std::string_view folder) { return FlushFolderWith(folder, ::fsync); }

uint32_t GetFileSizeOf(std::string_view name, int64_t* size) {
  std::string path = ResolveFileName(name);
  struct stat st;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (::stat(path.c_str(), &st) != 0) return ErrorFor(errno, path);
  *size = st.st_size;
  return ERROR_SUCCESS;
}

// Reads in blocks until one comes back empty. After a read error, bytes still holds the part read
// so far.
uint32_t ReadWholeFile(std::string_view name, std::string* bytes) {
  bytes->clear();
  OSFile f;
  if (uint32_t e = f.Open(name, FileOpenOptions{})) return e;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    if (uint32_t e = f.Read(buffer, sizeof buffer, &got)) return e;
    if (got == 0) return ERROR_SUCCESS;
    bytes->append(buffer, got);
  }
}

uint32_t ListDirectory(std::string_view name, std::vector<std::string>* entries) {
  std::string path = ResolveFileName(name);
  // An empty name lists the current directory, where GetFileAttributesOf, for one, reports a path
  // error.
  if (path.empty()) path.assign(1, '.');
  DIR* d = ::opendir(path.c_str());
  if (!d) return errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFor(errno, path);
  // Cleared only once the directory is open, so a failed call leaves the caller's list alone.
  entries->clear();
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    entries->push_back(FileNameFromUtf8(entry));
  }
  ::closedir(d);
  // readdir gives no particular order; sorting by bytes makes the result repeatable, with capitals
  // before small letters.
  std::sort(entries->begin(), entries->end());
  return ERROR_SUCCESS;
}
