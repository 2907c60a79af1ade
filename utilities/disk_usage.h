// The disk usage scan: one drive (a mounted file system, named by its mount
// point) read into a tree of directories and files with the space each
// takes on disk, counting the slack of each file's last allocation unit,
// and the duplicate candidates (files of equal size) found in it.
//
// A scan reads one file system only, never follows a link, counts regular
// files and directories only and each name of a hard-linked file. It holds
// at most a bounded number of directories open however deep the tree is,
// and stops at a directory that is its own ancestor (a bind mount loop).
#ifndef QN_UTILITIES_DISK_USAGE_H
#define QN_UTILITIES_DISK_USAGE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/types.h"

class TDirInfo;

class TBaseInfo {
 public:
  virtual ~TBaseInfo() = default;
  TBaseInfo() = default;
  TBaseInfo(const TBaseInfo&) = delete;
  TBaseInfo& operator=(const TBaseInfo&) = delete;
  virtual bool IsDir() const = 0;
  // The root's Name (its mount point) and each name below it, joined by "/".
  std::string GetFullPath() const;

  std::string Name;      // the name's bytes as stored; the root: its mount point
  int64_t Size = 0;      // a file: its length; a directory: its files' lengths and slack, all levels
  int64_t Slack = 0;     // a file: the unused rest of its last cluster; a directory: the sum below it
  TDirInfo* Parent = nullptr;
};

class TFileInfo : public TBaseInfo {
 public:
  bool IsDir() const override { return false; }
  // A scan makes one of these per file of a disk: they come from a pool of
  // large blocks rather than one heap allocation each.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  TDateTime Date = 0;        // last write, local; 0 from the year 2300 on
  int64_t MTime = 0;         // last write as scanned, to see a change before deleting
  uint32_t CheckSum = 0;     // valid when CheckSumDone
  bool CheckSumDone = false;
  bool TrueDup = false;
};

class TDirInfo : public TBaseInfo {
 public:
  bool IsDir() const override { return true; }
  void* Node = nullptr;   // the tree node showing it (the window's)
  int32_t DirCount = 0;   // directories below, all levels
  int32_t FileCount = 0;  // files below, all levels
  std::vector<std::unique_ptr<TDirInfo>> Dirs;
  std::vector<std::unique_ptr<TFileInfo>> Files;

  // Takes `file` out of this directory (its owner), and its size, slack and
  // count out of every ancestor. Answers false when it is not here.
  bool RemoveFile(const TFileInfo* file);
};

// cluster - (length mod cluster), 0 when that remainder is 0.
int64_t SlackOf(int64_t length, int64_t cluster);

struct TScanResult {
  std::unique_ptr<TDirInfo> Root;
  std::vector<TFileInfo*> AllFiles;  // every file of Root, in scan order (not owned)
  int64_t ClusterSize = 0;
  int32_t FolderCount = 0;
  std::string ErrorText;  // why the scan ended without a tree; empty when it did not
};

struct TScanOptions {
  // Asked before each directory entry; the scan unwinds with what it has.
  const std::atomic<bool>* Stop = nullptr;
  // After each directory: the number of directories done and the path.
  std::function<void(int32_t folderCount, const std::string& path)> Status;
  // The most directories held open at once (at least 2).
  int MaxOpenDirs = 128;
};

// Scans the file system at rootPath. A failed query of the volume (statvfs)
// ends the scan with its text in ErrorText and no tree.
TScanResult ScanDrive(const std::string& rootPath, const TScanOptions& options = {});

// A scan on its own thread. Start runs it; the result is read only after
// the thread has ended (Finished() and then WaitFor()).
class TScanThread {
 public:
  TScanThread() = default;
  ~TScanThread();  // stops and joins
  TScanThread(const TScanThread&) = delete;
  TScanThread& operator=(const TScanThread&) = delete;

  std::string RootPath;
  // Run on the scan thread: after each directory, and once when it ends.
  std::function<void(int32_t folderCount, const std::string& path)> OnStatus;
  std::function<void()> OnTerminate;

  void Start();
  void Terminate() { stop_ = true; }
  bool Terminated() const { return stop_; }
  void WaitFor();
  TScanResult& Result() { return result_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  TScanResult result_;
};

// Three-way orders of the duplicates list: CompareFileEntries puts the
// larger size first, then (byName) the name, then (byPath) the full path,
// both without regard to case; CompareFileEntriesByName compares names
// first, then sizes (larger first), then (byPath) full paths.
int CompareFileEntries(const TFileInfo* a, const TFileInfo* b, bool byName, bool byPath);
int CompareFileEntriesByName(const TFileInfo* a, const TFileInfo* b, bool byPath);

struct TDuplicateRuns {
  std::vector<TFileInfo*> List;  // the runs of equal size, larger sizes first
  int32_t Count = 0;             // files beyond the first of each run
  int64_t Lost = 0;              // their bytes
};
// Sorts `files` by CompareFileEntries (name and path) and gathers the runs
// of equal size.
TDuplicateRuns FindDuplicates(std::vector<TFileInfo*>& files);

#endif  // QN_UTILITIES_DISK_USAGE_H
