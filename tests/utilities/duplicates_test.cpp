/*
 * Checks the Adler-32 checksum against zlib and the marking of true duplicates against known
 * contents and the jdupes tool. Files are written to a temporary folder and described by hand-made
 * entries, without a scan. A group is a range of the list with both ends included; checking it
 * computes checksums and marks the entries that have a byte-equal partner. A mark describes the
 * file as it was when checked, so it is tested again after the file changes.
 */
#include "utilities/duplicates.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "platform/core/exceptions.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

uint32_t Zlib(uint32_t start, const std::string& data) {
  return static_cast<uint32_t>(
      adler32(start, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct Dups : ::testing::Test {
  Dups() {
    char name[] = "/tmp/qn-dup-XXXXXX";
    root = ::mkdtemp(name);
    dir.Name = root;
  }
  ~Dups() override { Shell("rm -rf '" + root + "'"); }
  // The entry's size and time must match the file on disk, since StillTrueDup is later tested
  // against changes to either. The folder owns the entry and list only points to it, so clearing
  // list frees nothing.
  TFileInfo* Add(const std::string& name, const std::string& content) {
    std::ofstream(root + "/" + name, std::ios::binary) << content;
    auto f = std::make_unique<TFileInfo>();
    f->Name = name;
    f->Size = static_cast<int64_t>(content.size());
    struct stat st {};
    ::lstat((root + "/" + name).c_str(), &st);
    f->MTime = st.st_mtim.tv_sec;
    f->Parent = &dir;
    list.push_back(f.get());
    dir.Files.push_back(std::move(f));
    return list.back();
  }
  // One letter for each entry in list order, so "TT-" means the first two are marked.
  std::string Marks() {
    std::string out;
    for (const TFileInfo* f : list) out += f->TrueDup ? 'T' : '-';
    return out;
  }
  std::string root;
  TDirInfo dir;
  std::vector<TFileInfo*> list;
};

}  // namespace

TEST(Adler32, AgreesWithZlibAtTheEdges) {
  // A null buffer gives 1, zlib's initial value, whatever start is passed.
  EXPECT_EQ(Adler32(0, nullptr, 0), 1u);
  EXPECT_EQ(Adler32(1, "", 0), 1u);
  std::mt19937 random(7);
  std::string noise(1 << 20, 0);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string ff(1 << 20, '\xFF');
  // 5552 is the longest run zlib sums before it must reduce by 65521 to stay within 32 bits; bytes
  // of 0xFF push the sums highest.
  for (size_t size : {1, 31, 32, 33, 63, 64, 65, 5551, 5552, 5553, 5552 * 2 + 17, 65535, 65536, 65537, 1 << 20}) {
    for (const std::string* data : std::initializer_list<const std::string*>{&noise, &ff}) {
      for (size_t offset : {0, 1, 7}) {
        // Near the end of the data the part gets shorter: size 1 << 20 at offset 7 leaves
        // 1,048,569 bytes.
        std::string part = data->substr(offset, std::min(size, data->size() - offset));
        // 0xFFF0FFF0 sets both halves to 65520, the largest remainder modulo 65521.
        for (uint32_t start : {0u, 1u, 0xFFF0FFF0u}) {
          EXPECT_EQ(Adler32(start, part.data(), part.size()), Zlib(start, part)) << size << " " << offset;
          if (size <= 65536) {
            EXPECT_EQ(Adler32Reference(start, part.data(), part.size()), Zlib(start, part)) << size;
          }
        }
      }
    }
  }
}

TEST_F(Dups, FileChecksumsStartFromZeroAndRefuseOddFiles) {
  Add("empty", "");
  // Starting from 0 makes an empty file sum to 0, where the usual start of 1 would give 1.
  EXPECT_EQ(FileAdler32(root + "/empty"), 0u);
  // Two full blocks of 64 KiB and a short one of 5 bytes.
  std::string content(65536 * 2 + 5, 'q');
  Add("blocks", content);
  EXPECT_EQ(FileAdler32(root + "/blocks"), Zlib(0, content));
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  // A plain blocking open of a pipe would wait for a writer, so the refusal also keeps this test
  // from hanging.
  EXPECT_THROW(FileAdler32(root + "/pipe"), EFOpenError);
  ::symlink((root + "/blocks").c_str(), (root + "/link").c_str());
  EXPECT_THROW(FileAdler32(root + "/link"), EFOpenError);
  EXPECT_THROW(FileAdler32(root + "/missing"), EFOpenError);
}

TEST_F(Dups, OnlyRowsWithAByteEqualPartnerAreMarked) {
  struct Case { std::vector<std::string> contents; const char* marks; };
  // "x=131" and "x=212" have one Adler-32 sum.
  const Case cases[] = {
      {{"same", "same"}, "TT"},
      {{"same", "diff"}, "--"},
      {{"abcd", "abcd", "wxyz"}, "TT-"},
      {{"wxyz", "abcd", "abcd"}, "-TT"},
      {{"x=131", "x=212"}, "--"},
      {{"lone"}, "-"},
  };
  // The digits of both add up to 149, and weighted by position to 298 (3*49 + 2*51 + 49 and 3*50 +
  // 2*49 + 50). Only comparing the bytes can tell the two apart.
  ASSERT_EQ(Zlib(0, "x=131"), Zlib(0, "x=212"));
  int n = 0;
  for (const Case& c : cases) {
    list.clear();
    // n runs on across the cases, so files left from earlier ones are not overwritten.
    for (const std::string& content : c.contents) Add("f" + std::to_string(n++), content);
    CheckGroup(list, 0, list.size() - 1);
    EXPECT_EQ(Marks(), c.marks) << c.contents[0];
    for (const TFileInfo* f : list) EXPECT_TRUE(f->CheckSumDone);
  }
}

TEST_F(Dups, AGroupCutByAnUnreadableFileMarksNone) {
  Add("a", "1234");
  Add("b", "1234");
  Add("c", "1234");
  CheckGroup(list, 0, 2);
  EXPECT_EQ(Marks(), "TTT");
  fs::remove(root + "/b");
  // The second check drops the marks and checksum flags of the first, reads a, then throws at b.
  // The old marks must not survive the failure.
  EXPECT_THROW(CheckGroup(list, 0, 2), EFOpenError);
  EXPECT_EQ(Marks(), "---");
  EXPECT_TRUE(list[0]->CheckSumDone);
  EXPECT_FALSE(list[1]->CheckSumDone);
}

TEST_F(Dups, AMarkLapsesWhenTheFileChanged) {
  Add("a", "1234");
  Add("b", "1234");
  CheckGroup(list, 0, 1);
  EXPECT_TRUE(StillTrueDup(list[0]));
  // The size goes from 4 to 5 bytes, which ends the mark whatever the time says.
  std::ofstream(root + "/a", std::ios::binary) << "12345";
  EXPECT_FALSE(StillTrueDup(list[0]));
  // Here only the modification time changes; the content is still equal, yet the mark lapses.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ::utimensat(AT_FDCWD, (root + "/b").c_str(), times, 0);
  EXPECT_FALSE(StillTrueDup(list[1]));
}

TEST_F(Dups, GroupsFollowNamesUnlessIgnored) {
  Add("x", "aa");
  Add("x2", "aa");
  Add("y", "bb");
  size_t first, last;
  // All three files are 2 bytes long, so ignoring names gives the range 0 to 2; with names
  // counted, x2 stands alone.
  GroupOf(list, 1, true, first, last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 2u);
  GroupOf(list, 1, false, first, last);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 1u);
}

// After checking every group, the true duplicates are the files jdupes
// finds (hard links as separate names, empty files alike).
TEST_F(Dups, TrueDuplicatesAreWhatJdupesFinds) {
  if (Shell("command -v jdupes").empty()) GTEST_SKIP() << "jdupes is not installed";
  std::mt19937 random(3);
  for (int i = 0; i < 60; ++i) {
    int kind = static_cast<int>(random() % 6);
    // Six lengths (1 to 501 bytes) and two letters allow only 12 contents for 60 files, so
    // duplicates are certain. The fixed seed repeats the same files at each run.
    std::string content = std::string(static_cast<size_t>(kind) * 100 + 1, static_cast<char>('a' + random() % 2));
    Add("f" + std::to_string(i), content);
  }
  Add("e1", "");
  Add("e2", "");
  Add("c1", "x=131");
  Add("c2", "x=212");
  std::vector<TFileInfo*> files = list;
  TDuplicateRuns d = FindDuplicates(files);
  // Steps from group to group: last is included, so the next one starts at last + 1.
  for (size_t i = 0; i < d.List.size();) {
    size_t first, last;
    GroupOf(d.List, i, true, first, last);
    CheckGroup(d.List, first, last);
    i = last + 1;
  }
  std::set<std::string> ours, theirs;
  for (const TFileInfo* f : d.List)
    if (f->TrueDup) ours.insert(f->GetFullPath());
  // -r goes into subfolders, -H takes hard links as duplicates, -z includes empty files and -q
  // hides the progress. Blank lines separate the sets, so what is compared is all the paths
  // together, not how they are grouped.
  std::istringstream out(Shell("jdupes -r -H -z -q '" + root + "'"));
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) theirs.insert(line);
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, theirs);
}
