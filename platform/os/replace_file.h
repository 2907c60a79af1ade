// The one way the suite replaces a user's file. The new content is built in
// "<file>.qnpart" beside the file the target names and takes its place only
// once it is whole, so a write that fails at any step (a full disk, a signal,
// a kill) leaves the old file as it was or the new one whole. What the
// routine keeps true for every writer:
//
//   - A file the user may not open for writing (0444, a read-only file
//     system) is refused with the system's reason, and nothing changes.
//   - A symbolic link stays a link: the chain is followed and the new file is
//     built beside the file it names, in that folder (so also on another
//     file system).
//   - A file with other names (hard links) keeps them: its own inode takes
//     the new content, copied in while "<file>.qnold" holds the old content
//     until the new is whole; a file with one name has the new one renamed
//     over it. Either way it keeps its mode and owner.
//   - SIGINT, SIGTERM and SIGHUP during a write remove its part before the
//     program ends (where the program left those signals at their default).
//     A kill leaves "<file>.qnpart" (and, only while a linked file takes
//     its content, "<file>.qnold", the old content bound to that file's
//     device, inode and birth time and to the part, with a mark on the file
//     itself); the next write of the file removes the part, as a part of
//     ours by its record (file_part.h). A file of the user's at a part's
//     name is never removed: the part takes the next free name.
//   - Whoever opens a file first, to read or to write, calls
//     TakeBackCutChange before reading a byte: a linked file a kill left
//     cut gets its old content back then, and only that file.
//   - Two writes of one file at once: the second is refused while the first
//     holds its part (ERROR_SHARING_VIOLATION / EBUSY).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/file_part.h"

// Puts the write routines' handler for SIGINT, SIGTERM and SIGHUP in place
// now (where the program left them at their default), as the first write
// otherwise does: a handler put over it later hands the signal back to it.
void InstallPartSignalHandler();

class TFileReplacement {
 public:
  TFileReplacement() = default;
  // Removes the part unless Commit put it in place.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // target is a Linux path (bytes as they reach the system). Creates the
  // part, open for reading and writing. Answers 0 or the errno of the step
  // that failed; FailedPath() then names the file or folder it failed on.
  // beforeRemoving is shown a part found in the way before it is removed and
  // may refuse by raising. A file made new gets newMode less the umask; one
  // replaced keeps its own.
  int Begin(const std::string& target, const std::function<void(const std::string& part)>& beforeRemoving = nullptr,
            mode_t newMode = 0666);
  // The part's descriptor, owned by this object until ReleaseFd hands it on
  // (the new owner closes it).
  int Fd() const { return own_.fd; }
  int ReleaseFd();
  // The file the new content replaces (links followed) and its part.
  const std::string& Target() const { return target_; }
  const std::string& Part() const { return part_; }
  const std::string& FailedPath() const { return failed_; }
  // After Begin or Commit failed where the system's reason alone would not
  // say what stands in the way (a change a kill cut short that could not be
  // taken back, every name beside the file a write takes held by files not
  // provably ours): why, in plain words (else empty).
  const std::string& Reason() const { return reason_; }
  // Puts the part in the target's place. sync: its bytes and the folder's
  // entry reach the disk first and after, so that even a power cut leaves
  // the old file or the whole new one. Answers 0 or an errno; a failure
  // leaves the target as it was and removes the part.
  int Commit(bool sync = true);
  // Removes the part now.
  void Abandon();
  // After Commit: whether the part itself took the target's name (false: its
  // content was copied into a file with other names).
  bool Renamed() const { return renamed_; }

 private:
  std::string target_, part_, failed_, reason_;
  TFilePart own_;
  bool renamed_ = false;
};

// The whole content of a file written through TFileReplacement. name is
// Windows-1252 (backslashes allowed). Answers ERROR_SUCCESS or the Windows
// error code of the step that failed (ERROR_ACCESS_DENIED for a read-only
// file or a folder that cannot be written, ERROR_DISK_FULL...); why, where
// given, then takes TFileReplacement::Reason (empty where the code says it).
uint32_t WriteFileReplacing(const std::string& name, const std::string& bytes, std::string* why = nullptr);

// A file's whole new content, written into its part beside it and kept
// there (synced, so that a full disk is met now) until Place puts it in the
// file's place: a change of several files thus has every new file whole on
// the disk before the first of them takes its name. name is Windows-1252
// as for WriteFileReplacing, and the answers are its error codes. A part
// not placed is removed when the object goes.
class TPreparedFile {
 public:
  uint32_t Prepare(const std::string& name, std::string_view bytes);
  // REQUIRES: Prepare answered ERROR_SUCCESS. A failure leaves the file as
  // it was and removes the part.
  uint32_t Place();

 private:
  TFileReplacement part_;
};

// Removes "<name>.qnpart" (beside the file name's links lead to) where it
// is a part of ours that a killed write left: its record names it and no
// live write holds it. Anything else at that name stays; a regular file
// there that nothing proves ours and no live write holds is named to the
// user through the cut-change teller (SetCutChangeTeller). name as for
// WriteFileReplacing.
void RemoveLeftoverPart(const std::string& name);

// The same for a target and data given as views.
uint32_t OsReplaceFileContents(std::string_view target, std::string_view data);

// Takes back a change a kill cut short in the file at path (links
// followed), under the file's lock, as whoever opens the file first does
// before reading a byte of it. The file is found cut through any of its
// names (the mark is on the file itself); its old content goes back only
// from a copy whose record names this very file, and only onto a file
// still in a state the cut copy-in could have left, proved against the
// killed write's part. A file holding the old or the whole new content is
// kept as it is (the copy, the part and the mark go); a file written since
// by any other way is never rolled back: its copy is renamed
// "<file>.qnold-kept" (or "-kept2"...) and the user told so once, as is a
// ".qnold" beside the file that is no copy of it as it is now (another
// file's, one made before the file was made anew, or none of ours). A copy
// an earlier version of the suite left, in its shorter form, is read to the
// same rules, its unmarked part "<file>.qnpart" standing as the proof of
// what that copy-in was writing; that part goes only where the file holds
// it whole, else it stays and the user is told where it is.
// Limit: on a file system that keeps no extended attributes, a cut file is
// found only through the name it was written by (its "<name>.qnold").
// Answers 0 when the file may be read (nothing was cut, or it is taken
// back or kept as it is; the user is told through the teller), else an
// errno and *why says in plain words why the file is not to be read and
// how to go on: it is cut and the user may not write it, or it is marked
// and no copy of its old content is left (ENOENT: a write of the whole
// file goes ahead, TFileReplacement::Begin takes that).
int TakeBackCutChange(const std::string& path, std::string* why = nullptr);

// Where TakeBackCutChange tells the user what it took back or kept aside,
// one line of plain words each (the default writes it to standard error;
// null says nothing).
void SetCutChangeTeller(std::function<void(const std::string& text)> tell);

// A file the suite is asked to read whole that is no regular file (a FIFO,
// a device, a socket) could block for ever or never end: true for those.
// A missing name answers false (its reader reports it as missing).
bool IsSpecialFile(const std::string& path);

// For tests: called with the part's path once the part is whole, just
// before it is put in place (null: nothing).
extern void (*g_BeforeReplacing)(const std::string& part);
// For tests: called with the target's path when a file with other names is
// about to take the new content, its old content kept aside (null: nothing).
extern void (*g_CopyingInto)(const std::string& target);
