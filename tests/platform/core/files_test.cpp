/*
 * Runs the file functions on real files and checks that they answer with Windows error codes, 0
 * meaning success, on a file system that tells upper from lower case. Each test works in its own
 * TempDir, declared before the OSFile handles so that it is destroyed after them. Files are set up
 * and inspected with the standard streams, which bypass the functions under test. Names pass
 * through FileNameFromUtf8 into the suite's form, and paths may use either separator.
 */
#include "platform/core/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/common/file_name_cases.h"

namespace {

class TempDir {
 public:
  // mkdtemp replaces the six X characters inside pattern and returns a pointer into it, so the
  // result is copied to path_ before pattern goes out of scope.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qnfsXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Takes whatever the test left behind, read-only files included: on Linux removing a file
  // depends on the folder's permissions, not the file's.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The unnamed stream is closed at the end of the statement, so the bytes are in the file before
// the next call looks at it. A file already there is replaced.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, just as an empty file does.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the three choices each open has to make; storedName keeps its default.
FileOpenOptions Options(FileAccess access, FileShare share, FileCreate create) {
  FileOpenOptions o;
  o.access = access;
  o.share = share;
  o.create = create;
  return o;
}

}  // namespace

// Besides the shared cases: bytes that would read as a separator or as the
// suite's own escape.
const TFileNameCase kPlatformNameCases[] = {
    {"a\\b.txt", "b.txt", true},                // a backslash is part of a Linux name
    {"\xC2\x81" "41.txt", "A.txt", true},       // U+0081 followed by hex digits
    {"\x81" "41.txt", "\x81" "42.txt", true},   // a lone byte 0x81 followed by hex digits
};

std::vector<TFileNameCase> AllNameCases() {
  std::vector<TFileNameCase> all(std::begin(kFileNameCases), std::end(kFileNameCases));
  all.insert(all.end(), std::begin(kPlatformNameCases), std::end(kPlatformNameCases));
  return all;
}

TEST(Files, EveryNameCrossesToTheSuiteAndBackUnchanged) {
  for (const TFileNameCase& c : AllNameCases()) {
    const std::string inside = FileNameFromUtf8(c.name);
    EXPECT_EQ(FileNameToUtf8(inside), c.name);
    // Two different names must not fall together inside the suite, or an action on one file could
    // reach the other.
    EXPECT_NE(inside, FileNameFromUtf8(c.other)) << c.name;
    EXPECT_EQ(inside.find('?'), std::string::npos) << c.name;
  }
  // Every byte value, and runs that look like escapes.
  std::string all;
  // Starts at 1 because a file name cannot hold a NUL byte.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (const std::string& x : {all, std::string("\xC2\x81" "E6\x81" "E6"), std::string("\x81\x81" "4")})
    EXPECT_EQ(FileNameToUtf8(FileNameFromUtf8(x)), x);
  // Names Windows-1252 holds look as they always did.
  EXPECT_EQ(FileNameFromUtf8("R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.txt"), "R\xE9sum\xE9 \x80.txt");
  // The literal is split because the e that follows is a hex digit and would be read as part of
  // the escape.
  EXPECT_EQ(FileNameToUtf8("Donn\xE9" "es \x80"), "Donn\xC3\xA9" "es \xE2\x82\xAC");
}

TEST(Files, NamesActOnExactlyTheFileNamed) {
  TempDir dir;
  int n = 0;
  for (const TFileNameCase& c : AllNameCases()) {
    // A numbered folder for each case keeps the files of one case out of the listing and lookups
    // of the next.
    const std::string folder = dir / std::to_string(++n);
    std::filesystem::create_directory(folder);
    TFileNameLayout files(folder, c);
    // Named with the Windows separator, as stored paths often are.
    const std::string name = FileNameFromUtf8(folder) + "\\" + FileNameFromUtf8(c.name);
    std::vector<std::string> listed;
    ASSERT_EQ(ListDirectory(FileNameFromUtf8(folder), &listed), 0u);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), FileNameFromUtf8(c.name)), c.present ? 1 : 0) << c.name;
    EXPECT_EQ(FileExists(name), c.present) << c.name;
    OSFile f;
    // The name asked for is not on disk here, so neither opening nor deleting may fall back to the
    // similar one that is.
    if (!c.present) {
      EXPECT_EQ(f.Open(name, FileOpenOptions()), ERROR_FILE_NOT_FOUND) << c.name;
      EXPECT_EQ(DeleteFileAt(name), ERROR_FILE_NOT_FOUND) << c.name;
      EXPECT_TRUE(files.OtherKept()) << c.name;
      continue;
    }
    ASSERT_EQ(f.Open(name, FileOpenOptions()), 0u) << c.name;
    char buffer[200];
    size_t done = 0;
    ASSERT_EQ(f.Read(buffer, sizeof buffer, &done), 0u);
    // The content identifies the file, which shows that the open reached this one and not its
    // neighbour.
    EXPECT_EQ(std::string(buffer, done), files.NameBytes());
    // Has to come before the delete, which is refused with a sharing violation while a handle is
    // open.
    f.Close();
    ASSERT_EQ(DeleteFileAt(name), 0u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(files.name)) << c.name;
    EXPECT_TRUE(files.OtherKept()) << c.name;
  }
}

TEST(Files, OnlyStoredNamesAreFoundInAnotherCaseAndOnlyWhenOneMatches) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Data");
  WriteBytes(dir / "Data/CONTACTS.dat", "x");
  WriteBytes(dir / "secret.txt", "keep");
  WriteBytes(dir / "Twice.dat", "1");
  WriteBytes(dir / "TWICE.dat", "2");
  const std::string folder = dir.path() + "\\";
  // A name the user typed is the name: no other case, nothing deleted.
  EXPECT_FALSE(FileExists(folder + "SECRET.TXT"));
  EXPECT_EQ(DeleteFileAt(folder + "SECRET.TXT"), ERROR_FILE_NOT_FOUND);
  OSFile f;
  EXPECT_EQ(f.Open(folder + "SECRET.TXT", FileOpenOptions()), ERROR_FILE_NOT_FOUND);
  FileOpenOptions create;
  create.access = FileAccess::ReadWrite;
  create.create = FileCreate::CreateAlways;
  create.storedName = true;  // never honoured when the file is made or emptied
  // Makes SECRET.TXT as a second file. Had the stored-name search applied, secret.txt would have
  // been opened and emptied.
  ASSERT_EQ(f.Open(folder + "SECRET.TXT", create), 0u);
  f.Close();
  EXPECT_EQ(ReadBytes(dir / "secret.txt"), "keep");
  // A stored name finds the one file that differs only in case.
  std::string path;
  EXPECT_EQ(ResolveStoredFileName(folder + "data\\contacts.DAT", &path), 0u);
  EXPECT_EQ(path, dir / "Data/CONTACTS.dat");
  FileOpenOptions stored;
  stored.storedName = true;
  EXPECT_EQ(f.Open(folder + "DATA/contacts.dat", stored), 0u);
  f.Close();
  EXPECT_EQ(ResolveStoredFileName(folder + "secret.txt", &path), 0u);  // the exact one of two
  EXPECT_EQ(path, dir / "secret.txt");
  EXPECT_EQ(ResolveStoredFileName(folder + "twice.DAT", &path), ERROR_NAME_NOT_UNIQUE);
  // A failed lookup clears the result, which still held the path of secret.txt.
  EXPECT_EQ(path, "");
  EXPECT_EQ(f.Open(folder + "twice.DAT", stored), ERROR_NAME_NOT_UNIQUE);
  // A missing last part and a missing folder on the way give different codes.
  EXPECT_EQ(ResolveStoredFileName(folder + "Data\\none.dat", &path), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ResolveStoredFileName(folder + "none\\x.dat", &path), ERROR_PATH_NOT_FOUND);
  // Without the stored flag, a new name is made as given beside the other case.
  EXPECT_EQ(ResolveFileName(folder + "DATA/new.DAT"), dir / "DATA/new.DAT");
  // Resolving a name only works out a path: no DATA folder was made, and this check matches case
  // exactly.
  EXPECT_TRUE(DirectoryExists(dir / "Data"));
  EXPECT_FALSE(DirectoryExists(dir / "DATA"));
}

TEST(Files, MissingNamesGiveWindowsCodes) {
  TempDir dir;
  OSFile f;
  FileOpenOptions read = Options(FileAccess::Read, FileShare::Shared, FileCreate::OpenExisting);
  EXPECT_EQ(f.Open(dir / "missing.DAT", read), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(f.Open(dir / "nodir/missing.DAT", read), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(f.Open(dir.path(), read), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(DeleteFileAt(dir / "missing.DAT"), ERROR_FILE_NOT_FOUND);
  uint32_t attributes = 0;
  EXPECT_EQ(GetFileAttributesOf(dir / "nodir/x", &attributes), ERROR_PATH_NOT_FOUND);
  size_t done = 0;
  char c;
  // Every open so far has failed, so the handle is still closed.
  EXPECT_EQ(f.Read(&c, 1, &done), ERROR_INVALID_HANDLE);
  WriteBytes(dir / "exists.DAT", "x");
  EXPECT_EQ(f.Open(dir / "exists.DAT", Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::CreateNew)),
            ERROR_FILE_EXISTS);
  // A new file where a folder or a read-only file stands is refused as
  // Windows refuses it.
  EXPECT_EQ(f.Open(dir.path(), Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::CreateNew)),
            ERROR_ACCESS_DENIED);
  WriteBytes(dir / "readonly.DAT", "x");
  ASSERT_EQ(::chmod((dir / "readonly.DAT").c_str(), 0444), 0);
  // The read-only state outranks the plain answer: the same call on a writable file gives
  // ERROR_FILE_EXISTS.
  EXPECT_EQ(f.Open(dir / "readonly.DAT", Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::CreateNew)),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(f.IsOpen());
}

TEST(Files, CreateAlwaysNeverEmptiesAFileOpenElsewhere) {
  TempDir dir;
  const std::string name = dir / "t.DAT";
  WriteBytes(name, "keep");
  OSFile holder;
  ASSERT_EQ(holder.Open(name, Options(FileAccess::Read, FileShare::Shared, FileCreate::OpenExisting)), 0u);
  OSFile creator;
  // The sharing check has to come before the file is emptied. Truncating as part of the open would
  // lose the content even though the call then fails.
  EXPECT_EQ(creator.Open(name, Options(FileAccess::ReadWrite, FileShare::Exclusive, FileCreate::CreateAlways)),
            ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadBytes(name), "keep");
  EXPECT_EQ(DeleteFileAt(name), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(MoveFileTo(name, dir / "u.DAT"), ERROR_SHARING_VIOLATION);
  holder.Close();
  ASSERT_EQ(creator.Open(name, Options(FileAccess::ReadWrite, FileShare::Exclusive, FileCreate::CreateAlways)), 0u);
  // Starts at -1 so that a call that succeeds without storing a size is noticed.
  int64_t size = -1;
  EXPECT_EQ(creator.Size(&size), 0u);
  EXPECT_EQ(size, 0);
}

TEST(Files, ReadWriteSeekAndEndOfFile) {
  TempDir dir;
  OSFile f;
  ASSERT_EQ(f.Open(dir / "t.DAT", Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::OpenAlways)), 0u);
  size_t done = 0;
  EXPECT_EQ(f.Write("0123456789", 10, &done), 0u);
  EXPECT_EQ(done, 10u);
  int64_t pos = 0;
  // The second argument picks the origin: 0 the start, 1 the current position, 2 the end. From the
  // end of 10 bytes, -3 gives 7; from there -8 would give -1, which is refused.
  EXPECT_EQ(f.Seek(-3, 2, &pos), 0u);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(f.Seek(-8, 1, &pos), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(f.Seek(5000000000LL, 0, &pos), 0u);  // 64-bit offsets
  EXPECT_EQ(pos, 5000000000LL);
  EXPECT_EQ(f.Seek(4, 0, &pos), 0u);
  // Cuts the file at the current position, so 4 of the 10 bytes remain.
  EXPECT_EQ(f.SetEndOfFile(), 0u);
  char buffer[10];
  EXPECT_EQ(f.Seek(0, 0, &pos), 0u);
  // Asking for more than is left is no error: the call succeeds and done tells how many bytes
  // came, here 4.
  EXPECT_EQ(f.Read(buffer, 10, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "0123");
  EXPECT_EQ(f.Flush(), 0u);

  OSFile reader;
  ASSERT_EQ(reader.Open(dir / "t.DAT", Options(FileAccess::Read, FileShare::Shared, FileCreate::OpenExisting)), 0u);
  // The access asked for at the open decides, although the file itself is writable and f has it
  // open for writing.
  EXPECT_EQ(reader.Write("x", 1, &done), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reader.SetEndOfFile(), ERROR_ACCESS_DENIED);
}

// Linux lets root write to a file whose mode forbids it, and lets a file be deleted whatever its
// own mode. The refusals therefore have to come from a check of the attribute, not from the system
// call.
TEST(Files, ReadOnlyAttributeRefusesWritingEvenToTheAdministrator) {
  TempDir dir;
  const std::string name = dir / "ro.DAT";
  WriteBytes(name, "abc");
  ASSERT_EQ(SetFileReadOnly(name, true), 0u);
  uint32_t attributes = 0;
  ASSERT_EQ(GetFileAttributesOf(name, &attributes), 0u);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  OSFile f;
  EXPECT_EQ(f.Open(name, Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::OpenExisting)),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(f.Open(name, Options(FileAccess::ReadWrite, FileShare::Exclusive, FileCreate::CreateAlways)),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteFileAt(name), ERROR_ACCESS_DENIED);
  EXPECT_EQ(f.Open(name, Options(FileAccess::Read, FileShare::Shared, FileCreate::OpenExisting)), 0u);
  f.Close();
  ASSERT_EQ(SetFileReadOnly(name, false), 0u);
  ASSERT_EQ(GetFileAttributesOf(name, &attributes), 0u);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(DeleteFileAt(name), 0u);
  EXPECT_EQ(ReadBytes(name), "");
}

TEST(Files, MoveRefusesAnExistingTarget) {
  TempDir dir;
  WriteBytes(dir / "a.DAT", "a");
  WriteBytes(dir / "b.DAT", "b");
  // The POSIX rename silently replaces an existing target, so the target has to be looked for and
  // refused.
  EXPECT_EQ(MoveFileTo(dir / "a.DAT", dir / "b.DAT"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadBytes(dir / "b.DAT"), "b");
  // Another case is another name: the move makes it beside the other file.
  EXPECT_EQ(MoveFileTo(dir / "a.DAT", dir / "B.dat"), 0u);
  EXPECT_EQ(MoveFileTo(dir / "B.dat", dir / "C.DAT"), 0u);
  EXPECT_EQ(MoveFileTo(dir / "b.DAT", dir / "b.DAT"), 0u);  // onto itself
  std::vector<std::string> entries;
  EXPECT_EQ(ListDirectory(dir.path(), &entries), 0u);
  // The order counts: by byte value the capital C comes before the small b. The file a.DAT has
  // become C.DAT by way of B.dat, which left no entry behind.
  EXPECT_EQ(entries, (std::vector<std::string>{"C.DAT", "b.DAT"}));
  EXPECT_EQ(ReadBytes(dir / "C.DAT"), "a");
  EXPECT_EQ(ReadBytes(dir / "b.DAT"), "b");
}

TEST(Files, LockRulesOfOneHandle) {
  TempDir dir;
  OSFile f;
  ASSERT_EQ(f.Open(dir / "t.DAT", Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::OpenAlways)), 0u);
  // The file is empty, so this range lies beyond its end; locking there is allowed.
  EXPECT_EQ(f.LockRange(0x7FFFFFFF, 1), 0u);
  // A handle conflicts even with its own lock, unlike POSIX record locks, where a process may lock
  // its own range again.
  EXPECT_EQ(f.LockRange(0x7FFFFFFF, 1), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(f.LockRange(10, 0), ERROR_INVALID_PARAMETER);
  // Covers 2047483645 to 2147483645 and so ends two bytes short of the lock at 0x7FFFFFFF, which
  // is 2147483647.
  EXPECT_EQ(f.LockRange(2047483645, 100000001), 0u);
  // An unlock must name the range exactly as it was locked. Part of it is refused and the whole
  // stays locked, as the next call shows.
  EXPECT_EQ(f.UnlockRange(2047483645, 1), ERROR_NOT_LOCKED);
  EXPECT_EQ(f.UnlockRange(2047483645, 100000001), 0u);
  EXPECT_EQ(f.UnlockRange(2047483645, 100000001), ERROR_NOT_LOCKED);
  // Moving the handle keeps its locks.
  OSFile moved = std::move(f);
  EXPECT_EQ(moved.UnlockRange(0x7FFFFFFF, 1), 0u);
}

// Messages say what failed in words, with the system's reason where the
// failing call left one, and never borrow the reason of an earlier failure.
TEST(Files, FailuresAreToldInWords) {
  TempDir dir;
  ASSERT_EQ(CreateDirectoryAt(dir / "sub"), ERROR_SUCCESS);
  uint32_t code = CreateDirectoryAt(dir / "none/sub");
  EXPECT_EQ(FileFailureText(code), "the folder does not exist");
  WriteBytes(dir / "file", "x");
  code = CreateDirectoryAt(dir / "file/sub");
  // The code is the same as for a missing folder; only the system's reason in brackets tells that
  // a file stands in the way.
  EXPECT_EQ(FileFailureText(code), "the folder does not exist (Not a directory)");
  code = CreateDirectoryAt(dir / "sub");
  EXPECT_EQ(FileFailureText(code), "it already exists");
  // Called for its side effect: it keeps the system's reason for the next text that asks about the
  // matching code.
  WinErrorFromErrno(ENOSPC);
  EXPECT_EQ(FileFailureText(ERROR_DISK_FULL), "the disk is full (No space left on device)");
  WinErrorFromErrno(EROFS);
  EXPECT_EQ(FileFailureText(ERROR_ACCESS_DENIED), "access is denied (Read-only file system)");
  // A code the last call did not give stands alone.
  EXPECT_EQ(FileFailureText(ERROR_SHARING_VIOLATION), "another program is using it");
  // ENOSPC was given for this code earlier, but EROFS has come since, so the old reason is no
  // longer added.
  EXPECT_EQ(FileFailureText(ERROR_DISK_FULL), "the disk is full");
  WinErrorFromErrno(EIO);
  // Here the system's text is the whole message, without brackets.
  EXPECT_EQ(FileFailureText(ERROR_IO_DEVICE), "Input/output error");
}
