// The file names every operation that takes a path is tried with: each
// beside a name that a lossy conversion or a case-blind match would take for
// it. An operation must act on exactly the named file and leave the other's
// bytes alone; an absent name must give "not found".
#ifndef QN_TESTS_COMMON_FILE_NAME_CASES_H
#define QN_TESTS_COMMON_FILE_NAME_CASES_H

#include <fstream>
#include <iterator>
#include <string>

#include "platform/core/files.h"
#include "tests/common/file_bytes.h"

struct TFileNameCase {
  const char* name;   // as the file system holds it
  const char* other;  // lies beside it
  bool present;       // whether `name` exists
};

inline constexpr TFileNameCase kFileNameCases[] = {
    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE4\xB8\xAD\xE5\x9B\xBD.txt", true},  // 日本.txt, 中国.txt
    {"\xC3\x84rger.txt", "\xC3\xA4rger.txt", true},                          // Ärger.txt, ärger.txt
    {"\xF0\x9F\x93\x84 notes.txt", "? notes.txt", true},                     // a 4-byte character
    {"caf\xE9.txt", "caf\xC3\xA9.txt", true},  // a Latin-1 byte (not UTF-8) beside café.txt
    {"SECRET.TXT", "secret.txt", false},
};


// One case laid out in a folder (a Linux path): the other file, and the
// named one when the case has it, each holding bytes of its own.
struct TFileNameLayout {
  TFileNameLayout(const std::string& folder, const TFileNameCase& c)
      : name(folder + "/" + c.name), other(folder + "/" + c.other) {
    if (c.present) WriteFileBytes(name, NameBytes());
    WriteFileBytes(other, OtherBytes());
  }
  // The named file as the suite holds it (what a dialog or a listing gives).
  std::string Inside() const { return FileNameFromUtf8(name); }
  std::string NameBytes() const { return "named " + name; }
  std::string OtherBytes() const { return "other " + other; }
  bool OtherKept() const { return ReadFileBytes(other) == OtherBytes(); }

  std::string name;   // Linux paths
  std::string other;
};

#endif  // QN_TESTS_COMMON_FILE_NAME_CASES_H
