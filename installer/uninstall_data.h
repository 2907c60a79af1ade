// The uninstall data an install leaves in the store, all under
// HKEY_LOCAL_MACHINE, K = "\Software\Microsoft\Windows\CurrentVersion\Uninstall\"
// + the product name (untrimmed):
//
//   K                 "DisplayName"      the product name, trimmed
//                     "UninstallString"  <dest>/<uninstaller> <product>; the
//                                        program path quoted when it holds a blank
//   K\Files, K\Files1 ... K\Files999
//                     "Entries"          decimal count of lines here
//                     "File1" ...        full path of a file or link written
//   K\ActiveX         "Entries", "File1" ...  path;1 (".EXE") or path;0
//   K\Installed       "Entries"          decimal count of records
//                     "Item1" ...        <kind>;<size>;<sha256>;<path>
//
// K\Installed records what this product's installs wrote themselves: each
// file or desktop entry (with its size and SHA-256 when written), folder
// made, store value or shared counter set. A file or link goes into a Files
// list only while a record says we wrote it and the file still has the
// recorded size and digest: a file the install kept (the user's table, a
// newer file) or a link it did not write is never listed, so an uninstaller
// cannot delete what it does not own. A file found changed loses its record
// and its Files lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string UninstallKey(const std::string& productName);

// "UninstallString": the program path (quoted when it holds a blank or a
// tab), a blank, the trimmed product name.
std::string UninstallCommand(const std::string& destDir, const std::string& destName,
                             const std::string& productName);
// Writes "DisplayName" and "UninstallString" under K.
void WriteUninstallProgramEntry(const std::string& key, const std::string& destDir, const std::string& destName,
                                const std::string& productName);

// The ActiveX line of a self-registered file. Errors propagate.
void AddUninstallActiveXLine(const std::string& key, const std::string& fullTargetPath,
                             const std::string& fileName);
// The Files line of a file or link, when K\Installed says we wrote it and it
// is unchanged; otherwise its stale record and lines go and nothing is
// listed. True when listed. The search for a writable Files subkey ends at
// Files999.
// contentPath, when given, is where the written bytes are now (a file in use
// waits beside its target until the next start).
bool AddUninstallFileLine(const std::string& key, const std::string& fullPath, const std::string& contentPath = {});

enum class TInstalledKind { File, Entry, Folder, Value, Counter };
const char* InstalledKindName(TInstalledKind kind);

struct TInstalledRecord {
  TInstalledKind Kind = TInstalledKind::File;
  int64_t Size = -1;   // files and entries
  std::string Sha256;  // files and entries
  std::string Path;    // file, folder; "root\key\name" for a value
};

// Records that this install wrote it (a file's size and digest are read
// now); a record of the same kind and path is replaced.
void RecordInstalled(const std::string& key, TInstalledKind kind, const std::string& path,
                     const std::string& contentPath = {});
std::vector<TInstalledRecord> InstalledRecords(const std::string& key);
// A value's record path: "HKEY_LOCAL_MACHINE" + valueKey + "\" + name.
std::string InstalledValuePath(const std::string& valueKey, const std::string& name);
// Writes a text value under HKEY_LOCAL_MACHINE and records it under key (when
// not empty) as ours, unless it already held this text: a value the user or
// an earlier install had is not taken over. Errors propagate.
void WriteInstalledString(const std::string& key, const std::string& valueKey, const std::string& name,
                          const std::string& value);
// True when a record of a file or entry matches the file as it is now.
bool InstalledUnchanged(const std::string& key, const std::string& path, const std::string& contentPath = {});
// Drops the path's records and every Files line naming it.
void ForgetInstalled(const std::string& key, const std::string& path);
// Every Files line in subkey order (for the uninstaller and the tests).
std::vector<std::string> UninstallFileLines(const std::string& key);
