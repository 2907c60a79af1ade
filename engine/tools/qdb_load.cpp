// `qdb load DIR/TABLE FILE`: fills an empty table with the records of a
// text in `qdb dump`'s format, so that seeds can be kept as readable text
// and written by the build.
//
// The first line names the fields (tab-separated, in any order, a subset of
// the table's); each further line is one record, its cells in the same
// order. The text is UTF-8 (its first line that is not is named and refused
// as such; a byte-order mark at its start is skipped); cells escape
// backslash, tab, line feed and carriage return as \\ \t \n \r. An empty
// cell leaves the field null. Dates are
// yyyy-mm-dd, times hh:mm:ss[.zzz], timestamps both separated by a blank,
// Booleans True or False, numbers in the United States notation. Automatic
// increment fields are numbered by the table and their cells are ignored.
// Binary fields cannot be loaded. Blank lines are skipped.
//
// A table that already holds records is refused as it is: a seed must never
// be mixed into a user's data. A load is one change under the table's
// journal: a line it cannot read takes back every record loaded before it,
// and a load killed half-way leaves its journal for the next user of the
// table to take back, so that the table holds all of the text's records or
// none of them.
#include "engine/QdbTb.h"
#include "engine/data_file.h"
#include "engine/engine_error.h"
#include "engine/tools/qdb_schema.h"
#include "engine/tools/qdb_tool.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <new>
#include <string>
#include <vector>

namespace {

// The cells of a line as written (UTF-8) into cells, whose strings keep
// their room from one line to the next. The runs between the tabs,
// backslashes and carriage returns are found by memchr and go in whole: a
// memo's kilobytes are looked at a word at a time, not byte by byte.
void SplitCells(const std::string& line, std::vector<std::string>& cells, size_t& count) {
  const char* at = line.data();
  const char* const end = at + line.size();
  auto find = [end](const char* from, char c) {
    const void* found = std::memchr(from, c, static_cast<size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
  };
  const char* tab = find(at, '\t');
  const char* slash = find(at, '\\');
  const char* cr = find(at, '\r');
  count = 0;
  for (;;) {
    if (cells.size() == count) cells.emplace_back();
    std::string& cell = cells[count++];
    cell.clear();
    for (;;) {
      const char* stop = std::min({tab, slash, cr});
      cell.append(at, static_cast<size_t>(stop - at));
      if (stop == end) return;
      at = stop + 1;
      if (stop == tab) {
        tab = find(at, '\t');
        break;
      }
      if (stop == cr) {  // a carriage return is no part of a cell
        cr = find(at, '\r');
        continue;
      }
      if (at < end) {
        const char e = *at++;
        cell += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      } else {
        cell += '\\';
      }
      // The escaped byte may have been one of the three.
      if (tab < at) tab = find(at, '\t');
      if (slash < at) slash = find(at, '\\');
      if (cr < at) cr = find(at, '\r');
    }
  }
}

// Whether text is plain ASCII, looked at eight bytes at a time.
bool Ascii(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  uint64_t any = 0;
  for (; end - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    any |= word;
  }
  for (; at < end; ++at) any |= static_cast<unsigned char>(*at);
  return (any & 0x8080808080808080ull) == 0;
}

// Whether text is well-formed UTF-8 (no stray continuation byte, no cut or
// overlong sequence, no surrogate, nothing above U+10FFFF).
bool WellFormedUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are passed over eight bytes at a time.
    while (text.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == text.size()) break;
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// A cell's text as the table stores it (Windows-1252): the cell itself
// when it is plain ASCII (the same bytes in both), else its conversion
// into room; nullptr when the cell holds a character Windows-1252 has not.
const std::string* CellToAnsi(const std::string& utf8, bool ascii, std::string& room) {
  if (ascii || Ascii(utf8)) return &utf8;
  return Utf8ToAnsiWhole(utf8, room) ? &room : nullptr;
}

// Reads "d1-d2-d3" or "d1:d2:d3[.ms]" style groups of digits.
bool Numbers(const std::string& text, char separator, int* out, int count, int* ms) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != separator) return false;
      ++at;
    }
    size_t start = at;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
      value = value * 10 + (text[at++] - '0');
    if (at == start) return false;
    out[i] = value;
  }
  if (ms) {
    *ms = 0;
    if (at < text.size() && text[at] == '.') {
      int digits[1];
      if (!Numbers(text.substr(at + 1), '.', digits, 1, nullptr)) return false;
      *ms = digits[0];
      at = text.size();
    }
  }
  return at == text.size();
}

TDateTime DateValue(const std::string& text) {
  int ymd[3];
  TDateTime value = 0;
  if (!Numbers(text, '-', ymd, 3, nullptr) || !TryEncodeDate(ymd[0], ymd[1], ymd[2], value))
    throw Exception("'" + text + "' is not a date (yyyy-mm-dd)");
  return value;
}

TDateTime TimeValue(const std::string& text) {
  int hms[3], ms = 0;
  TDateTime value = 0;
  if (!Numbers(text, ':', hms, 3, &ms) || !TryEncodeTime(hms[0], hms[1], hms[2], ms, value))
    throw Exception("'" + text + "' is not a time (hh:mm:ss)");
  return value;
}

void SetCell(TField& field, const std::string& text) {
  const TFormatSettings& us = UnitedStatesFormatSettings();
  switch (field.DataType()) {
    case ftString: case ftMemo: case ftFmtMemo:
      field.SetAsString(text);
      return;
    case ftDate: field.SetAsDateTime(DateValue(text)); return;
    case ftTime: field.SetAsDateTime(TimeValue(text)); return;
    case ftDateTime: {
      size_t blank = text.find(' ');
      if (blank == std::string::npos) throw Exception("'" + text + "' is not a timestamp");
      TDateTime date = DateValue(text.substr(0, blank));
      TDateTime time = TimeValue(text.substr(blank + 1));
      field.SetAsDateTime(date < 0 ? date - time : date + time);
      return;
    }
    case ftBoolean:
      if (SameText(text, "True")) field.SetAsBoolean(true);
      else if (SameText(text, "False")) field.SetAsBoolean(false);
      else throw Exception("'" + text + "' is not True or False");
      return;
    case ftSmallint: case ftInteger: case ftWord: {
      int64_t value = 0;
      if (!TryStrToInt64(text, value) || value < INT32_MIN || value > INT32_MAX)
        throw Exception("'" + text + "' is not a whole number");
      field.SetAsInteger(static_cast<int32_t>(value));
      return;
    }
    case ftFloat: case ftCurrency: case ftBCD: {
      double value = 0;
      if (!TryStrToFloat(text, value, us)) throw Exception("'" + text + "' is not a number");
      field.SetAsFloat(value);
      return;
    }
    default:
      throw Exception("field " + field.FieldName() + " holds binary data, which cannot be loaded");
  }
}

// What a load stopped by a full disk says: which file could not be
// written, and that the table keeps none of the records (the load's
// journal takes back every one of them as the exception leaves).
Exception DiskFull(const EQdbEngineError& error, const std::string& table) {
  const std::string& file = error.FileName.empty() ? table : error.FileName;
  return Exception("The disk is full: " + file + " could not be written; nothing was loaded, and " + table +
                   " stays as it was");
}

// What a load stopped by memory running out says: the engine's error, and
// that the table keeps none of the records (as for a full disk).
Exception OutOfMemory(const EQdbEngineError& error, const std::string& table) {
  return Exception(error.Message() + "; nothing was loaded, and " + table + " stays as it was");
}

}  // namespace

int LoadTable(const std::string& table, std::istream& in, std::ostream& out) {
  TQdbTable data(nullptr);
  data.SetTableName(table);
  // Shared: only a shared table journals a run of changes as one.
  data.SetExclusive(false);
  data.Open();
  TDataFile& file = static_cast<TDataFileCursor*>(data.Cursor())->File();
  // A table that may not be written is refused before the first row.
  file.RequireWritable();
  // From here to the end no other program writes to the table, nor locks
  // one of its records: the records go into the caches as a bulk insert's
  // do, and out in a few long writes at the end, all under one journal.
  file.LockTable();
  file.BeginStatementChange(true);
  struct TChange {
    TDataFile& File;
    bool Done = false;
    ~TChange() {
      if (!Done) File.TakeBackStatementChange();
    }
  } change{file};
  if (const int32_t count = file.CountRecords(); count > 0) {
    throw Exception("table " + table + " already holds " + std::to_string(count) +
                    " records; load fills only an empty table");
  }
  std::string line, text;
  int lineNo = 0;
  std::vector<TField*> columns;
  std::vector<std::string> cells;
  size_t count = 0;
  int records = 0;
  try {
    while (std::getline(in, line)) {
      ++lineNo;
      // A byte-order mark before the names is no part of the first name.
      if (lineNo == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
      if (line.empty() || line == "\r") continue;
      const bool ascii = Ascii(line);
      if (!ascii && !WellFormedUtf8(line))
        throw Exception("the file is not UTF-8 text: this line holds bytes UTF-8 does not allow");
      SplitCells(line, cells, count);
      if (columns.empty()) {
        for (size_t i = 0; i < count; ++i) {
          // A name Windows-1252 cannot hold is no field of the table.
          const std::string* name = CellToAnsi(cells[i], ascii, text);
          if (!name) throw Exception(FileNameFromUtf8(cells[i]) + " cannot be stored in a table's names");
          TField* field = data.FindField(*name);
          if (!field) throw Exception("the table has no field '" + *name + "'");
          columns.push_back(field);
        }
        continue;
      }
      if (count != columns.size()) {
        throw Exception(std::to_string(count) + " cells where the first line names " +
                        std::to_string(columns.size()) + " fields");
      }
      // One append runs from the first record to the last: the records
      // go in without the cursor coming back to each one.
      if (data.State() != dsInsert) data.Append();
      for (size_t i = 0; i < count; ++i) {
        if (cells[i].empty() || columns[i]->DataType() == ftAutoInc) continue;
        const std::string* value = CellToAnsi(cells[i], ascii, text);
        if (!value) throw Exception("'" + FileNameFromUtf8(cells[i]) + "' cannot be stored in a table's texts");
        SetCell(*columns[i], *value);
      }
      data.PostAndAppend();
      ++records;
    }
    if (data.State() == dsInsert) data.Cancel();
  } catch (const Exception& e) {
    if (data.State() == dsInsert) data.Cancel();
    // A full disk, or memory that ran out, is no fault of the line the load
    // had come to.
    if (const auto* engine = dynamic_cast<const EQdbEngineError*>(&e); engine && engine->DiskFull) {
      throw DiskFull(*engine, table);
    } else if (engine && engine->ErrorCode == qeOutOfMemory) {
      throw OutOfMemory(*engine, table);
    }
    throw Exception("line " + std::to_string(lineNo) + ": " + e.Message());
  } catch (const std::bad_alloc&) {
    if (data.State() == dsInsert) data.Cancel();
    throw OutOfMemory(EQdbEngineError(qeOutOfMemory), table);
  }
  try {
    file.EndStatementChange();
  } catch (const EQdbEngineError& e) {
    if (e.DiskFull) throw DiskFull(e, table);
    if (e.ErrorCode == qeOutOfMemory) throw OutOfMemory(e, table);
    throw;
  }
  change.Done = true;
  file.UnlockTable();
  data.Close();
  out << FileNameToUtf8(table) << ": " << records << " records loaded\n";
  return 0;
}
