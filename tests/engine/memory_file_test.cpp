/*
 * Checks a file kept in memory against the behaviour expected of a disk file, first alone and then
 * through the list that finds such files by name. Handles come from AddHandle or from the list's
 * create and open calls, and RemoveHandle ends either kind. That order matters in the list tests,
 * since a file with an open handle refuses to be created again, renamed or deleted. Refusals are
 * read from return values: false, 0 or a negative code.
 */
#include "engine/memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/engine_error.h"

TEST(MemoryFile, CapacityGrowsInStepsOf65535) {
  struct Case { int32_t size; int32_t capacity; };
  // Capacity is the size rounded up to a multiple of 65535: 65536 needs a second step, 131070,
  // which a size of 131070 fills exactly.
  const Case cases[] = {{0, 0}, {1, 65535}, {65535, 65535}, {65536, 131070}, {131070, 131070}};
  for (const Case& c : cases) {
    TMemoryFile file("T.DAT");
    file.SetSize(c.size);
    EXPECT_EQ(file.Capacity(), c.capacity) << c.size;
    EXPECT_EQ(file.Size(), c.size);
  }
}

TEST(MemoryFile, ReadStopsAtTheEndAndZeroWriteTruncates) {
  TMemoryFile file("T.DAT");
  int32_t h = file.AddHandle();
  const char text[] = "0123456789";
  EXPECT_EQ(file.Write(h, text, 10), 10);
  char buffer[16] = {};
  EXPECT_EQ(file.Seek(h, 6, 0), 6);
  EXPECT_EQ(file.Read(h, buffer, 10), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file.Seek(h, 0, 1), 10);
  EXPECT_EQ(file.Read(h, buffer, 10), 0);
  // Origin 1 counts from the current position, 10 - 20 = -10; the seek itself accepts a negative
  // position.
  EXPECT_EQ(file.Seek(h, -20, 1), -10);
  EXPECT_EQ(file.Read(h, buffer, 4), 0);  // before the start
  file.Seek(h, 4, 0);
  // A zero-length write cuts the file at the position, here 4, and still returns 0, so only the
  // size shows the effect.
  EXPECT_EQ(file.Write(h, text, 0), 0);
  EXPECT_EQ(file.Size(), 4);
  // Growing again over the cut bytes shows zeros, as a disk file would.
  file.Seek(h, 8, 0);
  file.Write(h, "x", 1);
  file.Seek(h, 0, 0);
  EXPECT_EQ(file.Read(h, buffer, 16), 9);
  // Bytes 4 to 7 held "4567" before the cut; memcmp is used because the zeros would end a C
  // string.
  EXPECT_EQ(std::memcmp(buffer, "0123\0\0\0\0x", 9), 0);
  EXPECT_EQ(file.Read(999, buffer, 1), 0);
  EXPECT_EQ(file.Write(999, text, 1), 0);
}

TEST(MemoryFile, LocksRefuseOverlapAndUnlockNeedsTheExactRange) {
  TMemoryFile file("T.DAT");
  EXPECT_TRUE(file.Lock(100, 10));
  EXPECT_FALSE(file.Lock(105, 10));
  EXPECT_FALSE(file.Lock(95, 6));  // an existing lock starts inside the new range
  // The first lock covers 100 to 109, so 110 is free.
  EXPECT_TRUE(file.Lock(110, 10));
  EXPECT_FALSE(file.Unlock(100, 5));
  EXPECT_TRUE(file.Unlock(100, 10));
  EXPECT_TRUE(file.Lock(2147483647, 1));  // far past the end
  // This range ends at 2147483646, just below the lock above, whose start plus length exceeds a
  // signed 32-bit integer.
  EXPECT_TRUE(file.Lock(2147418112, 65535));
  EXPECT_FALSE(file.Lock(2147483646, 1));
}

TEST(MemoryFile, ClosingAHandleEndsItsLocks) {
  TMemoryFile file("T.DAT");
  int32_t a = file.AddHandle();
  int32_t b = file.AddHandle();
  EXPECT_NE(a, b);
  EXPECT_GT(a, 0);
  EXPECT_TRUE(file.Lock(5, 1, a));
  EXPECT_FALSE(file.Unlock(5, 1, b));
  EXPECT_FALSE(file.Lock(5, 1, b));
  file.RemoveHandle(a);
  EXPECT_TRUE(file.Lock(5, 1, b));
  file.RemoveHandle(12345);  // unknown: ignored
  EXPECT_EQ(file.OpenHandles(), 1);
}

TEST(MemoryFileList, CreateOpenAndShareRules) {
  TMemoryFileList list;
  EXPECT_EQ(list.CreateMemoryFile("C:\\Data\\ .DAT"), -11010);
  int32_t h = list.CreateMemoryFile("C:\\Data\\Temp.DAT");
  ASSERT_GT(h, 0);
  TMemoryFile* file = list.FindMemoryFile("  c:\\data\\TEMP.dat ");
  ASSERT_NE(file, nullptr);
  // Creation holds the file exclusively, so even the shared open below fails until h is removed.
  EXPECT_TRUE(file->Exclusive());
  file->Write(h, "abc", 3);
  EXPECT_EQ(list.CreateMemoryFile("C:\\Data\\Temp.DAT"), -11013);
  EXPECT_EQ(list.OpenMemoryFile("C:\\Data\\Temp.DAT", false), -11013);
  EXPECT_FALSE(list.DeleteMemoryFile("C:\\Data\\Temp.DAT"));
  file->RemoveHandle(h);

  int32_t s1 = list.OpenMemoryFile("C:\\Data\\Temp.DAT", false);
  int32_t s2 = list.OpenMemoryFile("C:\\Data\\Temp.DAT", false);
  ASSERT_GT(s1, 0);
  ASSERT_GT(s2, 0);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(file->Size(), 3);
  EXPECT_EQ(list.OpenMemoryFile("C:\\Data\\Temp.DAT", true), -11013);
  file->RemoveHandle(s1);
  file->RemoveHandle(s2);
  EXPECT_EQ(list.OpenMemoryFile("Missing.DAT", false), -11010);

  // Creating a closed file again empties it.
  h = list.CreateMemoryFile("C:\\Data\\Temp.DAT");
  // The pointer found earlier is still used: creating again empties the same object.
  EXPECT_EQ(file->Size(), 0);
  file->RemoveHandle(h);
  EXPECT_EQ(list.Count(), 1);
}

TEST(MemoryFileList, RenameCopyAndDelete) {
  TMemoryFileList list;
  int32_t h = list.CreateMemoryFile("A.DAT");
  TMemoryFile* a = list.FindMemoryFile("A.DAT");
  // 200000 bytes pass three capacity steps (196605), and the pattern repeats every 256 bytes, so
  // data shifted by one step of 65535 would not match.
  std::vector<char> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  a->Write(h, data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(list.CopyMemoryFile(*a, h, "A.DAT"), -11013);  // never onto itself
  EXPECT_EQ(list.CopyMemoryFile(*a, h, "B.DAT"), 0);
  TMemoryFile* b = list.FindMemoryFile("B.DAT");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->OpenHandles(), 0);
  ASSERT_EQ(b->Size(), 200000);
  EXPECT_EQ(std::memcmp(b->Data(), data.data(), data.size()), 0);
  EXPECT_FALSE(list.RenameMemoryFile("A.DAT", "C.DAT"));  // open
  a->RemoveHandle(h);
  // Names match without regard to case, so b.dat collides with B.DAT.
  EXPECT_FALSE(list.RenameMemoryFile("A.DAT", "b.dat"));  // name taken
  EXPECT_TRUE(list.RenameMemoryFile("A.DAT", "C.DAT"));
  EXPECT_FALSE(list.MemoryFileExists("A.DAT"));
  EXPECT_TRUE(list.DeleteMemoryFile("c.dat"));
  EXPECT_FALSE(list.DeleteMemoryFile("c.dat"));
  EXPECT_EQ(list.Count(), 1);
}
