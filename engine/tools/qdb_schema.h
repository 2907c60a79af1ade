// The plain-text table schema that `qdb create` reads (the format is
// described in qdb.cpp and by `qdb --help`).
#ifndef QN_ENGINE_TOOLS_QDB_SCHEMA_H
#define QN_ENGINE_TOOLS_QDB_SCHEMA_H

#include "engine/data_file.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A schema that cannot be read; the message names the file and line.
class ESchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSchemaTable {
  std::string Name;  // the table's file name without extension, Windows-1252
  TDataFile::TTableDefinition Definition;  // the password is not part of a schema
};

// Whether the UTF-8 text holds only characters of Windows-1252, the
// engine's text (Utf8ToAnsi would turn any other into '?').
bool Utf8FitsAnsi(std::string_view utf8);

// Reads a schema text (UTF-8) into its tables; texts become Windows-1252.
// `source` names the text in error messages. Raises ESchemaError.
std::vector<TSchemaTable> ParseSchema(const std::string& text, const std::string& source);

// A field's type as a schema writes it: "string(15)", "bcd(2)", "memo".
std::string SchemaTypeText(const TFieldDescriptor& field);

// Where the stored fields of an open table are not the schema table's (in
// order: name, without regard to case, and type with its size or scale),
// one line each, source naming the schema ("field 2 is CalDate date where
// the schema has LastName string(15)"); empty when they are the same.
// Validity checks, defaults and indexes are not compared.
std::vector<std::string> SchemaFieldDifferences(const TDataFile& file, const TSchemaTable& table,
                                                const std::string& source = "the schema");

#endif  // QN_ENGINE_TOOLS_QDB_SCHEMA_H
