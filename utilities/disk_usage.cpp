#include "utilities/disk_usage.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/core/exceptions.h"
#include "platform/core/strings.h"
#include "platform/os/dir_walk.h"
#include "platform/os/drives.h"
#include "platform/os/large_pages.h"
#include "platform/os/record_pool.h"

std::string TBaseInfo::GetFullPath() const {
  std::vector<const TBaseInfo*> chain;
  for (const TBaseInfo* e = this; e; e = e->Parent) chain.push_back(e);
  std::string path = chain.back()->Name;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    if (path.empty() || path.back() != '/') path += '/';
    path += (*it)->Name;
  }
  return path;
}

bool TDirInfo::RemoveFile(const TFileInfo* file) {
  auto it = std::find_if(Files.begin(), Files.end(), [&](const auto& f) { return f.get() == file; });
  if (it == Files.end()) return false;
  const int64_t size = file->Size + file->Slack, slack = file->Slack;
  Files.erase(it);
  for (TDirInfo* d = this; d; d = d->Parent) {
    d->Size -= size;
    d->Slack -= slack;
    d->FileCount -= 1;
  }
  return true;
}

namespace {

// Never destroyed: records may outlive every other static object.
TRecordPool& FilePool() {
  static TRecordPool* pool = new TRecordPool(sizeof(TFileInfo));
  return *pool;
}

// The sanitizer builds keep the heap's own checks on every record.
constexpr bool kPooled = !kSanitizedHeap;

}  // namespace

void* TFileInfo::operator new(size_t size) {
  if (!kPooled || size != sizeof(TFileInfo)) return ::operator new(size);
  return FilePool().Allocate();
}

void TFileInfo::operator delete(void* p, size_t size) {
  if (!kPooled || size != sizeof(TFileInfo))
    ::operator delete(p);
  else
    FilePool().Free(p);
}

int64_t SlackOf(int64_t length, int64_t cluster) {
  if (cluster <= 0) return 0;
  int64_t rest = length % cluster;
  return rest == 0 ? 0 : cluster - rest;
}

namespace {

// A directory being read. Its descriptor may be closed to keep the number
// open bounded; it is opened again from an open ancestor when needed.
struct Frame {
  std::unique_ptr<TDirInfo> Dir;
  TDirHandle Handle;
  uint64_t Device = 0, Inode = 0;
  std::vector<TDirEntryInfo> SubDirs;  // still to read, in listing order
  size_t Next = 0;
};

class Scanner {
 public:
  Scanner(TScanResult& result, const TScanOptions& options) : r_(result), o_(options) {}

  void Run(const std::string& rootPath) {
    TDriveSpace space = DriveSpace(rootPath);
    r_.ClusterSize = space.ClusterSize;
    r_.AllFiles.reserve(32768);
    TDirHandle root = TDirHandle::Open(rootPath);
    rootDevice_ = root.Device();
    auto dir = std::make_unique<TDirInfo>();
    dir->Name = rootPath;
    Push(std::move(dir), std::move(root));
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (!Stopped() && top.Next < top.SubDirs.size()) {
        const TDirEntryInfo entry = top.SubDirs[top.Next++];
        Descend(stack_.size() - 1, entry);
      } else {
        Pop();
      }
    }
  }

 private:
  bool Stopped() const { return o_.Stop && o_.Stop->load(std::memory_order_relaxed); }

  // Reads the frame's directory: files into it, sub-directories to visit.
  void Push(std::unique_ptr<TDirInfo> dir, TDirHandle handle) {
    Frame f;
    f.Dir = std::move(dir);
    f.Device = handle.Device();
    f.Inode = handle.Inode();
    if (!stack_.empty()) f.Dir->Parent = stack_.back().Dir.get();
    std::vector<TDirEntryInfo>& entries = entries_;  // its storage serves every directory
    entries.clear();
    if (handle.Valid()) {
      ancestors_.insert({f.Device, f.Inode});
      handle.ReadEntries(entries, [this] { return Stopped(); });
    }
    f.Dir->Files.reserve(entries.size());
    for (TDirEntryInfo& e : entries) {
      if (e.IsDir) {
        // Another file system mounted here is not this drive.
        if (e.Device == rootDevice_) f.SubDirs.push_back(std::move(e));
        continue;
      }
      auto file = std::make_unique<TFileInfo>();
      file->Name = std::move(e.Name);
      file->Size = e.Size;
      file->Slack = SlackOf(e.Size, r_.ClusterSize);
      file->MTime = e.MTime;
      file->Date = LocalFileDateTime(e.MTime);
      file->Parent = f.Dir.get();
      f.Dir->Size += file->Size + file->Slack;
      f.Dir->Slack += file->Slack;
      f.Dir->FileCount += 1;
      r_.AllFiles.push_back(file.get());
      f.Dir->Files.push_back(std::move(file));
    }
    f.Handle = std::move(handle);
    stack_.push_back(std::move(f));
    LimitOpenHandles();
  }

  void Descend(size_t at, const TDirEntryInfo& entry) {
    // A directory that is its own ancestor (a bind mount of a folder
    // inside itself) would never end: it is left out.
    if (ancestors_.count({entry.Device, entry.Inode})) return;
    if (!Reopen(at)) return;
    TDirHandle child = stack_[at].Handle.OpenChild(entry.Name);
    // Swapped for something else since the listing: left out.
    if (child.Valid() && (child.Device() != entry.Device || child.Inode() != entry.Inode)) return;
    auto dir = std::make_unique<TDirInfo>();
    dir->Name = entry.Name;
    Push(std::move(dir), std::move(child));  // an unreadable one stays empty
  }

  // Opens the frame's directory again when its descriptor was closed, from
  // the nearest open ancestor, checking each step is still the same
  // directory. Answers false when it cannot.
  bool Reopen(size_t at) {
    if (stack_[at].Handle.Valid()) return true;
    size_t from = at;
    while (from > 0 && !stack_[from].Handle.Valid()) --from;
    if (!stack_[from].Handle.Valid()) return false;
    for (size_t i = from + 1; i <= at; ++i) {
      TDirHandle h = stack_[i - 1].Handle.OpenChild(stack_[i].Dir->Name);
      if (!h.Valid() || h.Device() != stack_[i].Device || h.Inode() != stack_[i].Inode) {
        stack_[at].Next = stack_[at].SubDirs.size();  // nothing more is read there
        return false;
      }
      stack_[i].Handle = std::move(h);
    }
    LimitOpenHandles(at);
    return true;
  }

  // Closes the shallowest open descriptors (never the root's, nor those
  // from `keepFrom` down) until at most MaxOpenDirs remain.
  void LimitOpenHandles(size_t keepFrom = SIZE_MAX) {
    if (keepFrom == SIZE_MAX) keepFrom = stack_.size() - 1;
    size_t open = 0;
    for (const Frame& f : stack_) open += f.Handle.Valid();
    const size_t most = static_cast<size_t>(std::max(2, o_.MaxOpenDirs));
    for (size_t i = 1; open > most && i < keepFrom; ++i) {
      if (stack_[i].Handle.Valid()) {
        stack_[i].Handle = TDirHandle();
        --open;
      }
    }
  }

  void Pop() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.Device || f.Inode) ancestors_.erase({f.Device, f.Inode});
    if (!Stopped()) {
      r_.FolderCount += 1;
      if (o_.Status) o_.Status(r_.FolderCount, f.Dir->GetFullPath());
    }
    if (stack_.empty()) {
      r_.Root = std::move(f.Dir);
      return;
    }
    TDirInfo* parent = stack_.back().Dir.get();
    parent->Size += f.Dir->Size;
    parent->Slack += f.Dir->Slack;
    parent->DirCount += f.Dir->DirCount + 1;
    parent->FileCount += f.Dir->FileCount;
    parent->Dirs.push_back(std::move(f.Dir));
  }

  TScanResult& r_;
  const TScanOptions& o_;
  std::vector<Frame> stack_;
  std::vector<TDirEntryInfo> entries_;
  std::set<std::pair<uint64_t, uint64_t>> ancestors_;
  uint64_t rootDevice_ = 0;
};

}  // namespace

TScanResult ScanDrive(const std::string& rootPath, const TScanOptions& options) {
  TScanResult result;
  try {
    Scanner(result, options).Run(rootPath);
  } catch (const std::exception& e) {
    result.ErrorText = e.what();
    result.Root.reset();
    result.AllFiles.clear();
  }
  return result;
}

TScanThread::~TScanThread() {
  Terminate();
  WaitFor();
}

void TScanThread::Start() {
  thread_ = std::thread([this] {
    TScanOptions options;
    options.Stop = &stop_;
    options.Status = OnStatus;
    result_ = ScanDrive(RootPath, options);
    if (OnTerminate) OnTerminate();
  });
}

void TScanThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

int CompareFileEntries(const TFileInfo* a, const TFileInfo* b, bool byName, bool byPath) {
  if (a->Size > b->Size) return -1;
  if (a->Size < b->Size) return 1;
  int c = 0;
  if (byName) c = AnsiCompareText(a->Name, b->Name);
  if (c == 0 && byPath) c = AnsiCompareText(a->GetFullPath(), b->GetFullPath());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CompareFileEntriesByName(const TFileInfo* a, const TFileInfo* b, bool byPath) {
  int c = AnsiCompareText(a->Name, b->Name);
  if (c == 0) c = a->Size > b->Size ? -1 : a->Size < b->Size ? 1 : 0;
  if (c == 0 && byPath) c = AnsiCompareText(a->GetFullPath(), b->GetFullPath());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TDuplicateRuns FindDuplicates(std::vector<TFileInfo*>& files) {
  std::stable_sort(files.begin(), files.end(), [](const TFileInfo* a, const TFileInfo* b) {
    return CompareFileEntries(a, b, true, true) < 0;
  });
  TDuplicateRuns d;
  d.List.reserve(4096);
  bool previousEqual = false;
  for (size_t i = 0; i + 1 < files.size(); ++i) {
    bool equal = files[i]->Size == files[i + 1]->Size;
    if (equal) {
      d.Lost += files[i + 1]->Size;
      d.Count += 1;
      if (!previousEqual) d.List.push_back(files[i]);
      d.List.push_back(files[i + 1]);
    }
    previousEqual = equal;
  }
  return d;
}
