#include "platform/core/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qnfsXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

FileOpenOptions Options(FileAccess access, FileShare share, FileCreate create) {
  FileOpenOptions o;
  o.access = access;
  o.share = share;
  o.create = create;
  return o;
}

}  // namespace

TEST(Files, ResolvesNamesWithoutRegardToCaseAndBothSeparators) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Data");
  WriteBytes(dir / "Data/CONTACTS.dat", "x");
  EXPECT_EQ(ResolveFileName(dir.path() + "\\data\\contacts.DAT"), dir / "Data/CONTACTS.dat");
  EXPECT_EQ(ResolveFileName(dir / "DATA/new.DAT"), dir / "Data/new.DAT");  // keeps a new name as given
  EXPECT_EQ(ResolveFileName(dir / "none/x.DAT"), dir / "none/x.DAT");
  EXPECT_TRUE(FileExists(dir / "data\\Contacts.Dat"));
  EXPECT_FALSE(FileExists(dir / "Data"));
  EXPECT_TRUE(DirectoryExists(dir / "DATA"));
}

TEST(Files, NamesCrossToUtf8AndBack) {
  const std::string text = "Donn\xE9" "es \x80 \x81";
  EXPECT_EQ(FileNameToUtf8(text), "Donn\xC3\xA9" "es \xE2\x82\xAC \xC2\x81");
  EXPECT_EQ(FileNameFromUtf8(FileNameToUtf8(text)), text);
  EXPECT_EQ(FileNameFromUtf8("\xE4\xB8\xAD \xFF"), "? ?");
  TempDir dir;
  WriteBytes(dir / "R\xC3\xA9SUM\xC3\x89.txt", "x");  // on disk in UTF-8
  EXPECT_TRUE(FileExists(dir.path() + "/r\xE9sum\xE9.TXT"));  // asked in Windows-1252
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
  EXPECT_EQ(f.Read(&c, 1, &done), ERROR_INVALID_HANDLE);
  WriteBytes(dir / "exists.DAT", "x");
  EXPECT_EQ(f.Open(dir / "EXISTS.dat", Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::CreateNew)),
            ERROR_FILE_EXISTS);
}

TEST(Files, CreateAlwaysNeverEmptiesAFileOpenElsewhere) {
  TempDir dir;
  const std::string name = dir / "t.DAT";
  WriteBytes(name, "keep");
  OSFile holder;
  ASSERT_EQ(holder.Open(name, Options(FileAccess::Read, FileShare::Shared, FileCreate::OpenExisting)), 0u);
  OSFile creator;
  EXPECT_EQ(creator.Open(name, Options(FileAccess::ReadWrite, FileShare::Exclusive, FileCreate::CreateAlways)),
            ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadBytes(name), "keep");
  EXPECT_EQ(DeleteFileAt(name), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(MoveFileTo(name, dir / "u.DAT"), ERROR_SHARING_VIOLATION);
  holder.Close();
  ASSERT_EQ(creator.Open(name, Options(FileAccess::ReadWrite, FileShare::Exclusive, FileCreate::CreateAlways)), 0u);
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
  EXPECT_EQ(f.Seek(-3, 2, &pos), 0u);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(f.Seek(-8, 1, &pos), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(f.Seek(5000000000LL, 0, &pos), 0u);  // 64-bit offsets
  EXPECT_EQ(pos, 5000000000LL);
  EXPECT_EQ(f.Seek(4, 0, &pos), 0u);
  EXPECT_EQ(f.SetEndOfFile(), 0u);
  char buffer[10];
  EXPECT_EQ(f.Seek(0, 0, &pos), 0u);
  EXPECT_EQ(f.Read(buffer, 10, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "0123");
  EXPECT_EQ(f.Flush(), 0u);

  OSFile reader;
  ASSERT_EQ(reader.Open(dir / "t.DAT", Options(FileAccess::Read, FileShare::Shared, FileCreate::OpenExisting)), 0u);
  EXPECT_EQ(reader.Write("x", 1, &done), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reader.SetEndOfFile(), ERROR_ACCESS_DENIED);
}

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
  EXPECT_EQ(MoveFileTo(dir / "a.DAT", dir / "B.dat"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadBytes(dir / "b.DAT"), "b");
  EXPECT_EQ(MoveFileTo(dir / "a.DAT", dir / "c.DAT"), 0u);
  EXPECT_EQ(ReadBytes(dir / "c.DAT"), "a");
  EXPECT_EQ(MoveFileTo(dir / "c.DAT", dir / "C.DAT"), 0u);  // a change of case only
  std::vector<std::string> entries;
  EXPECT_EQ(ListDirectory(dir.path(), &entries), 0u);
  EXPECT_EQ(entries, (std::vector<std::string>{"C.DAT", "b.DAT"}));
}

TEST(Files, LockRulesOfOneHandle) {
  TempDir dir;
  OSFile f;
  ASSERT_EQ(f.Open(dir / "t.DAT", Options(FileAccess::ReadWrite, FileShare::Shared, FileCreate::OpenAlways)), 0u);
  EXPECT_EQ(f.LockRange(0x7FFFFFFF, 1), 0u);
  EXPECT_EQ(f.LockRange(0x7FFFFFFF, 1), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(f.LockRange(10, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(f.LockRange(2047483645, 100000001), 0u);
  EXPECT_EQ(f.UnlockRange(2047483645, 1), ERROR_NOT_LOCKED);
  EXPECT_EQ(f.UnlockRange(2047483645, 100000001), 0u);
  EXPECT_EQ(f.UnlockRange(2047483645, 100000001), ERROR_NOT_LOCKED);
  // Moving the handle keeps its locks.
  OSFile moved = std::move(f);
  EXPECT_EQ(moved.UnlockRange(0x7FFFFFFF, 1), 0u);
}
