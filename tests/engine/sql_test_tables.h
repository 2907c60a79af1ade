// Small tables for the SQL tests: created from a qdb schema text, filled
// with rows of typed cells, and statements run on them with their results
// read back as comparable text.
#ifndef QN_TESTS_ENGINE_SQL_TEST_TABLES_H
#define QN_TESTS_ENGINE_SQL_TEST_TABLES_H

#include "data_file_test_support.h"

#include "engine/conversions.h"
#include "engine/data_file.h"
#include "engine/engine_globals.h"
#include "engine/sql_query.h"
#include "engine/tools/qdb_schema.h"
#include "platform/core/datetime.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// One value of a row: NULL or a value of one kind.
struct TCell {
  enum TKind { kNull, kInt, kFloat, kText, kDate, kBool } Kind = kNull;
  // Packing a date keeps it in one whole number: 5 March 2024 is 20240305. Readers unpack it with
  // / 10000 for 2024, / 100 % 100 for 3 and % 100 for 5.
  int64_t Int = 0;  // kInt; kBool 0 or 1; kDate year * 10000 + month * 100 + day
  double Float = 0;
  std::string Text;

  static TCell Null() { return {}; }
  static TCell Integer(int64_t v) { return {kInt, v, 0, {}}; }
  static TCell Real(double v) { return {kFloat, 0, v, {}}; }
  static TCell String(std::string v) { return {kText, 0, 0, std::move(v)}; }
  static TCell Day(int year, int month, int day) { return {kDate, year * 10000 + month * 100 + day, 0, {}}; }
  static TCell Flag(bool v) { return {kBool, v ? 1 : 0, 0, {}}; }
};
using TRow = std::vector<TCell>;

// The comparable text of a value: NULL, whole numbers in decimal, reals with
// nine significant digits, dates as yyyy-mm-dd, Booleans 0 and 1.
inline std::string CanonicalInteger(int64_t v) { return std::to_string(v); }
// From 1e9 up, %.9g switches to exponent form, so a real 1000000000 reads "1e+09" while the same
// value in a whole-number column reads "1000000000". Expected texts must follow the column's type.
inline std::string CanonicalReal(double v) {
  // Negative zero compares equal to 0, so this assignment replaces it with positive zero and drops
  // the sign.
  if (v == 0) v = 0;  // no "-0"
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}
inline std::string CanonicalDate(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}
inline std::string CanonicalText(const TCell& c) {
  switch (c.Kind) {
    case TCell::kNull: return "NULL";
    case TCell::kInt: case TCell::kBool: return CanonicalInteger(c.Int);
    case TCell::kFloat: return CanonicalReal(c.Float);
    case TCell::kText: return c.Text;
    case TCell::kDate:
      return CanonicalDate(static_cast<int>(c.Int / 10000), static_cast<int>(c.Int / 100 % 100),
                           static_cast<int>(c.Int % 100));
  }
  return "?";
}

// Creates the schema's tables (qdb create's format) in folder.
inline void CreateSchemaTables(const std::string& folder, const std::string& schema) {
  for (TSchemaTable& table : ParseSchema(schema, "test schema")) {
    TDataFile file;
    file.SetFileName(folder + "/" + table.Name);
    file.SetExclusive(true);
    file.CreateTable(table.Definition);
  }
}

// Adds the rows to the table, cells in field order.
inline void InsertRows(const std::string& path, const std::vector<TRow>& rows) {
  TDataFile file;
  file.SetFileName(path);
  file.OpenFile();
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  for (const TRow& row : rows) {
    // The buffer is shared by all rows, so it is reset for each one. A row shorter than the table
    // leaves its last fields as this call set them.
    file.InitRecordBuffer(buffer.data());
    for (size_t i = 0; i < row.size(); ++i) {
      const TCell& c = row[i];
      // Field numbers start at 1, cell indexes at 0.
      const int field = static_cast<int>(i) + 1;
      // The column's type, not the cell's kind, picks the stored form: Integer(7) in a Float
      // column is written as the double 7.0. Only the Float and BCD branches look at Cell.Float,
      // so a Real cell belongs in those columns.
      const uint8_t type = file.WorkingDescriptor(field).FieldType();
      // NULL is handled before the type because it is set the same way for every column, with a
      // null pointer in place of a value.
      if (c.Kind == TCell::kNull) {
        file.SetField(field, buffer.data(), nullptr);
      } else if (type == fldString) {
        file.SetField(field, buffer.data(), c.Text.c_str());
      } else if (type == fldDate) {
        // The stored day number is shifted by kDateDelta, and ResultFieldText subtracts the same
        // amount when it reads a date back.
        const int32_t day = static_cast<int32_t>(
            EncodeDate(static_cast<int>(c.Int / 10000), static_cast<int>(c.Int / 100 % 100),
                       static_cast<int>(c.Int % 100)) + kDateDelta);
        file.SetField(field, buffer.data(), &day);
      } else if (type == fldBoolean) {
        const uint16_t v = c.Int != 0;
        file.SetField(field, buffer.data(), &v);
      } else if (type == fldFloat) {
        const double v = c.Kind == TCell::kFloat ? c.Float : static_cast<double>(c.Int);
        file.SetField(field, buffer.data(), &v);
      } else if (type == fldBCD) {
        const int64_t v = FloatToStoredBCD(file.WorkingDescriptor(field).Scale(),
                                           c.Kind == TCell::kFloat ? c.Float : static_cast<double>(c.Int));
        file.SetField(field, buffer.data(), &v);
      } else if (type == fldSmallInt) {
        const int16_t v = static_cast<int16_t>(c.Int);
        file.SetField(field, buffer.data(), &v);
      } else {
        // The remaining whole-number types share a four-byte value. For a Word holding 65535 its
        // low two bytes are FF FF and the upper two are zero.
        const int32_t v = static_cast<int32_t>(c.Int);
        file.SetField(field, buffer.data(), &v);
      }
    }
    file.InsertRecord(buffer.data(), false);
  }
  file.CloseFile();
}

// A statement's result: column names and rows of comparable texts.
struct TQueryResult {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;
  // Taken from the query, not counted from Rows, so it is also set for a statement that returns no
  // result file.
  int32_t RowCount = 0;
};

// The comparable text of field n of a result record.
inline std::string ResultFieldText(TDataFile& file, int field, const uint8_t* record) {
  uint8_t v[256] = {};
  // A true return means the field is NULL. It has to be tested before the switch, which would
  // otherwise format the buffer as a real value.
  if (file.GetField(field, record, v)) return "NULL";
  switch (file.WorkingDescriptor(field).FieldType()) {
    case fldString: return reinterpret_cast<const char*>(v);
    case fldDate: {
      int y, m, d;
      DecodeDate(static_cast<double>(static_cast<int32_t>(le::Get32(v)) - kDateDelta), y, m, d);
      return CanonicalDate(y, m, d);
    }
    case fldBoolean: return CanonicalInteger(le::Get16(v) != 0);
    // The cast restores the sign: the stored bits 8000 hex read as 32768 unsigned and become
    // -32768.
    case fldSmallInt: return CanonicalInteger(static_cast<int16_t>(le::Get16(v)));
    case fldInteger: return CanonicalInteger(static_cast<int32_t>(le::Get32(v)));
    case fldWord: return CanonicalInteger(le::Get16(v));
    // No signed cast here, so a LongWord 4294967290 stays itself instead of turning into -6.
    case fldLongWord: return CanonicalInteger(le::Get32(v));
    case fldFloat: return CanonicalReal(le::GetDouble(v));
    case fldBCD: return CanonicalReal(StoredBCDToFloat(static_cast<int64_t>(le::Get64(v))));
    // A type without a case, such as fldExtended, yields a visible marker with its number, so a
    // comparison fails with a readable text.
    default: return "<type " + std::to_string(file.WorkingDescriptor(field).FieldType()) + ">";
  }
}

// Reads every record of a result in its order.
inline TQueryResult ReadResult(TDataFile& file) {
  TQueryResult result;
  for (int n = 1; n <= file.WorkingFieldCount(); ++n) result.Columns.push_back(file.WorkingDescriptor(n).FieldName());
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  file.GoFirst();
  // The buffer is overwritten by each GoNext, so the row's texts are built before the next call.
  // The loop stops at the first nonzero code.
  while (file.GoNext(buffer.data()) == 0) {
    std::vector<std::string> row;
    for (int n = 1; n <= file.WorkingFieldCount(); ++n) row.push_back(ResultFieldText(file, n, buffer.data()));
    result.Rows.push_back(std::move(row));
  }
  return result;
}

// Parameter values of a statement, in marker order: descriptors and the
// value buffer that SetParams takes.
struct TParamValues {
  std::vector<TFieldDescriptor> Descriptors;
  std::vector<uint8_t> Bytes;

  // Each value takes one flag byte, 1 for a value and 0 for NULL, followed by its data. An integer
  // and then the string "ab" give offsets 0 and 5: the integer fills bytes 0 to 4, and the string
  // has its flag at 5 and three data bytes after it.
  void Add(uint8_t type, const void* value, size_t size, bool null = false) {
    TFieldDescriptor d;
    // Number and offset are taken from the current sizes, so both must be set before anything is
    // appended.
    d.SetFieldNumber(static_cast<int16_t>(Descriptors.size() + 1));
    d.SetFieldType(type);
    d.SetDataSize(static_cast<uint8_t>(size));
    d.SetOffset(static_cast<int16_t>(Bytes.size()));
    Descriptors.push_back(d);
    Bytes.push_back(null ? 0 : 1);
    const auto* p = static_cast<const uint8_t*>(value);
    // The data bytes are appended even for NULL, which keeps the layout the same for both cases.
    Bytes.insert(Bytes.end(), p, p + size);
  }
  // The size counts the terminating zero, so it is copied along with the text.
  void AddString(const std::string& text) { Add(fldString, text.c_str(), text.size() + 1); }
  void Add(const TCell& c) {
    switch (c.Kind) {
      case TCell::kNull: {
        // With no column to take a type from, a NULL is passed as an integer.
        const int32_t zero = 0;
        Add(fldInteger, &zero, 4, true);
        break;
      }
      case TCell::kInt: {
        const int32_t v = static_cast<int32_t>(c.Int);
        Add(fldInteger, &v, 4);
        break;
      }
      case TCell::kBool: {
        const uint16_t v = c.Int != 0;
        Add(fldBoolean, &v, 2);
        break;
      }
      case TCell::kFloat: Add(fldFloat, &c.Float, 8); break;
      case TCell::kText: AddString(c.Text); break;
      case TCell::kDate: {
        const int32_t day = static_cast<int32_t>(
            EncodeDate(static_cast<int>(c.Int / 10000), static_cast<int>(c.Int / 100 % 100),
                       static_cast<int>(c.Int % 100)) + kDateDelta);
        Add(fldDate, &day, 4);
        break;
      }
    }
  }
};

// Prepares and runs one statement on the tables of folder; live asks for
// a live result.
inline TQueryResult RunStatement(const std::string& folder, const std::string& sql, bool live = false,
                                 const TParamValues* params = nullptr) {
  TDataQuery query;
  query.SetDirectory(folder + "/");
  query.SetLiveRequest(live);
  query.Prepare(sql);
  // Values are bound after Prepare and before Execute.
  if (params) query.SetParams(params->Descriptors, params->Bytes.data(), params->Bytes.size());
  // Stays null for a statement without a result set, and Columns and Rows are then empty.
  TDataFile* file = nullptr;
  const int code = query.Execute(file);
  // An error code becomes an exception, so a caller that gets a result knows the statement ran.
  if (code != 0) RaiseEngineError(static_cast<uint16_t>(code));
  TQueryResult result;
  // The result is copied into strings while the query still exists, so nothing returned refers to
  // the query or its file.
  if (file) result = ReadResult(*file);
  result.RowCount = query.RowCount();
  return result;
}

#endif  // QN_TESTS_ENGINE_SQL_TEST_TABLES_H
