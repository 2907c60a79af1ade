/*
 * Checks the disk scan against real folders in /tmp, with du as the independent measure, and then
 * the duplicate search and file removal on trees built by hand. A scan returns a tree of folders
 * that own their files and subfolders, along with a flat list of pointers into it, so the result
 * must outlive any pointer taken from it. Folder totals take in everything below them, and Size
 * includes the slack. The remaining cases cover dates, missing or closed folders, very deep trees
 * and stopping a running scan.
 */
#include "utilities/disk_usage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/os/drives.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

struct Fixture : ::testing::Test {
  Fixture() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qn-du-XXXXXX";
    root = ::mkdtemp(name);
  }
  ~Fixture() override { Shell("rm -rf '" + root + "'"); }
  // Creates missing parent folders first. The temporary stream closes at the end of its statement,
  // so the bytes are written out before a scan looks at the file.
  void Write(const std::string& rel, size_t size, char fill = 'a') {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary) << std::string(size, fill);
  }
  // Looks at direct subfolders only, so a deeper folder is reached one call at a time. The parent
  // keeps ownership of the result.
  static const TDirInfo* Find(const TDirInfo* dir, const std::string& name) {
    for (const auto& d : dir->Dirs)
      if (d->Name == name) return d.get();
    return nullptr;
  }
  std::string root;
};

// The sum of `du` over the regular files below dir (du counts each
// directory's own blocks too; the scan counts files only).
int64_t DuFiles(const std::string& dir, const std::string& unit) {
  // With -l, du counts each hard-linked name, as the scan does. find may split the files over
  // several du runs, so awk adds up the lines itself, and "%.0f" keeps a large sum out of exponent
  // form, which stoll would cut short.
  std::string out = Shell("find '" + dir + "' -type f -exec du -l " + unit + " {} + | awk '{s+=$1} END {printf \"%.0f\", s}'");
  return std::stoll(out);
}

}  // namespace

TEST_F(Fixture, SizesAndSlackAgreeWithDu) {
  // Sizes are built from the drive's own cluster, so the edge cases stay at the edge on any file
  // system.
  const int64_t cluster = DriveClusterSize(root);
  Write("a/empty", 0);
  Write("a/one", 1);
  Write("a/b/cluster", static_cast<size_t>(cluster));
  Write("a/b/more", static_cast<size_t>(cluster) + 1);
  Write("a/b/c/big", 100000);
  Write("top", 10);
  ::link((root + "/top").c_str(), (root + "/a/top-link").c_str());
  ::symlink((root + "/a/b/c/big").c_str(), (root + "/a/symlink").c_str());
  ::mkfifo((root + "/a/fifo").c_str(), 0600);

  TScanResult r = ScanDrive(root);
  ASSERT_EQ(r.ErrorText, "");
  ASSERT_TRUE(r.Root);
  EXPECT_EQ(r.ClusterSize, cluster);
  EXPECT_EQ(r.Root->Name, root);
  // Six files are written, and top-link is the seventh.
  EXPECT_EQ(r.AllFiles.size(), 7u);  // each hard-link name; no link, no pipe
  EXPECT_EQ(r.Root->FileCount, 7);
  EXPECT_EQ(r.Root->DirCount, 3);
  // FolderCount includes the root, DirCount does not: a, a/b and a/b/c make 3, and the root makes
  // 4.
  EXPECT_EQ(r.FolderCount, 4);
  for (const TFileInfo* f : r.AllFiles) {
    if (f->Name == "empty" || f->Name == "cluster") {
      EXPECT_EQ(f->Slack, 0) << f->Name;
    }
    if (f->Name == "one") {
      // With clusters of 4096 bytes, a one-byte file leaves 4095 unused.
      EXPECT_EQ(f->Slack, cluster - 1);
    }
    if (f->Name == "big") {
      EXPECT_EQ(f->GetFullPath(), root + "/a/b/c/big");
    }
  }
  // Every directory against du: lengths, and lengths with slack (plain
  // files take whole clusters).
  std::map<std::string, const TDirInfo*> dirs{{root, r.Root.get()}};
  const TDirInfo* a = Find(r.Root.get(), "a");
  ASSERT_TRUE(a);
  const TDirInfo* b = Find(a, "b");
  ASSERT_TRUE(b);
  dirs[root + "/a"] = a;
  dirs[root + "/a/b"] = b;
  for (const auto& [path, dir] : dirs) {
    // Taking the slack off Size leaves the plain lengths, which du gives with -b; with -B1 it
    // gives the space allocated.
    EXPECT_EQ(dir->Size - dir->Slack, DuFiles(path, "-b")) << path;
    EXPECT_EQ(dir->Size, DuFiles(path, "-B1")) << path;
  }
  // With clusters of 4096 bytes, top adds 10 + 4086 = 4096 to what a holds.
  EXPECT_EQ(r.Root->Size, a->Size + 10 + SlackOf(10, cluster));
}

TEST_F(Fixture, ASparseFileCountsByItsLength) {
  Write("s/sparse", 0);
  // Growing the file writes no data, so it has a length of 3 GiB and hardly any blocks. The length
  // is past the signed 32-bit range and a whole number of ordinary clusters, so no slack is added
  // and the root's Size equals the plain length.
  fs::resize_file(root + "/s/sparse", 3ll << 30);
  TScanResult r = ScanDrive(root);
  ASSERT_EQ(r.AllFiles.size(), 1u);
  EXPECT_EQ(r.AllFiles[0]->Size, 3ll << 30);
  EXPECT_EQ(r.Root->Size, DuFiles(root, "-b"));
}

TEST_F(Fixture, DatesFromTheYear2300OnStayZero) {
  Write("late", 1);
  Write("now", 1);
  // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
  // time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {13'000'000'000ll, 0}};  // in the year 2381
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/late").c_str(), times, 0), 0);
  TScanResult r = ScanDrive(root);
  for (const TFileInfo* f : r.AllFiles) {
    if (f->Name == "late") {
      EXPECT_EQ(f->Date, 0);
    } else {
      EXPECT_GT(f->Date, 40000);
    }
  }
}

TEST_F(Fixture, AFailedVolumeQueryEndsTheScanWithItsText) {
  TScanResult r = ScanDrive(root + "/missing");
  EXPECT_EQ(r.ErrorText, "No such file or directory");
  EXPECT_FALSE(r.Root);
  EXPECT_TRUE(r.AllFiles.empty());
}

// The scan runs as a user the folder is closed to (as root, which reads
// every folder, the tree is handed to nobody and the scan runs as nobody).
TEST_F(Fixture, AnUnreadableFolderIsEmpty) {
  Write("closed/inside", 5);
  if (::geteuid() == 0) {
    // mkdtemp makes the root with mode 0700, so the other user could not even enter it without
    // owning it.
    for (const std::string& name : {root, root + "/closed", root + "/closed/inside"})
      ASSERT_EQ(::lchown(name.c_str(), kUnprivilegedId, kUnprivilegedId), 0) << name;
  }
  ::chmod((root + "/closed").c_str(), 0);
  // The outcome comes back as a number, a different one for each failed step. Zero needs the
  // closed folder to be in the tree, without files, and to be the only subfolder.
  const int code = ExitCodeAsUnprivileged([&] {
    TScanResult r = ScanDrive(root);
    if (!r.Root) return 1;
    const TDirInfo* closed = Find(r.Root.get(), "closed");
    if (!closed) return 2;
    if (closed->FileCount != 0) return 3;
    return r.Root->DirCount == 1 ? 0 : 4;
  });
  ::chmod((root + "/closed").c_str(), 0700);
  EXPECT_EQ(code, 0) << "1 no tree, 2 no folder, 3 files listed in it, 4 wrong folder count, 100 no user change";
}

// Deeper than the longest path and than the descriptors a process may
// hold at once, with few held open.
TEST_F(Fixture, FiveThousandLevelsPassWithoutRecursion) {
  constexpr int kLevels = 5000;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kLevels; ++i) {
    // Working relative to the parent's descriptor keeps each name short; the whole path would be
    // about 30,000 bytes, past Linux's limit of 4096.
    ASSERT_EQ(::mkdirat(fd, "level", 0700), 0);
    // Runs at levels 0, 1000, 2000, 3000 and 4000; these five files and "bottom" make the six
    // counted below.
    if (i % 1000 == 0) ::close(::openat(fd, "side", O_CREAT | O_WRONLY, 0600));
    int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  int file = ::openat(fd, "bottom", O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::write(file, "xyz", 3), 3);
  ::close(file);
  ::close(fd);
  TScanOptions options;
  options.MaxOpenDirs = 16;
  TScanResult r = ScanDrive(root, options);
  ASSERT_TRUE(r.Root);
  EXPECT_EQ(r.Root->DirCount, kLevels);
  EXPECT_EQ(r.Root->FileCount, 6);
  EXPECT_EQ(r.FolderCount, kLevels + 1);
  // Each folder has a single subfolder, so following Dirs[0] leads to the deepest one.
  const TDirInfo* d = r.Root.get();
  while (!d->Dirs.empty()) d = d->Dirs[0].get();
  ASSERT_EQ(d->Files.size(), 1u);
  EXPECT_EQ(d->Files[0]->Size, 3);
}

TEST_F(Fixture, StoppingEndsPromptlyWithNoStatusAfter) {
  for (int i = 0; i < 50; ++i) Write("d" + std::to_string(i) + "/f", 1);
  TScanThread scan;
  scan.RootPath = root;
  int statusAfterStop = 0, statuses = 0;
  bool ended = false;
  // Terminated is tested before Terminate is called, so the third status, which asks for the stop,
  // does not count as one after it.
  scan.OnStatus = [&](int32_t, const std::string&) {
    if (scan.Terminated()) ++statusAfterStop;
    if (++statuses == 3) scan.Terminate();
  };
  scan.OnTerminate = [&] { ended = true; };
  scan.Start();
  // The values set by the callbacks are read only after the scan has ended.
  scan.WaitFor();
  EXPECT_TRUE(ended);
  EXPECT_EQ(statuses, 3);
  EXPECT_EQ(statusAfterStop, 0);
  ASSERT_TRUE(scan.Result().Root);
  // A stopped scan still hands over the part of the tree it has built.
  EXPECT_LT(scan.Result().Root->DirCount, 50);
}

TEST(DiskUsage, DuplicateCountAndLostSpace) {
  TDirInfo root;
  root.Name = "/r";
  std::vector<TFileInfo*> files;
  // The folder owns the file, while the list holds a plain pointer to it.
  auto add = [&](const char* name, int64_t size) {
    auto f = std::make_unique<TFileInfo>();
    f->Name = name;
    f->Size = size;
    f->Parent = &root;
    files.push_back(f.get());
    root.Files.push_back(std::move(f));
  };
  add("a", 100), add("b", 7), add("c", 100), add("d", 0), add("e", 7), add("f", 100), add("g", 0),
      add("h", 5);
  TDuplicateRuns d = FindDuplicates(files);
  // One file of each size is not counted: three of 100 give 2, two of 7 give 1 and two of 0 give
  // 1. The lost space is 200 + 7 + 0 = 207.
  EXPECT_EQ(d.Count, 4);
  EXPECT_EQ(d.Lost, 2 * 100 + 7 + 0);
  std::string names;
  for (const TFileInfo* f : d.List) names += f->Name;
  // Larger sizes come first, names order the files within a size, and h is left out because no
  // other file has its size.
  EXPECT_EQ(names, "acfbedg");
  // Size first, then name, then path.
  EXPECT_LT(CompareFileEntries(files[0], files[1], true, true), 0);
  EXPECT_GT(CompareFileEntriesByName(files[3], files[0], true), 0);
}

TEST(DiskUsage, RemovingAFileShrinksEveryAncestor) {
  TDirInfo root, sub;
  sub.Parent = &root;
  auto f = std::make_unique<TFileInfo>();
  f->Size = 10;
  f->Slack = 6;
  f->Parent = &sub;
  // Taken before the move, which leaves f empty.
  const TFileInfo* file = f.get();
  sub.Files.push_back(std::move(f));
  // No scan fills these totals, so both levels are set by hand: 10 bytes and 6 of slack make 16.
  for (TDirInfo* d : {&sub, &root}) d->Size = 16, d->Slack = 6, d->FileCount = 1;
  EXPECT_TRUE(sub.RemoveFile(file));
  for (TDirInfo* d : {&sub, &root}) {
    EXPECT_EQ(d->Size, 0);
    EXPECT_EQ(d->Slack, 0);
    EXPECT_EQ(d->FileCount, 0);
  }
  EXPECT_TRUE(sub.Files.empty());
}
