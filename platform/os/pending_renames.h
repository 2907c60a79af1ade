// Files replaced at the next start: a file in use cannot be overwritten, so
// the installer writes the new file beside it and records the pair here.
//
// $XDG_CONFIG_HOME/qninstall/pending-renames holds the pairs, each as two
// NUL-terminated Windows-1252 paths: temporary, target. Every change takes
// an flock on pending-renames.lock, rereads the file and replaces it whole
// (temporary file, fsync, rename). A file that is not a whole number of
// pairs is damaged: it is never rewritten, and the caller gets
// ERROR_FILE_CORRUPT.
//
// A renames list (the fallback the installer registers in RunOnce when the
// pending renames cannot be written) has the same layout in a file of its
// own whose name ends in ".bat"; it is applied, never run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using TRenamePair = std::pair<std::string, std::string>;  // temporary, target

std::string PendingRenamesFile();
// ERROR_FILE_CORRUPT for a damaged file; a missing file is an empty list.
uint32_t ReadRenamesList(const std::string& path, std::vector<TRenamePair>* pairs);
uint32_t WriteRenamesList(const std::string& path, const std::vector<TRenamePair>& pairs);
uint32_t AddPendingRename(const std::string& temporary, const std::string& target);

// Moves each temporary file onto its target, unless the target is still in
// use (that pair waits for the next start) or the temporary file is gone
// (the pair is dropped). A temporary file is placed (place_file.h): it takes
// the target's name whatever stands there, a link or a file with other
// names, which keep what they had. *applied counts the moves made. Returns 0 or the
// error that stopped it (the file is then left as it was).
uint32_t ApplyPendingRenames(int* applied = nullptr);
// The same at the start of a program whose own file (programFile) may be a
// target: a running program's file can be renamed over, so its pair is
// applied unless another process runs that file too. True when the
// program's own file was replaced: the caller then runs the new program in
// its place (it goes on running the old one otherwise).
bool ApplyPendingRenamesOfProgram(const std::string& programFile, int* applied = nullptr);
// The same for a renames list file, which is deleted once empty.
uint32_t ApplyRenamesListFile(const std::string& path, int* applied = nullptr);

// True when another program has the file open in a way that forbids
// replacing it: it runs the file (a write open gives ETXTBSY), or holds a
// byte-range lock (F_OFD_GETLK) or an flock on it.
bool OsFileInUse(const std::string& path);

// What a start of the installer does first: the pending renames, then each
// RunOnce value of HKEY_LOCAL_MACHINE is deleted and its command started:
// split by the platform's quoting rules, run directly (no shell). A command
// naming a renames list (".bat") is applied instead. start runs one argument
// vector (default: detached). Returns the number of commands started.
using TStartupRunner = std::function<void(const std::vector<std::string>& argv)>;
int RunStartupWork(const TStartupRunner& start = {});
// What a program's start does once it has applied its own pending pairs:
// when no pair waits any more, the installer's start-up work above. The
// install that left files in use registered its resume in RunOnce; run now,
// it records the install finished and removes the setup folder it ran
// from, which would otherwise stay until the next setup. Nothing starts
// while a pair still waits (its file is in use) or a damaged list cannot
// be read. Returns the number of commands started.
int FinishPendingInstall(const TStartupRunner& start = {});
constexpr const char* kRunOnceValuesKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
