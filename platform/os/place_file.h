// The one way the suite places a file: an extracted member, an installed
// file, a file a pending rename puts in place. Placing makes the name anew,
// as an unpacker or a package manager does, where updating a user's file
// (replace_file.h) keeps the file's identity. What placing keeps true:
//
//   - The new content is built in "<name>.qnpart" beside the name, in the
//     destination folder (made with O_EXCL and O_NOFOLLOW), reaches the
//     disk, and is renamed over the name only once it is whole.
//   - Whatever stands at the name is replaced by the new file and never
//     followed: a symbolic link (also one that leads nowhere) stays as the
//     file it named, outside untouched; a file with other names keeps its
//     content under those names; a read-only file in a writable folder is
//     replaced. Nothing outside the destination folder is written or made
//     (a symbolic link to a folder on the way below it is the caller's:
//     see below).
//   - A folder at the name is refused (EISDIR), and stays.
//   - SIGINT, SIGTERM and SIGHUP remove the part (the replace routine's
//     handler does it for both kinds of write); a kill leaves
//     "<name>.qnpart", which the next placing of that name removes where it
//     is provably a part of ours (file_part.h) and no live writer holds its
//     lock. Anything else at that name (a user's file, an extracted member
//     of that name) stays: the part takes the next free name.
// The destination folder itself is the caller's choice and is reached as
// the caller named it; every step below it is the caller's to check (an
// archive's member names never climb out of it).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/os/file_part.h"

class TFilePlacement {
 public:
  TFilePlacement() = default;
  // Removes the part unless Commit put it in place.
  ~TFilePlacement();
  TFilePlacement(const TFilePlacement&) = delete;
  TFilePlacement& operator=(const TFilePlacement&) = delete;

  // target is a Linux path (bytes as they reach the system): its folder is
  // opened as named, its last part is the name placed. Creates the part,
  // open for reading and writing, with newMode less the umask. Answers 0 or
  // the errno of the step that failed; FailedPath() then names the file or
  // folder it failed on (the target itself for a folder standing there).
  // beforeRemoving is shown a part found in the way before it is removed
  // and may refuse by raising.
  int Begin(const std::string& target, const std::function<void(const std::string& part)>& beforeRemoving = nullptr,
            mode_t newMode = 0666);
  // The same in a folder the caller holds open (folder: its descriptor,
  // duplicated here; folderPath: its path, for FailedPath and the signal
  // handler). name is one part: no '/', not "." or "..".
  int Begin(int folder, const std::string& folderPath, const std::string& name,
            const std::function<void(const std::string& part)>& beforeRemoving = nullptr, mode_t newMode = 0666);
  // The part's descriptor, owned by this object until ReleaseFd hands it on
  // (the new owner closes it).
  int Fd() const { return own_.fd; }
  int ReleaseFd();
  const std::string& Target() const { return target_; }
  const std::string& Part() const { return part_; }
  const std::string& FailedPath() const { return failed_; }
  // After Begin failed where the system's reason alone would not say what
  // stands in the way (every part name taken by files not provably ours):
  // why, in plain words (else empty).
  const std::string& Reason() const { return own_.blocked; }
  // Renames the part over the name. sync: its bytes reach the disk before,
  // and the folder's entry after, so that even a power cut leaves what
  // stood there or the whole new file. Answers 0 or an errno; a failure
  // leaves the name as it was and removes the part.
  int Commit(bool sync = true);
  // Removes the part now.
  void Abandon();

 private:
  // Begin's work once the folder is chosen: folder is this object's from
  // here on (AT_FDCWD: names are paths).
  int Start(int folder, const std::string& folderPath, const std::string& name, const std::string& target,
            const std::function<void(const std::string& part)>& beforeRemoving, mode_t newMode);

  std::string target_, part_, failed_;
  std::string folderPath_;
  std::string name_, partName_;  // in folder_
  int folder_ = AT_FDCWD;  // or a descriptor of the folder, owned here
  TFilePart own_;
  TTargetName taking_;  // the name, while the part waits to take it
};

// A whole file already written (from, in the target's folder: a file
// waiting for a pending rename) takes the target's name by the same rule:
// what stands there is replaced, never followed; a folder is refused.
// Answers 0 or an errno.
int PlaceWrittenFile(const std::string& from, const std::string& target);

// For tests: called with the part's path once the part is whole, just
// before it takes the name (null: nothing).
extern void (*g_BeforePlacing)(const std::string& part);
