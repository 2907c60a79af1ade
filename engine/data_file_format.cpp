/*
 * Lays out and checks the headers and field descriptors of a table file, moves field values in and
 * out of record buffers, and turns them into index key bytes. A stored field is a presence flag at
 * its offset followed by its data, while the auto-increment field has a fixed place and no flag.
 * LayoutFields assigns the offsets that CheckFieldLayout later demands, and BuildKeyPart reads the
 * flag and data that SetStoredField writes, so a change to one side must be made to the other.
 * Numeric keys are stored so that a plain byte comparison gives value order. The checks return 0
 * or an error code, and no state is kept between calls.
 */
#include "engine/data_file_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t kCorrupt = 8961;
constexpr uint16_t kWrongVersion = 12035;

bool HasDeclaredSize(uint8_t type) {
  return type == fldString || type == fldBytes || type == fldVarBytes;
}

// Big-endian store of the low `width` bytes of bits.
void PutBigEndian(uint8_t* out, uint64_t bits, int width) {
  // The most significant byte goes first so that byte comparison ranks keys as numbers: 0x1234 at
  // width 2 becomes 12 34.
  for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (width - 1 - i)));
}

}  // namespace

// The area is a length byte followed by room for maxLength characters. An oversized length returns
// false and leaves text untouched.
bool ReadShortString(const uint8_t* area, int maxLength, std::string& text) {
  int length = area[0];
  if (length > maxLength) return false;
  text.assign(reinterpret_cast<const char*>(area + 1), length);
  return true;
}

// Longer text is cut without notice: "customer" with maxLength 5 stores length 5 and "custo". The
// area must have maxLength + 1 bytes, all of which are overwritten, so no older text survives
// behind a shorter one.
void WriteShortString(uint8_t* area, int maxLength, const std::string& text) {
  size_t length = std::min<size_t>(text.size(), maxLength);
  std::memset(area, 0, maxLength + 1);
  area[0] = static_cast<uint8_t>(length);
  std::memcpy(area + 1, text.data(), length);
}

// Clamps a bad length byte instead of failing, so the read stays inside the text's slot;
// TextsWellFormed is what rejects such a descriptor.
std::string TFieldDescriptor::BoundedText(int at, int maxLength) const {
  int length = std::min<int>(Bytes[at], maxLength);
  return std::string(reinterpret_cast<const char*>(&Bytes[at + 1]), length);
}

bool TFieldDescriptor::TextsWellFormed() const {
  return Bytes[2] <= kMaxFieldNameLength && Bytes[94] <= kMaxValidityTextLength &&
         Bytes[145] <= kMaxValidityTextLength && Bytes[196] <= kMaxValidityTextLength;
}

// Returns the record size. Each offset names the flag byte, so a field takes its data size plus
// one: after the 9-byte header, data sizes 4 and 2 get offsets 9 and 14, and the result is 17.
// Auto-increment and computed fields take no room in this run.
int LayoutFields(std::vector<TFieldDescriptor>& fields) {
  int running = kRecordHeaderSize;
  for (TFieldDescriptor& f : fields) {
    uint8_t type = f.FieldType();
    // The declared size is settled first because the data size below is derived from it.
    if (type >= fldDate && type <= fldExtended && !HasDeclaredSize(type)) f.SetDeclaredSize(0);
    if (type != fldBCD) f.SetScale(0);
    f.SetDataSize(static_cast<uint8_t>(FieldDataSize(type, f.DeclaredSize())));
    f.SetScaleCopy(f.Scale());
    if (f.IsAutoInc()) {
      f.SetOffset(kAutoIncOffset);
    } else if (f.Computed()) {
      f.SetOffset(0);
    } else {
      f.SetOffset(static_cast<uint16_t>(running));
      running += f.DataSize() + 1;
    }
  }
  return running;
}

uint16_t CheckDataHeader(const TDataHeader& h) {
  if (h.Version() != kDataFileVersion) return kWrongVersion;
  if (h.FieldCount() < 1 || h.FieldCount() > kMaxFields) return kCorrupt;
  // The smallest record is its 9-byte header (a table of an auto-increment
  // field only); below that every record operation would misread.
  if (h.RecordSize() < kRecordHeaderSize) return kCorrupt;
  if (h.RecordSize() + h.ComputedAreaSize() > kMaxRecordBufferSize) return kCorrupt;
  if (h.BlobFieldCount() > kMaxBlobFields || h.BlobFieldCount() > h.FieldCount()) return kCorrupt;
  if (h.BlobBlockSize() < kMinBlobBlockSize) return kCorrupt;
  if (h.Encrypted() > 1) return kCorrupt;
  if (h.DescriptionArea()[0] > kMaxDescriptionLength) return kCorrupt;
  if (h.PasswordArea()[0] > kMaxTablePasswordLength) return kCorrupt;
  if (h.NextNewRecord() < 1 || h.NextNewRecord() > kMaxRecordSlots) return kCorrupt;
  // A head of 0 passes, since the next new record is at least 1. With 5 slots the next is 6, and
  // heads 0 to 5 are accepted.
  if (h.DeletedHead() >= h.NextNewRecord()) return kCorrupt;
  return 0;
}

uint16_t CheckDescriptorSpace(const TDataHeader& h, uint64_t fileSize) {
  return fileSize < h.RecordsStart() ? kCorrupt : 0;
}

// Walks the fields with the same running offset as LayoutFields. It also writes to them: data
// sizes are recomputed and runtime slots cleared, and fields before a failing one keep those
// changes.
uint16_t CheckFieldLayout(const TDataHeader& h, std::vector<TFieldDescriptor>& fields) {
  if (fields.size() != h.FieldCount()) return kCorrupt;
  int running = kRecordHeaderSize;
  int blobFields = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDescriptor& f = fields[i];
    if (!f.TextsWellFormed()) return kCorrupt;
    if (f.FieldNumber() != static_cast<int>(i + 1)) return kCorrupt;
    if (HasDeclaredSize(f.FieldType()) && f.DeclaredSize() > kMaxDeclaredSize) return kCorrupt;
    f.SetDataSize(static_cast<uint8_t>(FieldDataSize(f.FieldType(), f.DeclaredSize())));
    f.ClearRuntimeSlot();
    if (f.IsAutoInc()) {
      if (f.Offset() != kAutoIncOffset) return kCorrupt;
    } else if (f.Computed()) {
      if (f.Offset() != 0) return kCorrupt;
    } else {
      if (f.Offset() != running) return kCorrupt;
      running += f.DataSize() + 1;
      if (f.FieldType() == fldBlob) ++blobFields;
    }
  }
  if (running != h.RecordSize()) return kCorrupt;
  // The blob file is opened by this count; a Blob field without it would
  // reach for a file that is not there.
  if (blobFields != h.BlobFieldCount()) return kCorrupt;
  return 0;
}

// The records must fill the rest of the file exactly. With records starting at 1000, a record size
// of 20 and a file of 1100 bytes there are 5 slots, so the next new record must be 6. The zero
// test also guards the divisions below.
uint16_t CheckFileLength(const TDataHeader& h, uint64_t fileSize) {
  uint64_t start = h.RecordsStart();
  if (fileSize < start || h.RecordSize() == 0) return kCorrupt;
  uint64_t length = fileSize - start;
  if (length % h.RecordSize() != 0) return kCorrupt;
  if (length / h.RecordSize() + 1 != h.NextNewRecord()) return kCorrupt;
  return 0;
}

// A null value clears the field and its flag, but leaves an auto-increment number as it was.
void SetStoredField(const TFieldDescriptor& field, uint8_t* record, const void* value) {
  if (field.IsAutoInc()) {
    if (value) std::memcpy(record + kAutoIncOffset, value, 4);
    return;
  }
  uint8_t* flag = record + field.Offset();
  uint8_t* data = flag + 1;
  int size = field.DataSize();
  // Clearing first keeps the tail of a longer old value out of the record. It also means value
  // must not point into this field's own data.
  std::memset(data, 0, size);
  if (!value) {
    *flag = 0;
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(value);
  switch (field.FieldType()) {
    case fldString: {
      // The source needs no terminator if it fills the declared size. Trailing blanks are dropped:
      // "ab  " is stored as "ab", and a text of blanks only becomes an absent value.
      size_t length = strnlen(reinterpret_cast<const char*>(in), field.DeclaredSize());
      while (length > 0 && in[length - 1] == ' ') --length;
      std::memcpy(data, in, length);
      *flag = length > 0 ? 1 : 0;
      return;
    }
    case fldBoolean:
      le::Put16(data, le::Get16(in) != 0 ? 1 : 0);
      *flag = 1;
      return;
    case fldBlob:
      // A reference whose first four bytes are zero counts as absent, although its bytes are still
      // copied.
      std::memcpy(data, in, size);
      *flag = le::Get32(in) != 0 ? 1 : 0;
      return;
    default:
      std::memcpy(data, in, size);
      *flag = 1;
      return;
  }
}

// Returns true when the field is null, the reverse of the stored flag. The data bytes are copied
// out either way, so value needs room for the full data size.
bool GetStoredField(const TFieldDescriptor& field, const uint8_t* record, void* value) {
  if (field.IsAutoInc()) {
    std::memcpy(value, record + kAutoIncOffset, 4);
    return false;
  }
  const uint8_t* flag = record + field.Offset();
  std::memcpy(value, flag + 1, field.DataSize());
  return *flag == 0;
}

// Writes ten bytes: the mantissa with its explicit top bit, then sign and exponent. For 1.0 the
// exponent 1023 becomes 16383 and the mantissa is 2^63.
void DoubleToExtended(double value, uint8_t* ext) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mantissa = 0;
  int extExponent = 0;
  if (exponent == 0x7FF) {  // infinity or NaN
    extExponent = 0x7FFF;
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
  } else if (exponent == 0 && fraction == 0) {
    extExponent = 0;
  } else if (exponent == 0) {  // a double denormal is a normal extended
    // Each shift towards bit 52 costs one exponent step. The smallest denormal, fraction 1, shifts
    // 52 times to e = -1074, stored as 15309.
    int e = 1 - 1023;
    while (!(fraction & (uint64_t{1} << 52))) {
      fraction <<= 1;
      --e;
    }
    mantissa = fraction << 11;
    extExponent = e + 16383;
  } else {
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
    extExponent = exponent - 1023 + 16383;
  }
  le::Put64(ext, mantissa);
  le::Put16(ext + 8, static_cast<uint16_t>(sign | extExponent));
}

double ExtendedToDouble(const uint8_t* ext) {
  uint64_t mantissa = le::Get64(ext);
  uint16_t signExp = le::Get16(ext + 8);
  bool negative = (signExp & 0x8000) != 0;
  int exponent = signExp & 0x7FFF;
  double result;
  if (exponent == 0x7FFF) {
    // The shift drops the explicit top bit, so only the fraction decides between infinity and NaN.
    result = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
  } else if (mantissa == 0) {
    result = 0.0;
  } else {
    // The mantissa is taken as a whole number, 2^63 times its real weight, hence the extra -63.
    // Exponent 0 scales like exponent 1.
    int e = (exponent == 0 ? 1 : exponent) - 16383 - 63;
    // The mantissa rounds to 53 bits on conversion; the scaling is exact
    // unless the value falls below the double range.
    result = std::ldexp(static_cast<double>(mantissa), e);
  }
  return negative ? -result : result;
}

void EncodeKeyValue(uint8_t fieldType, const uint8_t* stored, int dataSize, uint8_t* key) {
  switch (fieldType) {
    case fldSmallInt:
      // Flipping the sign bit puts negatives first: -1, 0 and 1 become 7FFF, 8000 and 8001.
      PutBigEndian(key, le::Get16(stored) ^ 0x8000u, 2);
      return;
    case fldBoolean:
    case fldWord:
      PutBigEndian(key, le::Get16(stored), 2);
      return;
    case fldDate:
    case fldInteger:
    case fldTime:
      PutBigEndian(key, le::Get32(stored) ^ 0x80000000u, 4);
      return;
    case fldLongWord:
      PutBigEndian(key, le::Get32(stored), 4);
      return;
    case fldBCD:
      PutBigEndian(key, le::Get64(stored) ^ (uint64_t{1} << 63), 8);
      return;
    case fldFloat:
    case fldTimeStamp: {
      // Positive values get the top bit set and negative ones have all bits inverted, which
      // reverses their order by magnitude. The keys of -2.0, -1.0 and 1.0 start with 3FFF, 400F
      // and BFF0.
      double value = le::GetDouble(stored);
      uint64_t bits = le::Get64(stored);
      // -0.0 >= 0 holds, and its bits already carry the sign: both zeros
      // give the same key, as they are the same value.
      bits = value >= 0 ? (bits | (uint64_t{1} << 63)) : ~bits;
      PutBigEndian(key, bits, 8);
      return;
    }
    case fldExtended: {
      // Sign and exponent first, then the mantissa, most significant first;
      // then the same sign rule as for Float.
      uint16_t signExp = le::Get16(stored + 8);
      uint64_t mantissa = le::Get64(stored);
      // Negative zero is folded into positive zero here, so both give one key.
      bool zero = (signExp & 0x7FFF) == 0 && mantissa == 0;
      bool negative = (signExp & 0x8000) != 0 && !zero;
      if (zero) signExp = 0;
      uint8_t out[10];
      PutBigEndian(out, signExp, 2);
      PutBigEndian(out + 2, mantissa, 8);
      if (negative) {
        for (uint8_t& b : out) b = static_cast<uint8_t>(~b);
      } else {
        out[0] |= 0x80;
      }
      std::memcpy(key, out, std::min(dataSize, 10));
      if (dataSize > 10) std::memset(key + 10, 0, dataSize - 10);
      return;
    }
    case fldString:
      EncodeStringKey(stored, dataSize, false, key);
      return;
    default:  // Bytes, VarBytes, Blob references and unknown types: as stored
      std::memcpy(key, stored, dataSize);
      return;
  }
}

// The last byte stays 0 whatever the text: with dataSize 4, "abcd" gives "abc" and a zero.
// Upper-casing touches only a to z.
void EncodeStringKey(const uint8_t* stored, int dataSize, bool upperCase, uint8_t* key) {
  std::memset(key, 0, dataSize);
  for (int i = 0; i + 1 < dataSize && stored[i] != 0; ++i) {
    uint8_t c = stored[i];
    if (upperCase && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    key[i] = c;
  }
}

// The part is a presence byte and the data, and its length is the same for absent values. An
// absent value is all zeros and so sorts before every present one, which starts with 1.
int BuildKeyPart(const TFieldDescriptor& field, const uint8_t* record, uint8_t* key,
                 const TKeyPartOptions& options) {
  int size = field.DataSize();
  int partLength = size + 1;
  std::memset(key, 0, partLength);
  if (field.IsAutoInc()) {
    key[0] = 1;
    EncodeKeyValue(fldInteger, record + kAutoIncOffset, 4, key + 1);
  } else if (record[field.Offset()] != 0) {
    const uint8_t* data = record + field.Offset() + 1;
    key[0] = 1;
    if (field.FieldType() != fldString) {
      EncodeKeyValue(field.FieldType(), data, size, key + 1);
    } else if (options.MapText) {
      const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data),
                                                                          static_cast<size_t>(std::max(size - 1, 0))));
      std::string mapped = options.MapText(text);
      // Mapping may lengthen the text, so it is cut to leave the final zero byte in place.
      std::memcpy(key + 1, mapped.data(), std::min<size_t>(mapped.size(), size > 0 ? size - 1 : 0));
    } else {
      EncodeStringKey(data, size, options.UpperCase, key + 1);
    }
  }
  if (options.Descending) {
    // A String part keeps its last byte (the terminator's place, always 0)
    // as it is; every other part is inverted whole.
    int inverted = field.FieldType() == fldString ? size : partLength;
    // The presence byte is inverted too, so absent values come last: a four-byte integer 1 turns
    // from 01 80 00 00 01 into FE 7F FF FF FE, and an absent one into five FF bytes.
    for (int i = 0; i < inverted; ++i) key[i] = static_cast<uint8_t>(~key[i]);
  }
  return partLength;
}

// Gives the same bytes as an Integer key value, without a presence byte: row 1 becomes 80 00 00
// 01.
void EncodeRowIdKey(uint32_t rowId, uint8_t* key) { PutBigEndian(key, rowId ^ 0x80000000u, 4); }
