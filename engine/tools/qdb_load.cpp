// `qdb load DIR/TABLE FILE`: fills an empty table with the records of a
// text in `qdb dump`'s format, so that seeds can be kept as readable text
// and written by the build.
//
// The first line names the fields (tab-separated, in any order, a subset of
// the table's); each further line is one record, its cells in the same
// order. Cells are UTF-8 and escape backslash, tab, line feed and carriage
// return as \\ \t \n \r. An empty cell leaves the field null. Dates are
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
#include "engine/tools/qdb_schema.h"
#include "engine/tools/qdb_tool.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

#include <istream>
#include <string>
#include <vector>

namespace {

// The cells of a line as written (UTF-8).
std::vector<std::string> SplitCells(const std::string& line) {
  std::vector<std::string> cells(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      cells.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      cells.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  return cells;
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

}  // namespace

int LoadTable(const std::string& table, std::istream& in, std::ostream& out) {
  TQdbTable data(nullptr);
  data.SetTableName(table);
  // Shared: only a shared table journals a run of changes as one.
  data.SetExclusive(false);
  data.Open();
  TDataFile& file = static_cast<TDataFileCursor*>(data.Cursor())->File();
  // From here to the end no other program writes to the table.
  file.BeginStatementChange();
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
  std::string line;
  int lineNo = 0;
  std::vector<TField*> columns;
  int records = 0;
  try {
    while (std::getline(in, line)) {
      ++lineNo;
      if (line.empty() || line == "\r") continue;
      std::vector<std::string> cells = SplitCells(line);
      if (columns.empty()) {
        for (const std::string& written : cells) {
          // A name Windows-1252 cannot hold is no field of the table.
          if (!Utf8FitsAnsi(written))
            throw Exception(FileNameFromUtf8(written) + " cannot be stored in a table's names");
          const std::string name = Utf8ToAnsi(written);
          TField* field = data.FindField(name);
          if (!field) throw Exception("the table has no field '" + name + "'");
          columns.push_back(field);
        }
        continue;
      }
      if (cells.size() != columns.size()) {
        throw Exception(std::to_string(cells.size()) + " cells where the first line names " +
                        std::to_string(columns.size()) + " fields");
      }
      data.Append();
      for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].empty() || columns[i]->DataType() == ftAutoInc) continue;
        if (!Utf8FitsAnsi(cells[i]))
          throw Exception("'" + FileNameFromUtf8(cells[i]) + "' cannot be stored in a table's texts");
        SetCell(*columns[i], Utf8ToAnsi(cells[i]));
      }
      data.Post();
      ++records;
    }
  } catch (const Exception& e) {
    if (data.State() == dsInsert) data.Cancel();
    throw Exception("line " + std::to_string(lineNo) + ": " + e.Message());
  }
  data.FlushBuffers();
  file.EndStatementChange();
  change.Done = true;
  data.Close();
  out << FileNameToUtf8(table) << ": " << records << " records loaded\n";
  return 0;
}
