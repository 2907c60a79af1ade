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

namespace {

bool WordByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool SameWord(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
  return true;
}

// Where the column name that ends just before `end` begins (blanks passed
// over first): a word, a "quoted name", either qualified by a table's
// (t.Name); npos where none stands there.
size_t ColumnStart(std::string_view text, size_t end) {
  size_t i = end;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\r' || text[i - 1] == '\n')) --i;
  const size_t last = i;
  for (;;) {
    if (i > 0 && text[i - 1] == '"') {
      const size_t open = text.rfind('"', i - 2);
      if (i < 2 || open == std::string_view::npos) return std::string_view::npos;
      i = open;
    } else {
      size_t j = i;
      while (j > 0 && WordByte(text[j - 1])) --j;
      if (j == i) return std::string_view::npos;
      // A number or a keyword is no column.
      if (std::isdigit(static_cast<unsigned char>(text[j]))) return std::string_view::npos;
      const std::string_view word = text.substr(j, i - j);
      for (const char* keyword : {"WHERE", "AND", "OR", "NOT", "ON", "HAVING"})
        if (SameWord(word, keyword)) return std::string_view::npos;
      i = j;
    }
    if (i > 0 && text[i - 1] == '.') {
      --i;
      continue;
    }
    return i < last ? i : std::string_view::npos;
  }
}

// A condition "column = 'text'" or "column LIKE 'text'" after a WHERE,
// whose text (from quote, the opening quote) Windows-1252 cannot hold: no
// row's text can be equal to it or match it, so the condition stands for
// FALSE. Answers where the condition begins, npos where the text stands
// anywhere else (a value to store, an operand of another kind).
size_t ConditionNoRowMatches(std::string_view text, size_t quote, bool afterWhere) {
  if (!afterWhere) return std::string_view::npos;
  size_t i = quote;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\r' || text[i - 1] == '\n')) --i;
  if (i > 0 && text[i - 1] == '=' && (i < 2 || (text[i - 2] != '<' && text[i - 2] != '>' && text[i - 2] != '!')))
    return ColumnStart(text, i - 1);
  if (i >= 4 && SameWord(text.substr(i - 4, 4), "LIKE") && (i == 4 || !WordByte(text[i - 5]))) {
    size_t j = i - 4;
    while (j > 0 && (text[j - 1] == ' ' || text[j - 1] == '\t')) --j;
    if (j >= 3 && SameWord(text.substr(j - 3, 3), "NOT") && (j == 3 || !WordByte(text[j - 4])))
      return std::string_view::npos;
    return ColumnStart(text, i - 4);
  }
  return std::string_view::npos;
}

}  // namespace

std::string SqlTextToAnsi(std::string_view utf8) {
  std::string text;  // the statement as it goes on, UTF-8
  size_t copied = 0;
  bool afterWhere = false;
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
      if (!Utf8FitsAnsi(inside)) {
        const size_t condition = c == '\'' ? ConditionNoRowMatches(utf8, i, afterWhere) : std::string_view::npos;
        if (condition == std::string_view::npos || condition < copied)
          throw Exception(c == '"' ? FileNameFromUtf8(inside) + " cannot be stored in a table's names"
                                   : "'" + FileNameFromUtf8(inside) + "' cannot be stored in a table's texts");
        text.append(utf8.substr(copied, condition - copied));
        text += "FALSE";
        copied = std::min(utf8.size(), stop + 1);
      }
      i = stop + 1;
    } else if (WordByte(c)) {
      size_t end = i;
      while (end < utf8.size() && WordByte(utf8[end])) ++end;
      const std::string word(utf8.substr(i, end - i));
      if (!Utf8FitsAnsi(word)) throw Exception(FileNameFromUtf8(word) + " cannot be stored in a table's names");
      if (SameWord(word, "WHERE")) afterWhere = true;
      i = end;
    } else {
      ++i;
    }
  }
  if (copied < utf8.size()) text.append(utf8.substr(copied));
  return Utf8ToAnsi(text);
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
