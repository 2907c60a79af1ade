// `qdb sql`: SQL statements of the engine's dialect run against the tables
// of one folder, for trying a statement at a terminal and for scripts.
//
// Each statement is prepared and run by its own statement object in the
// folder. A SELECT prints its result as tab-separated UTF-8 text: a line of
// column names, then one line per row, each value as the result's dataset
// field shows it (DisplayText under the fixed United States settings; memos
// as their text; dates, times and money as dump prints them; NULL empty; a column the dataset layer has no field for,
// an Extended one, is left out), with backslash, tab, line feed and carriage
// return escaped as \\ \t \n \r. INSERT, UPDATE and DELETE print
// "N rows affected", N being the statement's row count. The first failing
// statement stops the run; its error goes to standard error.
#include "engine/QdbTb.h"
#include "engine/sql_query.h"
#include "engine/tools/qdb_schema.h"
#include "engine/tools/qdb_tool.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

#include <cctype>
#include <memory>
#include <string>

namespace {

// A dataset over a statement's result file, left to the statement.
class TResultDataSet : public TQdbDataSet {
 public:
  explicit TResultDataSet(TDataFile* file) : TQdbDataSet(nullptr), FFile(file) {}
  ~TResultDataSet() override { Close(); }

 protected:
  std::unique_ptr<TQdbCursor> CreateCursor() override { return std::make_unique<TDataFileCursor>(FFile); }

 private:
  TDataFile* FFile;
};

std::string FieldText(TField& field) {
  if (field.IsNull()) return "";
  switch (field.DataType()) {
    case ftMemo:
    case ftFmtMemo: return Escaped(field.AsString());
    case ftDate: return DateText(field.AsDateTime());
    case ftTime: return TimeText(field.AsDateTime());
    case ftDateTime: return TimeStampText(field.AsDateTime());
    case ftCurrency: return FloatToStr(field.AsFloat(), UnitedStatesFormatSettings());
    default: return Escaped(field.DisplayText());
  }
}

void PrintResult(TDataFile* file, std::ostream& out) {
  TResultDataSet data(file);
  data.Open();
  std::string line;
  for (int i = 0; i < data.FieldCount(); ++i) {
    if (i > 0) line += '\t';
    line += Escaped(data.Fields()[i]->FieldName());
  }
  out << line << "\n";
  for (data.First(); !data.Eof(); data.Next()) {
    line.clear();
    for (int i = 0; i < data.FieldCount(); ++i) {
      if (i > 0) line += '\t';
      line += FieldText(*data.Fields()[i]);
    }
    out << line << "\n";
  }
}

}  // namespace

std::vector<std::string> SplitStatements(std::string_view text) {
  bool semicolons = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      semicolons = true;
      break;
    }
  }
  std::vector<std::string> statements;
  std::string current;
  auto finish = [&] {
    const size_t first = current.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const size_t last = current.find_last_not_of(" \t\r\n");
      statements.push_back(current.substr(first, last - first + 1));
    }
    current.clear();
  };
  quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      current += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      current += c;
    } else if (semicolons ? c == ';' : c == '\n') {
      finish();
    } else {
      current += c;
    }
  }
  finish();
  return statements;
}

std::string SqlTextToAnsi(std::string_view utf8) {
  auto wordByte = [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (size_t i = 0; i < utf8.size();) {
    const char c = utf8[i];
    if (c == '\'' || c == '"') {
      // To the closing quote; a doubled quote stays inside.
      size_t end = i + 1;
      while ((end = utf8.find(c, end)) != std::string_view::npos && end + 1 < utf8.size() && utf8[end + 1] == c)
        end += 2;
      const size_t stop = end == std::string_view::npos ? utf8.size() : end;
      const std::string inside(utf8.substr(i + 1, stop - i - 1));
      // Messages hold names as file names are held (qdb prints them back
      // as they were written).
      if (!Utf8FitsAnsi(inside))
        throw Exception(c == '"' ? FileNameFromUtf8(inside) + " cannot be stored in a table's names"
                                 : "'" + FileNameFromUtf8(inside) + "' cannot be stored in a table's texts");
      i = stop + 1;
    } else if (wordByte(c)) {
      size_t end = i;
      while (end < utf8.size() && wordByte(utf8[end])) ++end;
      const std::string word(utf8.substr(i, end - i));
      if (!Utf8FitsAnsi(word)) throw Exception(FileNameFromUtf8(word) + " cannot be stored in a table's names");
      i = end;
    } else {
      ++i;
    }
  }
  return Utf8ToAnsi(utf8);
}

int RunSql(const std::string& directory, std::string_view text, std::ostream& out) {
  std::string folder = directory;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  for (const std::string& statement : SplitStatements(text)) {
    TDataQuery query;
    query.SetDirectory(folder);
    query.Prepare(statement);
    TDataFile* result = nullptr;
    const int code = query.Execute(result);
    if (code != 0 && !query.FailureText().empty()) {
      // The blob that could not be copied: the error behind it and its file
      // go with the statement's error, so that the damage can be named.
      EQdbEngineError error(static_cast<uint16_t>(code), query.FailureText());
      error.FileName = query.FailureFile();
      error.Errors.push_back({query.FailureCode(), query.FailureText()});
      throw error;
    }
    if (code != 0) RaiseEngineError(static_cast<uint16_t>(code));
    if (query.StatementKind() == skSelect && result) {
      PrintResult(result, out);
    } else {
      out << query.RowCount() << (query.RowCount() == 1 ? " row affected\n" : " rows affected\n");
    }
    out.flush();
  }
  return 0;
}
