// Inside platform/os only: the part a write builds beside a name
// ("<name>.qnpart"), the one piece placing a file (place_file.h) and
// replacing a user's file (replace_file.h) share. Each keeps its own rules
// for what stands at the name and how the part takes it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// The folder a path names its last part in ("." for a bare name, "/" for
// one at the root).
std::string ParentFolderOf(const std::string& path);

// What binds a record to a file: the file's device, inode and birth time
// (0 and 0 where the file system keeps none).
struct TInodeIdentity {
  uint64_t device = 0, inode = 0, birth = 0, birthNanos = 0;
  bool operator==(const TInodeIdentity&) const = default;
};
// Answers 0 or an errno.
int InodeIdentityOf(int fd, TInodeIdentity* id);

// The extended attribute that proves a part is the suite's own.
constexpr const char* kPartRecord = "user.quillion.part";

// Whether the file open at fd is a part of ours: its record names it.
bool IsOwnPart(int fd);

// Removes the file at name in folder where it is a part of ours that no
// live write holds (locked here while it goes), or where it is the very
// file id names (a part a copy's record names); anything else stays.
// Answers whether it went.
bool RemoveStalePart(int folder, const std::string& name, const TInodeIdentity* id = nullptr);

// A name a placing under way in this process is to take (name in the
// folder open at folder, or a whole path with AT_FDCWD): no part is made
// at it meanwhile, so that the member "a.qnpart" and the member "a" of one
// extraction, each held as a part until all are placed, never take each
// other's place. Held while the object lives.
class TTargetName {
 public:
  TTargetName() = default;
  ~TTargetName() { Release(); }
  TTargetName(const TTargetName&) = delete;
  TTargetName& operator=(const TTargetName&) = delete;
  void Hold(int folder, const std::string& name);
  void Release();
  // Whether a placing under way is to take name in folder.
  static bool Held(int folder, const std::string& name);

 private:
  bool held_ = false;
  uint64_t device_ = 0, inode_ = 0;
  std::string name_;
};

// folder is a descriptor of the part's folder, or AT_FDCWD where name is
// the part's whole path; it stays the caller's.
//
// A part is the suite's own by proof, never by its name alone (a user's
// file, or an extracted member, may bear any name): it is born with the
// record kPartRecord, an extended attribute holding its own device, inode
// and birth time, given while its writer holds its lock from the moment it
// is made. A file at a part's name is a part of ours only while that
// record names the very file it is on; the record is dropped before the
// part takes its target's name, so no placed or written file carries one.
// A file system that keeps no extended attributes (ramfs) gives its parts
// no record: they are never taken for ours, so a part a kill leaves there
// stays for the user.
struct TFilePart {
  // Makes the part for name (its first choice, "<target>.qnpart"): where
  // something that is not a part of ours stands at that name (a user's file,
  // a folder, a link), or a placing under way is to take it (TTargetName),
  // the next of "<name>2", "<name>3"... that is free, so
  // nothing of the user's is ever removed or written. A part of ours in
  // the way (at the name, or where a link there leads) is first shown to
  // beforeRemoving, which may refuse by raising; at the name, it is a live
  // write's while its writer holds its lock (EBUSY), else left by a write
  // that was killed, and removed while this write holds its lock, so two
  // writers never remove each other's. path names name's
  // file, folderPath its folder, for *failed and the signal handler; the
  // part made is partName / partPath. Answers 0 or an errno, *failed then
  // naming the part or the folder.
  int Make(int folder, const std::string& name, const std::string& path, const std::string& folderPath, mode_t mode,
           const std::function<void(const std::string& part)>& beforeRemoving, std::string* failed);
  // 0 while name is still the part made here, else an errno (ENOENT for
  // another file there).
  int StillOwn(int folder, const std::string& name) const;
  // Drops the record before the part takes its target's name.
  void DropRecord();
  // The part took the name: nothing is left to remove.
  void Placed();
  // Closes what is open and removes the part, only the one made here:
  // another write may have its own by now.
  void Abandon(int folder, const std::string& name);

  std::string partName, partPath;  // the part made (name in its folder, path)
  // After Make failed with EEXIST (every name it tries taken by files that
  // are not provably ours): what stands in the way, in plain words.
  std::string blocked;
  int fd = -1;  // owned here while ownsFd, until handed on
  bool ownsFd = false;
  int lockFd = -1;  // holds the part's lock until it is in place or removed
  dev_t device = 0;
  ino_t inode = 0;
  int slot = -1;  // in the list the signal handler removes
  bool made = false;  // the part exists and is this write's
};
