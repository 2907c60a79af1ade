// String tables: numbered texts read from a file, the stand-in for the
// string resources of a library that the class library loads by name.
//
// File layout (UTF-8, one entry per line, lines end in LF or CR LF):
//
//   number<TAB>text
//
// number is a decimal 0..65535; text runs to the end of the line, with the
// escapes of the table dumps: \\ backslash, \t tab, \n line feed, \r
// carriage return. Lines beginning with '#' and empty lines are comments.
// Inside, texts are Windows-1252: a character outside the code page, a
// malformed UTF-8 sequence, a bad escape, a bad number or a number given
// twice makes the whole file unreadable (never a partial table), with the
// file name and line number in the message.
#ifndef QN_PLATFORM_CORE_STRING_TABLE_H
#define QN_PLATFORM_CORE_STRING_TABLE_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/exceptions.h"

// A string table file that exists but cannot be read.
QN_DECLARE_EXCEPTION(EStringTableError, Exception);

// One escaped UTF-8 cell turned into Windows-1252 bytes. Answers the empty
// text when it succeeds, else what is wrong ("bad escape \\x", "character
// U+0101 outside code page 1252", "malformed UTF-8").
std::string UnescapeCell(std::string_view utf8, std::string& ansi);
// The reverse: 1252 bytes escaped and turned into UTF-8.
std::string EscapeCell(std::string_view ansi);

class TStringTable {
 public:
  TStringTable() = default;
  // Reads fileName (a native path). Answers false when the file does not
  // exist or cannot be opened; raises EStringTableError "<file>:<line>:
  // <reason>" for a file that is not a string table. On any failure the
  // table is left empty.
  bool Load(const std::string& fileName);
  // Reads a table held in memory; name only appears in error messages.
  void LoadFromText(std::string_view utf8, const std::string& name);

  // The text of id; false when the table has none.
  bool Find(uint32_t id, std::string& text) const;
  size_t Count() const { return texts_.size(); }
  void Clear() { texts_.clear(); }

 private:
  std::map<uint32_t, std::string> texts_;
};

#endif  // QN_PLATFORM_CORE_STRING_TABLE_H
