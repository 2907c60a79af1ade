// qdb: the engine's command-line tool, for the build, the tests and the
// benchmarks (not a feature of the suite).
//
//   qdb create [--replace] DIR SCHEMA-FILE   create the schema's tables in DIR
//   qdb check DIR/TABLE [SCHEMA-FILE]        report every inconsistency of a table (and
//                                            every field that differs from the schema's)
//   qdb dump DIR/TABLE                       print the records as tab-separated text
//   qdb load DIR/TABLE FILE                  fill an empty table from dump's text
//   qdb sql DIR [-e TEXT]...                 run SQL statements on the tables in DIR
//
// Exit status: 0 success; 1 an engine error, or `check` found a fault, or
// `dump` could not read a record or blob, or a statement failed; 2 a wrong
// command line or schema (one that table creation refuses as well).
//
// `sql` reads its statements from each -e TEXT in turn, or else from the
// standard input (UTF-8). Statements are separated by ";" when the text has
// one outside quotes, otherwise each line is one statement. A SELECT prints
// a line of column names and one line per row, tab-separated, values as the
// result's fields display them and NULL empty; INSERT, UPDATE and DELETE
// print "N rows affected" (the statement's row count). The first statement
// that fails stops the run with its engine message on standard error.
//
// Schema files (UTF-8 text; stored as Windows-1252), one statement a line,
// words in any case, '#' starts a comment, "double quotes" hold a text with
// blanks ("" inside for a quote):
//
//   table contacts                      # a new table; the file name in DIR
//     description "Contact book"        # up to 50 characters
//     locale 0x0409                     # language id [sort id]; none = byte order
//     blobblock 512                     # blob block size, 64 to 65535 (default 512)
//     encrypted                         # password from the environment, see below
//     field Id autoinc
//     field LastName string(30) required
//     field Born date min "1/1/1900" default DATE
//     field Balance bcd(2) max 99999.99 default 0
//     field Number integer
//     field Notes memo
//     primary (Id)                      # options: descending nocase compress MODE
//     index ByName (LastName, Born desc) nocase compress full
//     index ByNumber (Number) unique
//
// Field types: string(N) bytes(N) varbytes(N) with N 1 to 250; date time
// timestamp boolean smallint integer autoinc word longword float money
// bcd(SCALE) (scale 0 to 4) extended; blob memo fmtmemo graphic typedbinary.
// Field options: required, default TEXT, min TEXT, max TEXT; texts in the
// table locale's notation (the United States one without locale); defaults
// DATE, TIME and NOW stand for the moment a record is made. Index fields
// are fields declared above, each optionally followed by desc (descending
// field; only for tables without locale); index options: unique,
// descending, nocase, compress none|duplicate|trailing|full. A table
// without primary line has no primary index (records in slot order).
//
// Passwords are never written in a schema or on a command line: an
// encrypted table takes, and `check` and `dump` open one with, the password
// in the environment variable QDB_PASSWORD.
//
// `check` and `dump` also read a table that the suite or another program
// has open: they then open it shared and hold its read lock from start to
// end, so what they report is one state of the table, and its writers wait
// until they are done (a writer gives up after about 25 seconds).
//
// `create` leaves a table whose data file already exists as it is (so a
// build can lay out the blank tables that are missing without touching the
// user's data), unless --replace is given.
#include "engine/data_file.h"
#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/tools/qdb_schema.h"
#include "engine/tools/qdb_tool.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/large_pages.h"
#include "platform/os/replace_file.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

namespace {

const char kHelp[] =
    "qdb: create, check, dump and load tables of the Quillion engine, and run SQL on them.\n"
    "\n"
    "  qdb create [--replace] DIR SCHEMA-FILE   create the schema's tables in DIR\n"
    "  qdb check DIR/TABLE [SCHEMA-FILE]        report every inconsistency of a table\n"
    "                                           (and every field unlike the schema's)\n"
    "  qdb dump DIR/TABLE                       print the records as tab-separated text\n"
    "  qdb load DIR/TABLE FILE                  fill an empty table from dump's text\n"
    "  qdb sql DIR [-e TEXT]...                 run SQL statements on the tables in DIR\n"
    "\n"
    "Exit status: 0 success, 1 engine error, a fault found by check, a record\n"
    "or blob dump could not read, or a failed statement, 2 bad command line or\n"
    "schema (also one the engine refuses). An encrypted table's password\n"
    "comes from the environment variable QDB_PASSWORD, never from a file or the\n"
    "command line.\n"
    "check and dump read a table other programs have open; while they run,\n"
    "its writers wait.\n"
    "create leaves a table that already exists as it is unless --replace.\n"
    "load reads dump's format (a line of field names, then one line per record;\n"
    "empty cells null, autoincrement cells ignored) and refuses a table that\n"
    "already holds records; a load that fails writes none of its records.\n"
    "\n"
    "sql reads the statements of each -e TEXT, or else of the standard input;\n"
    "they are separated by ';' when the text has one outside quotes, else one\n"
    "statement a line. A SELECT prints a line of column names, then one line\n"
    "per row, tab-separated, values as the result's fields display them, but\n"
    "dates, times and money as dump prints them (NULL empty; backslash, tab,\n"
    "line feed and carriage return written \\\\ \\t \\n \\r). INSERT, UPDATE\n"
    "and DELETE print 'N rows affected' (the statement's row count). The\n"
    "first failing statement stops the run: its error goes to standard error\n"
    "and the exit status is 1.\n"
    "\n"
    "Schema (UTF-8 text, one statement a line, '#' starts a comment, \"text\"\n"
    "holds blanks, \"\" inside it a quote):\n"
    "\n"
    "  table contacts                      # a new table (file name in DIR)\n"
    "    description \"Contact book\"        # up to 50 characters\n"
    "    locale 0x0409                     # language id [sort id]; none = byte order\n"
    "    blobblock 512                     # blob block size, 64 to 65535\n"
    "    encrypted                         # password from QDB_PASSWORD\n"
    "    field Id autoinc\n"
    "    field LastName string(30) required\n"
    "    field Born date min \"1/1/1900\" default DATE\n"
    "    field Balance bcd(2) max 99999.99 default 0\n"
    "    field Number integer\n"
    "    field Notes memo\n"
    "    primary (Id)                      # descending nocase compress MODE\n"
    "    index ByName (LastName, Born desc) nocase compress full\n"
    "    index ByNumber (Number) unique\n"
    "\n"
    "Types: string(N) bytes(N) varbytes(N) (N 1-250), date time timestamp\n"
    "boolean smallint integer autoinc word longword float money bcd(SCALE)\n"
    "(0-4) extended, blob memo fmtmemo graphic typedbinary.\n"
    "Field options: required, default TEXT, min TEXT, max TEXT, in the table\n"
    "locale's notation; DATE, TIME and NOW as defaults mean the moment a record\n"
    "is made. Index fields: fields declared above, each optionally followed by\n"
    "desc (tables without locale). Index options: unique, descending, nocase,\n"
    "compress none|duplicate|trailing|full. Without a primary line the table\n"
    "has no primary index.\n";

// The codes by which table creation refuses a definition (as opposed to
// the errors of its files).
bool IsDefinitionRefusal(int code) {
  static const int codes[] = {9477, 9487, 9492, 9498, 10000, 10006, 10015, 10022, 10023, 10026, 10027, 10038,
                              12292, 15878};
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

int Usage(const std::string& message) {
  std::cerr << "qdb: " << message << "\nTry 'qdb --help'.\n";
  return 2;
}

bool ReadTextFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  text = out.str();
  return true;
}

int Create(const std::vector<std::string>& args) {
  bool replace = false;
  std::vector<std::string> rest;
  for (const std::string& a : args) {
    if (a == "--replace") {
      replace = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) return Usage("create takes a folder and a schema file");
  std::string text;
  if (!ReadTextFile(rest[1], text)) return Usage("cannot read " + rest[1]);
  std::vector<TSchemaTable> tables;
  try {
    tables = ParseSchema(text, rest[1]);
  } catch (const ESchemaError& e) {
    std::cerr << "qdb: " << e.what() << "\n";
    return 2;
  }
  const std::string folder = FileNameFromUtf8(rest[0]);
  for (TSchemaTable& table : tables) {
    const std::string path = JoinPath(folder, table.Name);
    if (table.Definition.Encrypted) {
      const char* password = std::getenv(kPasswordVariable);
      if (!password || !*password) {
        std::cerr << "qdb: table " << table.Name << " is encrypted: set its password in " << kPasswordVariable
                  << "\n";
        return 2;
      }
      table.Definition.Password = Utf8ToAnsi(password);
    }
    TDataFile file;
    file.SetFileName(path);
    file.SetExclusive(true);
    if (!replace && file.Exists()) {
      std::cout << FileNameToUtf8(file.FileName()) << ": exists, left as it is\n";
      continue;
    }
    try {
      file.CreateTable(table.Definition);
    } catch (const EQdbEngineError& e) {
      // A definition the engine refuses is a wrong schema, as one the
      // schema reader refuses; file errors are engine errors.
      if (!IsDefinitionRefusal(e.ErrorCode)) throw;
      std::cerr << "qdb: " << FileNameToUtf8(e.Message()) << "\n";
      return 2;
    }
    std::cout << FileNameToUtf8(file.FileName()) << ": created\n";
  }
  return 0;
}

// `qdb sql DIR [-e TEXT]...`
int Sql(const std::vector<std::string>& args) {
  std::string folder;
  std::vector<std::string> texts;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-e") {
      if (i + 1 == args.size()) return Usage("-e takes a statement text");
      texts.push_back(SqlTextToAnsi(args[++i]));
    } else if (folder.empty()) {
      folder = FileNameFromUtf8(args[i]);
    } else {
      return Usage("sql takes one folder");
    }
  }
  if (folder.empty()) return Usage("sql takes a folder");
  if (texts.empty()) {
    std::ostringstream in;
    in << std::cin.rdbuf();
    texts.push_back(SqlTextToAnsi(in.str()));
  }
  if (const char* password = std::getenv(kPasswordVariable)) {
    CurrentFileSession()->AddPassword(Utf8ToAnsi(password));
  }
  for (const std::string& text : texts) RunSql(folder, text, std::cout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // What the file routines tell of parts and cut changes they met (a part
  // nothing proves ours beside a table's file, say) goes with qdb's name.
  SetCutChangeTeller([](const std::string& text) { std::cerr << "qdb: " << FileNameToUtf8(text) << "\n"; });
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("missing command");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kHelp;
    return 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  std::vector<TSchemaTable> schema;
  try {
    // A command's records, pages and buffers come to some megabytes.
    ReserveLargePageHeap(size_t(16) << 20);
    StartEngine();
    if (command == "create") return Create(args);
    if (command == "sql") return Sql(args);
    if (command == "load") {
      if (args.size() != 2) return Usage("load takes a table and a file");
      // Read in long pieces: a seed of many records is tens of megabytes.
      // The buffer is not cleared first: the system brings in only the
      // memory the reads fill. Longer pieces would save few reads, but
      // every page of the buffer is memory the system must bring in, and
      // the piece being read is best kept in the processor's caches.
      constexpr size_t kReadPiece = size_t(128) << 10;
      const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
      std::ifstream in;
      in.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kReadPiece));
      in.open(args[1], std::ios::binary);
      if (!in) return Usage("cannot read " + args[1]);
      if (const char* password = std::getenv(kPasswordVariable)) {
        CurrentFileSession()->AddPassword(Utf8ToAnsi(password));
      }
      return LoadTable(FileNameFromUtf8(args[0]), in, std::cout);
    }
    if (command == "check" || command == "dump") {
      if (command == "check" && args.size() == 2) {
        std::string text;
        if (!ReadTextFile(args[1], text)) return Usage("cannot read " + args[1]);
        try {
          schema = ParseSchema(text, args[1]);
        } catch (const ESchemaError& e) {
          std::cerr << "qdb: " << e.what() << "\n";
          return 2;
        }
      } else if (args.size() != 1) {
        return Usage(command == "check" ? "check takes one table and at most a schema file" : "dump takes one table");
      }
      if (const char* password = std::getenv(kPasswordVariable)) {
        CurrentFileSession()->AddPassword(Utf8ToAnsi(password));
      }
      // Exclusive while nobody else has the table open, shared otherwise
      // (OpenForReading, qdb_tool.h).
      TDataFile file;
      file.SetFileName(FileNameFromUtf8(args[0]));
      file.SetReadOnly(true);
      file.SetExclusive(true);
      return command == "check" ? CheckTable(file, std::cout, args.size() == 2 ? &schema : nullptr)
                                : DumpTable(file, std::cout);
    }
    return Usage("unknown command '" + command + "'");
  } catch (const Exception& e) {
    std::cerr << "qdb: " << FileNameToUtf8(e.Message()) << "\n";
    // Stopped by a damaged table: which file, and how to see the damage.
    if (const auto* engine = dynamic_cast<const EQdbEngineError*>(&e))
      if (const std::string note = DamageNote(*engine); !note.empty()) std::cerr << "qdb: " << note << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    // Memory that ran out where the engine does not check for it is told
    // as the engine tells its own; whatever the command had begun to
    // change, its journal took back as the exception left.
    std::cerr << "qdb: " << FileNameToUtf8(EQdbEngineError(qeOutOfMemory).Message()) << "\n";
    return 1;
  }
}
