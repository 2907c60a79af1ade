// The engine's field types and subtypes, as stored in byte 84 and 85 of a
// field descriptor in the data file. Every layer that handles field values
// (data file, index keys, filters, expressions, SQL, datasets) uses these
// codes; the numbers are part of the file format and must never change.
#ifndef QN_ENGINE_FIELD_TYPES_H
#define QN_ENGINE_FIELD_TYPES_H

#include <cstdint>

enum TFieldTypeCode : uint8_t {
  fldUnknown = 0,     // refused at creation
  fldString = 1,      // zero-terminated text, declared size + 1 bytes
  fldDate = 2,        // i32 day number, 1 = 1 January 0001
  fldBlob = 3,        // i32 reference into the blob file
  fldBoolean = 4,     // u16 0 or 1
  fldSmallInt = 5,    // i16
  fldInteger = 6,     // i32 (subtype 29: auto-increment)
  fldFloat = 7,       // IEEE double (subtype 21: money)
  fldBCD = 8,         // i64 digits followed by one scale digit
  fldBytes = 9,       // raw bytes, declared size
  fldTime = 10,       // i32 milliseconds since midnight
  fldTimeStamp = 11,  // double: milliseconds since the start of day 1
  fldWord = 12,       // u16
  fldLongWord = 13,   // u32
  fldExtended = 14,   // 80-bit extended float
  fldVarBytes = 15,   // raw bytes, declared size
};

enum TFieldSubtypeCode : uint8_t {
  fldstNone = 0,
  fldstMoney = 21,         // with Float
  fldstMemo = 22,          // with Blob
  fldstBinary23 = 23,      // with Blob, shown as a plain blob
  fldstFmtMemo = 24,       // with Blob
  fldstBinary25 = 25,      // with Blob, shown as a plain blob
  fldstGraphic = 26,       // with Blob
  fldstBinary27 = 27,      // with Blob, shown as a plain blob
  fldstTypedBinary = 28,   // with Blob
  fldstAutoInc = 29,       // with Integer
};

// Day number of 30 December 1899 (day 0 of the platform's TDateTime).
constexpr int32_t kDateDelta = 693594;
constexpr double kMSecsPerDay = 86400000.0;

// Bytes a value of the type occupies in a record, from its declared size.
inline int FieldDataSize(uint8_t type, int declaredSize) {
  switch (type) {
    case fldString: return declaredSize + 1;
    case fldDate: case fldBlob: case fldInteger: case fldTime: case fldLongWord: return 4;
    case fldBoolean: case fldSmallInt: case fldWord: return 2;
    case fldFloat: case fldBCD: case fldTimeStamp: return 8;
    case fldExtended: return 10;
    default: return declaredSize;
  }
}

// A memo: a Blob field holding text (plain or formatted).
inline bool IsMemoType(uint8_t type, uint8_t subtype) {
  return type == fldBlob && (subtype == fldstMemo || subtype == fldstFmtMemo);
}

// Said where SQL meets a memo with a value or a comparison: a statement
// shows a memo, clears it (NULL) and tests it for NULL, but neither sets
// one to a value nor compares one, its text lying in the blob file beyond
// what an expression holds.
inline constexpr char kMemoInSqlNote[] = " (a memo cannot be set or compared in SQL)";

#endif  // QN_ENGINE_FIELD_TYPES_H
