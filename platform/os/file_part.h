// Inside platform/os only: the part a write builds beside a name
// ("<name>.qnpart"), the one piece placing a file (place_file.h) and
// replacing a user's file (replace_file.h) share. Each keeps its own rules
// for what stands at the name and how the part takes it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>

// The folder a path names its last part in ("." for a bare name, "/" for
// one at the root).
std::string ParentFolderOf(const std::string& path);

// folder is a descriptor of the part's folder, or AT_FDCWD where name is
// the part's whole path; it stays the caller's.
struct TFilePart {
  // Makes name with O_EXCL and O_NOFOLLOW and takes its lock. A part in the
  // way is a live write's while its writer holds its lock, else left by a
  // write that was killed: it is shown to beforeRemoving (which may refuse
  // by raising) and removed while this write holds its lock, so two writers
  // never remove each other's. A folder of that name is no part and stays
  // (EISDIR); a link of that name is removed where linkGoes, else refused
  // with its own reason (ELOOP). path names the part, folderPath its folder,
  // for *failed and the signal handler. Answers 0 or an errno, *failed then
  // naming the part or the folder.
  int Make(int folder, const std::string& name, const std::string& path, const std::string& folderPath, mode_t mode,
           bool linkGoes, const std::function<void(const std::string& part)>& beforeRemoving, std::string* failed);
  // 0 while name is still the part made here, else an errno (ENOENT for
  // another file there).
  int StillOwn(int folder, const std::string& name) const;
  // The part took the name: nothing is left to remove.
  void Placed();
  // Closes what is open and removes the part, only the one made here:
  // another write may have its own by now.
  void Abandon(int folder, const std::string& name);

  int fd = -1;  // owned here while ownsFd, until handed on
  bool ownsFd = false;
  int lockFd = -1;  // holds the part's lock until it is in place or removed
  dev_t device = 0;
  ino_t inode = 0;
  int slot = -1;  // in the list the signal handler removes
  bool made = false;  // the part exists and is this write's
};
