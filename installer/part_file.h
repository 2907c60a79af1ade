// A file written beside its target under "<target>.qnpart": it takes the
// target's place only once it is whole, so a write that fails (a missing
// input, a full disk, a signal, a kill) never leaves a cut file in the
// target's place. Two kinds, by what the file is to the user:
//   - updating (an archive being written): through the platform's one way
//     to replace a file (TFileReplacement): a read-only target is refused,
//     a link keeps naming the new content, other names keep theirs;
//   - placing (an extracted member, an installed file): through the
//     platform's one way to place a file (TFilePlacement): the name is made
//     anew, whatever stands there (a link, a file of other names, a
//     read-only file) is replaced and never followed; a folder is refused.
// The part is removed when its owner goes without putting it in place; one
// left by a process that was killed is removed by the next write of the
// same target, where its record proves it a part of ours; a file of the
// user's at the part's name stays, and the part takes the next free name.
#pragma once

#include <functional>
#include <string>

#include "platform/core/files.h"
#include "platform/os/place_file.h"
#include "platform/os/replace_file.h"

// The system's own words for why a call failed: the reason of the last
// system error when it is the failure code says, else the usual reason for
// that code.
std::string SystemReason(uint32_t code);
// A path for a message: the separators the file system uses ("/").
std::string ShownPath(const std::string& path);

enum class TPartKind { Updating, Placing };

class TPartFile {
 public:
  // Raises EQiCompress "Cannot create the file <target>: <reason>".
  // beforeRemoving is shown a part file of that name found in the way
  // before it is removed, and may refuse by raising.
  explicit TPartFile(const std::string& target,
                     const std::function<void(const std::string& part)>& beforeRemoving = nullptr,
                     TPartKind kind = TPartKind::Updating);
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  OSFile& File() { return file_; }
  const std::string& Path() const { return part_; }
  const std::string& Target() const { return target_; }
  // Closes the file (it holds its bytes for others to read) without moving it.
  void Close() { file_.Close(); }
  // Closes the file and puts it in the target's place; the caller has seen
  // its bytes reach the disk (or will, with the folder's).
  void Finish();
  // Puts the file in the target's place and keeps it open for writing
  // (the caller flushed it; what it writes later is its own to flush).
  void PutInPlaceOpen();
  // For a file a user keeps: its bytes reach the disk (an open part is
  // flushed here; a closed one must have been before it was closed), it takes the
  // target's name, and that name reaches the disk, so that even a power cut
  // leaves either the old file or the whole new one. Raises EpcDiskFull
  // "The disk is full: <target> could not be written" when the bytes do not
  // fit.
  void Commit();

 private:
  // The message for a failed commit: the target, and what stood in the way.
  std::string CommitFailure(int error) const;

  // The system's step of either kind: 0 or an errno.
  int CommitPart(bool sync);

  std::string target_;
  std::string part_;
  TPartKind kind_;
  TFileReplacement replacement_;
  TFilePlacement placement_;
  OSFile file_;
  bool kept_ = false;
};

// The part of a file written on its own, not as one member among many: a
// folder that takes no new file is named as the cause ("Cannot create
// files in the folder <folder>: <reason>"), as the file's own name would
// suggest that the file itself refused, which may be writable.
TPartFile PartOfOneFile(const std::string& target, TPartKind kind = TPartKind::Updating);
