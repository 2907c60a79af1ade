// The data file (.DAT) of a table, byte for byte, and the key form of every
// field type. All numbers are little-endian unless said otherwise; a short
// string is one length byte followed by up to the stated number of
// characters (the rest of its area undefined).
//
//   offset 0                          header, 127 bytes
//   offset 127                        field descriptors, 768 bytes each, field 1 first
//   offset 127 + 768 * field count    record slots, record size bytes each, slot 1 first
//   The file ends exactly after the last slot; slot n lies at
//   127 + 768 * field count + (n - 1) * record size.
//
// Header (127 bytes):
//     0 u32  change counter, +1 on every header write (others compare it)
//     4 u32  blob block size for the blob file, 0 = 512, low 16 bits used
//     8 u8   format version, always 3
//     9 u32  head of the deleted-record chain, 0 = none
//    13 u32  next new record number (slots in the file + 1)
//    17 u32  last row id handed out
//    21 u16  record size (stored part, 9-byte record header included)
//    23 u16  field count, 1 to 1024
//    25 u16  blob field count, 0 to 32
//    27 f64  stamp of the last header write (day count since 30.12.1899 - 693594)
//    35 [51] description, short string of up to 50, scrambled when encrypted
//    86 u8   encrypted flag (1 = records, descriptors, password, description scrambled)
//    87 [16] table password, short string of up to 15, characters scrambled
//   103 u16  locale language identifier, 0 = none
//   105 u16  locale sort identifier
//   107 u16  first creation parameter (stored, never read)
//   109 u16  second creation parameter (stored, never read)
//   111 u16  room of the computed fields in memory (sum of data size + 1)
//   113 u8   header-changed mark (in-memory flag; no meaning on disk)
//   114 [13] not used
//
// Field descriptor (768 bytes):
//     0 i16  field number, equals the descriptor's position (1-based)
//     2 [31] field name, short string of up to 30
//    33 [51] not used
//    84 u8   field type          85 u8 subtype
//    86 u8   declared size (types 1, 9, 15: 1 to 250; else 0)
//    87 u8   scale (type 8)      88 u8 data size     89 u8 copy of the scale
//    90 u16  offset in the record: of the flag byte; 5 for auto-increment; 0 computed
//    92 u8   required            93 u8 not used
//    94 [51] minimum value       145 [51] maximum value     196 [51] default value
//   247 u8   computed            248 [256] expression of a computed field
//   504 [4]  run-time slot (cleared when read)            508 [260] not used
//
// Record (record size bytes):
//     0 u8   deleted flag (0 active, 1 deleted)
//     1 u32  active: own slot number; deleted: next slot of the deleted chain
//     5 u32  row id (also the value of the auto-increment field)
//     9 ...  per stored field: flag byte (1 value, 0 null) + data size bytes
//
// Key of an index: per index field a flag byte (1 value, 0 null) and the
// value's key form (below), data size bytes, packed without gaps; a
// non-unique secondary index appends the row id in the Integer key form.
// The key forms are built so that comparing keys byte by byte, unsigned,
// orders them exactly as their values: signed integers big-endian with the
// sign bit inverted, unsigned integers big-endian, floats (Float, TimeStamp,
// Extended) big-endian with the sign bit set for values >= 0 and every bit
// inverted for negative ones.
#ifndef QN_ENGINE_DATA_FILE_FORMAT_H
#define QN_ENGINE_DATA_FILE_FORMAT_H

#include "engine/field_types.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Little-endian and big-endian access to file bytes.
namespace le {
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline double GetDouble(const uint8_t* p) {
  uint64_t bits = Get64(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
inline void PutDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Put64(p, bits);
}
}  // namespace le

constexpr int kDataHeaderSize = 127;
constexpr int kFieldDescriptorSize = 768;
constexpr int kRecordHeaderSize = 9;
constexpr int kAutoIncOffset = 5;  // the row id: the auto-increment field's value
constexpr uint8_t kDataFileVersion = 3;
constexpr int kMaxFields = 1024;
constexpr int kMaxBlobFields = 32;
constexpr int kMaxFieldNameLength = 30;
constexpr int kMaxDescriptionLength = 50;
constexpr int kMaxValidityTextLength = 50;
constexpr int kMaxTablePasswordLength = 15;
constexpr int kMaxDeclaredSize = 250;
constexpr int kMaxKeyLength = 1036;
constexpr int kMaxRecordBufferSize = 65535;        // stored record + computed area
constexpr int kDefaultBlobBlockSize = 512;
constexpr int kMinBlobBlockSize = 64;
constexpr uint32_t kMaxRecordSlots = 100000000;    // next new record number limit
constexpr uint32_t kMaxTableFileSize = 2000000000;  // every table file stays below this

// Short strings: one length byte and up to maxLength characters. Reading
// returns false for a length byte beyond maxLength (a damaged area).
bool ReadShortString(const uint8_t* area, int maxLength, std::string& text);
// Stores text cut to maxLength characters; the rest of the area is zeroed.
void WriteShortString(uint8_t* area, int maxLength, const std::string& text);

// The 127-byte header, with accessors at the offsets drawn above.
struct TDataHeader {
  std::array<uint8_t, kDataHeaderSize> Bytes{};

  uint32_t ChangeCounter() const { return le::Get32(&Bytes[0]); }
  void SetChangeCounter(uint32_t v) { le::Put32(&Bytes[0], v); }
  uint32_t RawBlobBlockSize() const { return le::Get32(&Bytes[4]); }
  void SetRawBlobBlockSize(uint32_t v) { le::Put32(&Bytes[4], v); }
  // The blob file's block size: the low 16 bits, 0 meaning 512.
  int BlobBlockSize() const {
    int size = RawBlobBlockSize() & 0xFFFF;
    return size == 0 ? kDefaultBlobBlockSize : size;
  }
  uint8_t Version() const { return Bytes[8]; }
  void SetVersion(uint8_t v) { Bytes[8] = v; }
  uint32_t DeletedHead() const { return le::Get32(&Bytes[9]); }
  void SetDeletedHead(uint32_t v) { le::Put32(&Bytes[9], v); }
  uint32_t NextNewRecord() const { return le::Get32(&Bytes[13]); }
  void SetNextNewRecord(uint32_t v) { le::Put32(&Bytes[13], v); }
  uint32_t LastRowId() const { return le::Get32(&Bytes[17]); }
  void SetLastRowId(uint32_t v) { le::Put32(&Bytes[17], v); }
  uint16_t RecordSize() const { return le::Get16(&Bytes[21]); }
  void SetRecordSize(uint16_t v) { le::Put16(&Bytes[21], v); }
  uint16_t FieldCount() const { return le::Get16(&Bytes[23]); }
  void SetFieldCount(uint16_t v) { le::Put16(&Bytes[23], v); }
  uint16_t BlobFieldCount() const { return le::Get16(&Bytes[25]); }
  void SetBlobFieldCount(uint16_t v) { le::Put16(&Bytes[25], v); }
  double WriteStamp() const { return le::GetDouble(&Bytes[27]); }
  void SetWriteStamp(double v) { le::PutDouble(&Bytes[27], v); }
  // The description and password areas as stored (scrambled when encrypted).
  uint8_t* DescriptionArea() { return &Bytes[35]; }
  const uint8_t* DescriptionArea() const { return &Bytes[35]; }
  uint8_t Encrypted() const { return Bytes[86]; }
  void SetEncrypted(uint8_t v) { Bytes[86] = v; }
  uint8_t* PasswordArea() { return &Bytes[87]; }
  const uint8_t* PasswordArea() const { return &Bytes[87]; }
  uint16_t Locale() const { return le::Get16(&Bytes[103]); }
  void SetLocale(uint16_t v) { le::Put16(&Bytes[103], v); }
  uint16_t SortId() const { return le::Get16(&Bytes[105]); }
  void SetSortId(uint16_t v) { le::Put16(&Bytes[105], v); }
  uint16_t CreateParam1() const { return le::Get16(&Bytes[107]); }
  void SetCreateParam1(uint16_t v) { le::Put16(&Bytes[107], v); }
  uint16_t CreateParam2() const { return le::Get16(&Bytes[109]); }
  void SetCreateParam2(uint16_t v) { le::Put16(&Bytes[109], v); }
  uint16_t ComputedAreaSize() const { return le::Get16(&Bytes[111]); }
  void SetComputedAreaSize(uint16_t v) { le::Put16(&Bytes[111], v); }
  bool HeaderChanged() const { return Bytes[113] != 0; }
  void SetHeaderChanged(bool v) { Bytes[113] = v ? 1 : 0; }

  // Where the descriptors end and the records begin.
  uint32_t RecordsStart() const { return kDataHeaderSize + kFieldDescriptorSize * FieldCount(); }
  // File position of record slot n (n >= 1).
  uint64_t SlotPosition(uint32_t n) const {
    return RecordsStart() + static_cast<uint64_t>(n - 1) * RecordSize();
  }
};

// One 768-byte field descriptor, with accessors at the offsets drawn above.
struct TFieldDescriptor {
  std::array<uint8_t, kFieldDescriptorSize> Bytes{};

  int16_t FieldNumber() const { return static_cast<int16_t>(le::Get16(&Bytes[0])); }
  void SetFieldNumber(int16_t v) { le::Put16(&Bytes[0], static_cast<uint16_t>(v)); }
  // The name as stored, bounded by its 30 characters.
  std::string FieldName() const { return BoundedText(2, kMaxFieldNameLength); }
  void SetFieldName(const std::string& name) { WriteShortString(&Bytes[2], kMaxFieldNameLength, name); }
  uint8_t FieldType() const { return Bytes[84]; }
  void SetFieldType(uint8_t v) { Bytes[84] = v; }
  uint8_t Subtype() const { return Bytes[85]; }
  void SetSubtype(uint8_t v) { Bytes[85] = v; }
  uint8_t DeclaredSize() const { return Bytes[86]; }
  void SetDeclaredSize(uint8_t v) { Bytes[86] = v; }
  uint8_t Scale() const { return Bytes[87]; }
  void SetScale(uint8_t v) { Bytes[87] = v; }
  uint8_t DataSize() const { return Bytes[88]; }
  void SetDataSize(uint8_t v) { Bytes[88] = v; }
  uint8_t ScaleCopy() const { return Bytes[89]; }
  void SetScaleCopy(uint8_t v) { Bytes[89] = v; }
  // Read unsigned: a record may be up to 65,535 bytes long, and a field
  // beyond byte 32,767 must not turn into a negative offset.
  uint16_t Offset() const { return le::Get16(&Bytes[90]); }
  void SetOffset(uint16_t v) { le::Put16(&Bytes[90], v); }
  bool Required() const { return Bytes[92] != 0; }
  void SetRequired(bool v) { Bytes[92] = v ? 1 : 0; }
  // Whether a minimum (maximum) text is given, without reading it.
  bool HasMinValue() const { return Bytes[94] != 0; }
  bool HasMaxValue() const { return Bytes[145] != 0; }
  std::string MinValue() const { return BoundedText(94, kMaxValidityTextLength); }
  void SetMinValue(const std::string& t) { WriteShortString(&Bytes[94], kMaxValidityTextLength, t); }
  std::string MaxValue() const { return BoundedText(145, kMaxValidityTextLength); }
  void SetMaxValue(const std::string& t) { WriteShortString(&Bytes[145], kMaxValidityTextLength, t); }
  bool HasDefaultValue() const { return Bytes[196] != 0; }
  std::string DefaultValue() const { return BoundedText(196, kMaxValidityTextLength); }
  void SetDefaultValue(const std::string& t) { WriteShortString(&Bytes[196], kMaxValidityTextLength, t); }
  bool Computed() const { return Bytes[247] != 0; }
  void SetComputed(bool v) { Bytes[247] = v ? 1 : 0; }
  std::string Expression() const { return BoundedText(248, 255); }
  void SetExpression(const std::string& t) { WriteShortString(&Bytes[248], 255, t); }
  void ClearRuntimeSlot() { std::memset(&Bytes[504], 0, 4); }

  bool IsAutoInc() const { return FieldType() == fldInteger && Subtype() == fldstAutoInc; }
  // Takes room in the stored record (a flag byte and its data).
  bool IsStored() const { return !IsAutoInc() && !Computed(); }
  // True when every short string of the descriptor fits its area.
  bool TextsWellFormed() const;

 private:
  std::string BoundedText(int at, int maxLength) const;
};

// Fills data size and scale copy from type and declared size, clears the
// scale of non-BCD types, and assigns the record offsets: 5 for the
// auto-increment field, 0 for computed fields, the running offset from 9
// for the rest. Returns the record size (stored part).
int LayoutFields(std::vector<TFieldDescriptor>& fields);

// The open checks of a data file, each answering 0 or the engine code that
// refuses the file. Every count and size the engine later relies on is
// bounded here, so a damaged or hostile file is refused instead of being
// trusted (a record size of 0 would divide by zero, a field count beyond the
// descriptors would read past the file, an oversized text would run into
// the next area).
//   CheckDataHeader: the version (12035) and the header's counts and sizes (8961).
uint16_t CheckDataHeader(const TDataHeader& header);
//   CheckDescriptorSpace: the file holds the header and every descriptor (8961).
uint16_t CheckDescriptorSpace(const TDataHeader& header, uint64_t fileSize);
//   CheckFieldLayout: the descriptors' numbers, sizes and offsets walk to the
//   record size (8961). Derives each data size from type and declared size.
uint16_t CheckFieldLayout(const TDataHeader& header, std::vector<TFieldDescriptor>& fields);
//   CheckFileLength: the records fill whole slots and agree with the next
//   new record number (8961).
uint16_t CheckFileLength(const TDataHeader& header, uint64_t fileSize);

// Stored values in a record buffer. The value buffers hold the data size
// bytes in their stored form (String: zero-terminated text).
// Writes the flag byte and the data: String cut to the declared size with
// trailing blanks removed, flag 1 only for a non-empty text; Boolean stored
// as 0 or 1; Blob flag 1 when the reference is not 0; the auto-increment
// field writes the 4 bytes at offset 5 (row id). value == nullptr stores
// null (flag 0, data zeroed; the auto-increment field is left alone).
void SetStoredField(const TFieldDescriptor& field, uint8_t* record, const void* value);
// Copies the data into value (data size bytes) and answers whether the
// field is null. The auto-increment field is never null.
bool GetStoredField(const TFieldDescriptor& field, const uint8_t* record, void* value);

// 80-bit extended floats (type 14), as the 10 stored bytes: 64-bit mantissa
// with explicit integer bit, then sign and 15-bit exponent.
void DoubleToExtended(double value, uint8_t* ext);
double ExtendedToDouble(const uint8_t* ext);

// Writes the key form of one stored value (dataSize bytes in, dataSize bytes
// out) for every type but String, whose characters the caller maps (case,
// locale) and copies with EncodeStringKey.
void EncodeKeyValue(uint8_t fieldType, const uint8_t* stored, int dataSize, uint8_t* key);
// The String key form: the characters up to the terminator, at most
// dataSize - 1, upper-cased (plain A-Z) when asked; the rest zero.
void EncodeStringKey(const uint8_t* stored, int dataSize, bool upperCase, uint8_t* key);

// Options of one field's part of a key.
struct TKeyPartOptions {
  bool UpperCase = false;   // the index ignores case
  bool Descending = false;  // invert the part (only without a table locale)
  // With a table locale, String characters pass through this mapping (the
  // locale's half-width and, when the index ignores case, upper-case
  // mapping) instead of the plain upper case.
  std::function<std::string(const std::string&)> MapText;
};
// Builds one field's part of an index key from a record buffer: the flag
// byte and the key form of the value. Returns the part length (data size + 1).
// REQUIRES: key has room for data size + 1 bytes.
int BuildKeyPart(const TFieldDescriptor& field, const uint8_t* record, uint8_t* key,
                 const TKeyPartOptions& options);
// The row id (record offset 5) in the Integer key form, 4 bytes.
void EncodeRowIdKey(uint32_t rowId, uint8_t* key);

#endif  // QN_ENGINE_DATA_FILE_FORMAT_H
