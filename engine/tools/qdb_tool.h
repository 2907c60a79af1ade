// The commands of qdb that work on tables (qdb.cpp has the tool's
// description).
#ifndef QN_ENGINE_TOOLS_QDB_TOOL_H
#define QN_ENGINE_TOOLS_QDB_TOOL_H

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class EQdbEngineError;
class TDataFile;
struct TSchemaTable;

// The environment variable that holds an encrypted table's password.
constexpr const char* kPasswordVariable = "QDB_PASSWORD";

// Opens the closed file for check or dump. An exclusive open that another
// program's open of the table refuses ("Access denied") is made shared
// instead, and the table's read lock is then held until the file is
// closed: other programs' writers wait, and what is read is one state of
// the table. (Alone with the table, the exclusive open reads what a shared
// one refuses, such as a cut index file.)
void OpenForReading(TDataFile& file);

// Each opens the closed file (name given; read-only, exclusive) with
// OpenForReading, writes its report to out and closes it again; the answer
// is the tool's exit status. Engine errors other than those of the table's
// contents are raised.
//   Every inconsistency one line; 1 when there was any (or the table does
//   not open), 0 for a sound table. With a schema, each field that differs
//   from the schema's table of the same name is one more (as is a schema
//   without that table).
int CheckTable(TDataFile& file, std::ostream& out, const std::vector<TSchemaTable>* schema = nullptr);
//   The records as tab-separated UTF-8 text; 0, or 1 when a record or a
//   blob could not be read (its cell then says so).
int DumpTable(TDataFile& file, std::ostream& out);

// What a command that stops on a damaged table says besides the engine's
// message: "the index file T.IDX of the table T is damaged: it is cut
// short, or cannot be read; "qdb check T" shows the damage" (UTF-8), for
// the first of the error's codes that shows damage of a known file; empty
// when none does.
std::string DamageNote(const EQdbEngineError& error);
// The same for a damage code that came from the table file `file`.
std::string DamageNote(int code, const std::string& file);

// `qdb load`: fills the empty table (file name given) with the records of
// a text in dump's format (qdb_load.cpp describes it); raises on a table
// that holds records and on a line it cannot read (naming the line); 0.
int LoadTable(const std::string& table, std::istream& in, std::ostream& out);

// A value as one tab-separated UTF-8 cell: backslash, tab, line feed and
// carriage return written \\ \t \n \r (dump and sql print alike).
std::string Escaped(std::string_view text);

// Dates, times and timestamps as dump and sql print them: yyyy-mm-dd,
// hh:nn:ss (with .zzz when the milliseconds are not 0), and both joined by a
// space. Money prints as a plain number, like any floating value.
std::string DateText(double dateTime);
std::string TimeText(double dateTime);
std::string TimeStampText(double dateTime);

// `qdb sql`. The statements of a text: separated by ";" when the text has
// one outside quotes (lines then break nothing), otherwise one per line;
// ";" and line breaks inside 'text' or "names" separate nothing (a doubled
// quote stays inside). Blank statements are dropped; each is trimmed.
std::vector<std::string> SplitStatements(std::string_view text);
// A statement text (UTF-8) in Windows-1252, the statements' text. A name
// (a word, or a "quoted name") or a 'text' that holds a character
// Windows-1252 cannot hold is refused as it was written ("数 cannot be
// stored in a table's names"), never passed on with '?' for it, which the
// statement would read as a parameter marker. The one exception: after a
// WHERE, "column = 'text'" and "column LIKE 'text'" with such a text stand
// for FALSE, since no row's text can equal or match it (a SELECT of it
// answers no row); as a value to store, or beside anything but a column,
// the text is refused as ever.
std::string SqlTextToAnsi(std::string_view utf8);
// Prepares and runs each statement of text (Windows-1252) with the tables
// of directory, printing SELECT results and row counts to out (qdb_sql.cpp
// describes the output). Engine errors of a statement are raised and stop
// the run; answers 0.
int RunSql(const std::string& directory, std::string_view text, std::ostream& out);

#endif  // QN_ENGINE_TOOLS_QDB_TOOL_H
