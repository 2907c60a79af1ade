// Files with the behaviour of a Windows host: sharing modes, byte-range locks
// that conflict between handles of one process as between processes, the
// read-only attribute, case-insensitive names, and Windows error codes.
//
// Names are Windows-1252 texts that may use '\' or '/' as separator, and
// name exactly one file: the bytes of the Linux name, case included. A name
// from the file system that Windows-1252 cannot hold keeps its bytes through
// an escape (FileNameFromUtf8 below), so what the suite hands back reaches the
// system call unchanged. Only a name the suite's own stored record holds may
// be looked up without regard to case (ResolveStoredFileName), and only when
// a single entry matches.
//
// Every operation that can fail returns 0 or a Windows error code (the
// constants below); nothing here throws.
#ifndef QN_PLATFORM_CORE_FILES_H
#define QN_PLATFORM_CORE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Windows error codes, as the engine and the programs expect them.
enum : uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DRIVE = 15,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_WRITE_PROTECT = 19,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_NETWORK_ACCESS_DENIED = 65,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BROKEN_PIPE = 109,
  ERROR_DISK_FULL = 112,
  ERROR_NEGATIVE_SEEK = 131,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_NOT_LOCKED = 158,
  ERROR_BAD_PATHNAME = 161,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_DIRECTORY = 267,
  ERROR_IO_DEVICE = 1117,
  // The suite's own code (bit 29 marks codes an application defines): a
  // stored name matches two or more files that differ only in case.
  ERROR_NAME_NOT_UNIQUE = 0x20000001,
};

// The Windows error code for a C errno value. A value other than 0 also
// becomes this thread's LastFileErrorReason.
uint32_t WinErrorFromErrno(int err);
// The system's own words ("Permission denied", "Read-only file system", "No
// space left on device") for the failure behind the last error code a file
// operation of this thread answered: a Windows code says "access denied"
// alike for a folder without write permission and for a read-only mount,
// and the user needs to know which. Read it right after the failing call.
std::string LastFileErrorReason();
// A failed file operation in plain words for a message ("the disk is full",
// "access is denied (Read-only file system)"): what the code means, with the
// system's own reason where the last call of this thread left one. Read it
// right after the failing call; never a bare number where words are known.
std::string FileFailureText(uint32_t code);

// File attributes (Windows bit values).
enum : uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x01,
  FILE_ATTRIBUTE_HIDDEN = 0x02,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
};

enum class FileAccess { Read, ReadWrite };
// Exclusive: no other handle (of this or another process) may have the file
// open. Shared: others may open it shared, for reading and writing.
enum class FileShare { Exclusive, Shared };
enum class FileCreate {
  OpenExisting,    // fails with ERROR_FILE_NOT_FOUND when missing
  CreateAlways,    // create, or truncate an existing file
  CreateNew,       // create; fails with ERROR_FILE_EXISTS when present
  OpenAlways,      // open, creating an empty file when missing
};

struct FileOpenOptions {
  FileAccess access = FileAccess::Read;
  FileShare share = FileShare::Shared;
  FileCreate create = FileCreate::OpenExisting;
  bool writeThrough = false;  // every write reaches the disk before it returns
  bool randomAccess = false;  // hint: no read-ahead
  // The name is the NativeName of an earlier handle: a Linux path taken as
  // it is.
  bool nativeName = false;
  // The name comes from the suite's own stored record and may differ in case
  // from the file on disk: looked up with ResolveStoredFileName. Honoured for
  // OpenExisting only; a file that is made or emptied is named exactly.
  bool storedName = false;
};

// One open handle. Move-only; the destructor closes it, which also ends its
// byte-range locks and its share of the file.
class OSFile {
 public:
  OSFile() = default;
  ~OSFile();
  OSFile(OSFile&& other) noexcept;
  OSFile& operator=(OSFile&& other) noexcept;
  OSFile(const OSFile&) = delete;
  OSFile& operator=(const OSFile&) = delete;

  // REQUIRES: not open. On failure the handle stays closed.
  uint32_t Open(std::string_view name, const FileOpenOptions& options);
  // Takes over fd, a regular file open for reading and writing at the Linux
  // path nativeName and holding its share lock exclusively, as an
  // exclusive read-write handle. REQUIRES: not open.
  uint32_t Adopt(int fd, std::string nativeName);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor number, -1 when closed.
  int Handle() const { return fd_; }
  // The Linux path the handle was opened with (its name resolved).
  const std::string& NativeName() const { return path_; }
  // The device and inode of the file as it was opened (two names with the
  // same pair are one file).
  uint64_t Device() const { return device_; }
  uint64_t Inode() const { return inode_; }
  // Whether the file this handle holds still lies at the path it was opened
  // with: another handle may have removed or renamed it since. *size gets
  // its length when it does.
  bool StillNamed(int64_t* size);
  // Removes the file this handle holds and closes the handle; refused with
  // ERROR_SHARING_VIOLATION (the handle staying open) while another handle
  // holds the file too.
  uint32_t CloseAndDelete();

  // Reads up to count bytes at the current position; *done gets the count
  // read (0 at the end of the file).
  uint32_t Read(void* buffer, size_t count, size_t* done);
  // Writes count bytes at the current position; *done gets the count written.
  uint32_t Write(const void* buffer, size_t count, size_t* done);
  // origin 0 = start, 1 = current, 2 = end. A resulting negative position
  // fails with ERROR_NEGATIVE_SEEK.
  uint32_t Seek(int64_t offset, int origin, int64_t* newPosition);
  uint32_t Size(int64_t* size);
  // The end of the file becomes the current position.
  uint32_t SetEndOfFile();
  uint32_t Flush();

  // Windows byte-range locks: exclusive, may lie beyond the end of the file,
  // conflict with every other handle's locks (in this or another process).
  // A lock that overlaps one of this handle's own locks fails too; an unlock
  // must name one of this handle's locks exactly (first byte and length),
  // else ERROR_NOT_LOCKED. A refused lock gives ERROR_LOCK_VIOLATION.
  uint32_t LockRange(uint64_t first, uint64_t length);
  uint32_t UnlockRange(uint64_t first, uint64_t length);

  // While the caller knows that no other handle can change the file's
  // length (it holds the lock every writer of the file takes), the length
  // is asked of the system once and then kept by this handle's own writes;
  // false forgets it again. A handle holding the file exclusively keeps it
  // anyway.
  void KeepLength(bool keep);

  // The first length bytes of the file as they lie in the system's cache,
  // mapped for reading: what another handle writes shows at once, with no
  // call into the system. Null when the file is shorter or cannot be
  // mapped. The view stays valid until the handle closes and must not be
  // read beyond length (nor, should another program cut the file below
  // length meanwhile, at all).
  const volatile uint8_t* MapHead(size_t length);

 private:
  struct Range {
    uint64_t first;
    uint64_t length;
  };
  int fd_ = -1;
  std::string path_;
  // The position is kept here and every read and write names it, so that a
  // seek costs no call into the system.
  int64_t position_ = 0;
  // The file's length while this handle holds it exclusively (no other
  // handle can write it then) or keeps it (KeepLength), else -1: asked of
  // the system each time.
  int64_t size_ = -1;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  bool exclusive_ = false;   // opened with FileShare::Exclusive
  bool keepLength_ = false;  // see KeepLength
  bool writable_ = false;  // opened with read-write access
  bool lockWritable_ = false;  // the descriptor takes write locks
  std::vector<Range> locks_;
  void* head_ = nullptr;  // the mapped view of MapHead
  size_t headLength_ = 0;
  void UnmapHead();
};

// The Linux path for a name: separators turned to '/' and the text turned
// into the name's bytes (FileNameToUtf8). Exactly the name given; no folder
// is searched.
std::string ResolveFileName(std::string_view name);

// The Linux path of a file that the suite's own stored record names (a
// table's file, a fax file kept in a table), whose case on disk may differ:
// the exact name when it exists, else for each missing component the one
// entry of its folder that matches without regard to case. Two or more
// matching entries give ERROR_NAME_NOT_UNIQUE (*path empty), none
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (*path the exact name).
// Never for a name the user picked or typed, and never to delete, overwrite
// or replace a file.
uint32_t ResolveStoredFileName(std::string_view name, std::string* path);

bool FileExists(std::string_view name);       // a file, not a directory
bool DirectoryExists(std::string_view name);
// Attributes of a file or directory; the read-only attribute is set when
// nobody may write it (no write permission bit at all).
uint32_t GetFileAttributesOf(std::string_view name, uint32_t* attributes);
// ERROR_SUCCESS when this program may write the file; otherwise the
// system's refusal (LastFileErrorReason says it: "Permission denied",
// "Read-only file system").
uint32_t WriteAccessOf(std::string_view name);
// Setting read-only removes every write bit; clearing it gives the owner
// write permission back.
uint32_t SetFileReadOnly(std::string_view name, bool readOnly);
// Fails with ERROR_SHARING_VIOLATION while a handle holds the file
// exclusively, as Windows refuses to delete an open file.
uint32_t DeleteFileAt(std::string_view name);
// Refuses an existing target (ERROR_ALREADY_EXISTS) and a file held
// exclusively (ERROR_SHARING_VIOLATION).
uint32_t MoveFileTo(std::string_view oldName, std::string_view newName);
uint32_t CreateDirectoryAt(std::string_view name);
// A new directory that only this user may enter, made exclusively (a fresh
// name each call) inside the user's temporary folder ($TMPDIR, else /tmp),
// its name starting with prefix. Empty when it cannot be made.
std::string CreatePrivateTempDirectory(std::string_view prefix);
uint32_t RemoveDirectoryAt(std::string_view name);
// Every file written on the file system that holds the folder reaches the
// disk: one call for many files where each file's own flush would wait for
// the disk once per file.
uint32_t FlushFileSystemOf(std::string_view folder);
// The folder's entries (names made, renamed or removed in it) reach the disk.
uint32_t FlushFolder(std::string_view folder);
// The size of a file by name, without opening it.
uint32_t GetFileSizeOf(std::string_view name, int64_t* size);
// The whole content of a file, read to its end.
uint32_t ReadWholeFile(std::string_view name, std::string* bytes);
// The names (FileNameFromUtf8) of the entries of a directory, without "." and
// "..".
uint32_t ListDirectory(std::string_view name, std::vector<std::string>* entries);

// Conversions of file names at the edge between the system's Windows-1252
// texts and the names of the Linux file system (UTF-8 by convention, but any
// bytes but '/' and NUL). FileNameToUtf8(FileNameFromUtf8(x)) == x for every
// byte string x:
//   - a character Windows-1252 holds becomes its byte, so such names look
//     as they always did and stored names keep working;
//   - every byte of any other character, every byte that is not part of
//     valid UTF-8, and the bytes of U+0081 and '\' (which would read as the
//     escape and as a separator) become the escape kFileNameEscape followed
//     by the byte in two hex digits: "\x81" "E6" "\x81" "97" "\x81" "A5"
//     for U+65E5.
// 0x81 is a byte Windows-1252 leaves undefined, so no text holds it as a
// character. FileNameToUtf8 turns an escape (hex digits in either case)
// back into its byte and every other byte into its character's UTF-8.
inline constexpr char kFileNameEscape = '\x81';
std::string FileNameToUtf8(std::string_view text);
std::string FileNameFromUtf8(std::string_view utf8);
// Whether the text holds an escape, i.e. a name Windows-1252 cannot show.
bool HasFileNameEscape(std::string_view text);

#endif  // QN_PLATFORM_CORE_FILES_H
