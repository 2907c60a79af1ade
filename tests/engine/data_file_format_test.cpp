// Field layout, stored forms, key forms and the open checks of the data file.
#include "engine/data_file_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds field descriptors, headers and raw values in memory and checks the format functions on
// them without opening a file. Each descriptor starts without an offset; LayoutFields assigns the
// offsets and returns the record size, so it has to run before a value is stored or a key is
// built. In the key tests a value goes through SetStoredField into a record and from there through
// BuildKeyPart into key bytes, which are compared as plain byte strings. The check tests take a
// valid header, change one thing and compare the returned code, where 0 means accepted.
TFieldDescriptor Field(int number, const std::string& name, uint8_t type, uint8_t declared = 0,
                       uint8_t subtype = 0) {
  TFieldDescriptor f;
  f.SetFieldNumber(static_cast<int16_t>(number));
  f.SetFieldName(name);
  f.SetFieldType(type);
  f.SetSubtype(subtype);
  f.SetDeclaredSize(declared);
  return f;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Lowest byte first, so LE(256, 2) gives 00 01. The width may be at most 8, because a shift by 64
// bits or more is undefined. Callers cast negative numbers to an unsigned type of the stored width
// first, which keeps their two's complement bits.
std::vector<uint8_t> LE(uint64_t v, int width) {
  std::vector<uint8_t> out(width);
  for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

std::vector<uint8_t> Dbl(double d) {
  std::vector<uint8_t> out(8);
  le::PutDouble(out.data(), d);
  return out;
}

std::vector<uint8_t> Ext(double d) {
  std::vector<uint8_t> out(10);
  DoubleToExtended(d, out.data());
  return out;
}

// The terminator tells SetStoredField where the text ends, since that function gets a bare pointer
// and no length. Text("") is thus one zero byte, not a missing value.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

}  // namespace

TEST(DataFileLayout, RecordSizesAndOffsets) {
  std::vector<TFieldDescriptor> three = {Field(1, "A", fldString, 20), Field(2, "B", fldString, 20),
                                         Field(3, "C", fldString, 20)};
  // Each string takes 22 bytes for 20 characters, and the first one starts at 9, so the record
  // ends at 9 + 3 * 22 = 75.
  EXPECT_EQ(LayoutFields(three), 75);
  EXPECT_EQ(three[2].Offset(), 9 + 2 * 22);

  std::vector<TFieldDescriptor> autoInc = {Field(1, "Id", fldInteger, 0, fldstAutoInc),
                                           Field(2, "N", fldInteger)};
  // The auto-increment field takes the four bytes from 5 to 8, just before the place where
  // ordinary fields begin. The integer after it therefore starts at 9, as a first ordinary field
  // would, and takes five bytes: 9 + 5 = 14.
  EXPECT_EQ(LayoutFields(autoInc), 14);
  EXPECT_EQ(autoInc[0].Offset(), 5);
  EXPECT_EQ(autoInc[1].Offset(), 9);

  TDataHeader h;
  h.SetFieldCount(3);
  // No record size has been set, so the start of the records has to follow from the field count
  // alone.
  EXPECT_EQ(h.RecordsStart(), 2431u);
}

TEST(DataFileLayout, StoredFormsNormaliseStringsAndBooleans) {
  std::vector<TFieldDescriptor> f = {Field(1, "S", fldString, 5), Field(2, "B", fldBoolean)};
  int size = LayoutFields(f);
  // The filler is not zero, so a terminator or null state that SetStoredField failed to write
  // would not look right by accident.
  std::vector<uint8_t> rec(size, 0xEE);
  uint8_t out[8];

  SetStoredField(f[0], rec.data(), "abc  ");
  // GetStoredField answers true for null. Trailing blanks are dropped on storing, so the five
  // characters given come back as three.
  EXPECT_FALSE(GetStoredField(f[0], rec.data(), out));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "abc");
  SetStoredField(f[0], rec.data(), "toolongtext");
  GetStoredField(f[0], rec.data(), out);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "toolo");
  // An empty string is stored as null, and so is one of blanks only, since trimming leaves nothing
  // of it. The key order test relies on the same rule when it gives null, empty and blank texts
  // one rank.
  SetStoredField(f[0], rec.data(), "");
  EXPECT_TRUE(GetStoredField(f[0], rec.data(), out));
  SetStoredField(f[0], rec.data(), "   ");
  EXPECT_TRUE(GetStoredField(f[0], rec.data(), out));

  // A boolean is two bytes, low byte first. The value 5 comes back as 1, so different true values
  // cannot end up as different keys.
  uint8_t five[2] = {5, 0};
  SetStoredField(f[1], rec.data(), five);
  EXPECT_FALSE(GetStoredField(f[1], rec.data(), out));
  EXPECT_EQ(le::Get16(out), 1);
  SetStoredField(f[1], rec.data(), nullptr);
  EXPECT_TRUE(GetStoredField(f[1], rec.data(), out));
  // Reading a null also clears the output: the 1 from the read before must not remain there.
  EXPECT_EQ(le::Get16(out), 0);
}

TEST(DataFileLayout, ExtendedRoundTripsDoubles) {
  // -1e-310 and 4.9e-324 are subnormal as doubles but normal in the wider exponent range of the
  // extended form, so both directions have to shift the mantissa. NaN could not be in this list,
  // as it never equals itself.
  for (double d : {0.0, -0.0, 1.0, -2.5, 1e300, -1e-310, 4.9e-324, 3.14159,
                   std::numeric_limits<double>::infinity()}) {
    uint8_t ext[10];
    DoubleToExtended(d, ext);
    double back = ExtendedToDouble(ext);
    EXPECT_EQ(back, d);
    // 0.0 and -0.0 compare equal, so a lost sign would pass the check above.
    EXPECT_EQ(std::signbit(back), std::signbit(d));
  }
  uint8_t one[10];
  DoubleToExtended(1.0, one);
  // The extended form keeps the leading 1 of the mantissa as a real bit, hence the 0x80 in byte 7.
  // The last two bytes are sign and exponent, 0x3FFF for 1.0, low byte first.
  EXPECT_EQ(std::vector<uint8_t>(one, one + 10), Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
}

TEST(DataFileKeys, IntegerKeyBytes) {
  struct Case {
    int32_t value;
    std::vector<uint8_t> key;
  } cases[] = {{-1, Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
               {0, Bytes({0x80, 0, 0, 0})},
               {1, Bytes({0x80, 0, 0, 1})}};
  for (const Case& c : cases) {
    // The stored form is low byte first, the key high byte first with the sign bit flipped. For 1
    // the bytes 01 00 00 00 become 80 00 00 01, and -1 becomes 7F FF FF FF, which sorts below 0
    // when bytes are compared as unsigned.
    auto stored = LE(static_cast<uint32_t>(c.value), 4);
    uint8_t key[4];
    EncodeKeyValue(fldInteger, stored.data(), 4, key);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 4), c.key) << c.value;
  }
}

// For every indexable type: comparing key parts byte by byte orders exactly
// as comparing the values (null first, equal values equal keys), and a
// descending part orders the other way round.
TEST(DataFileKeys, KeyOrderEqualsValueOrder) {
  struct Value {
    int rank;                             // order of the value; equal ranks are equal values
    std::optional<std::vector<uint8_t>>  stored;  // nullopt = null
  };
  struct TypeCase {
    const char* name;
    TFieldDescriptor field;
    bool upperCase;
    std::vector<Value> values;
  };
  auto i16 = [](int v) { return LE(static_cast<uint16_t>(v), 2); };
  // Takes 64 bits so that both INT32_MIN and the unsigned 0xFFFFFFFF of the LongWord case can be
  // passed unchanged; the cast then keeps the low 32 bits.
  auto i32 = [](int64_t v) { return LE(static_cast<uint32_t>(v), 4); };
  auto i64 = [](int64_t v) { return LE(static_cast<uint64_t>(v), 8); };
  const double inf = std::numeric_limits<double>::infinity();
  // Must stay in rising order, because the ranks are counted up along this list.
  std::vector<double> doubles = {-inf, -1e300, -256.0, -1.0, -0.5, -1e-310, 0.0, 1e-310, 0.5, 1.0, 256.0, 1e300, inf};

  std::vector<TypeCase> types;
  // Capitals come before small letters by byte value, so "B" precedes "a". "\xE9" has to come
  // last: bytes compared as signed characters would put it before "A".
  types.push_back({"String", Field(1, "F", fldString, 6), false,
                   {{0, std::nullopt}, {0, Text("")}, {0, Text("  ")}, {1, Text("A")}, {2, Text("AB")},
                    {2, Text("AB  ")}, {3, Text("B")}, {4, Text("a")}, {5, Text("ab")}, {6, Text("\xE9")}}});
  types.push_back({"String ignoring case", Field(1, "F", fldString, 6), true,
                   {{0, std::nullopt}, {0, Text("")}, {1, Text("a")}, {1, Text("A")}, {2, Text("aB")},
                    {2, Text("Ab")}, {3, Text("b")}, {4, Text("\xE9")}}});
  types.push_back({"Date", Field(1, "F", fldDate), false,
                   {{0, std::nullopt}, {1, i32(INT32_MIN)}, {2, i32(-5)}, {3, i32(0)}, {4, i32(1)},
                    {5, i32(256)}, {6, i32(738000)}, {7, i32(INT32_MAX)}}});
  // 1 and 5 share a rank because storing turns both into 1.
  types.push_back({"Boolean", Field(1, "F", fldBoolean), false,
                   {{0, std::nullopt}, {1, i16(0)}, {2, i16(1)}, {2, i16(5)}}});
  types.push_back({"SmallInt", Field(1, "F", fldSmallInt), false,
                   {{0, std::nullopt}, {1, i16(-32768)}, {2, i16(-256)}, {3, i16(-1)}, {4, i16(0)},
                    {5, i16(1)}, {6, i16(256)}, {7, i16(32767)}}});
  types.push_back({"Integer", Field(1, "F", fldInteger), false,
                   {{0, std::nullopt}, {1, i32(INT32_MIN)}, {2, i32(-256)}, {3, i32(-1)}, {4, i32(0)},
                    {5, i32(1)}, {6, i32(256)}, {7, i32(INT32_MAX)}}});
  // There is no null row here, unlike in the other types. The key part still has to be one byte
  // longer than the data, as asserted below.
  types.push_back({"AutoInc", Field(1, "F", fldInteger, 0, fldstAutoInc), false,
                   {{1, i32(1)}, {2, i32(2)}, {3, i32(256)}, {4, i32(INT32_MAX)}}});
  types.push_back({"BCD", Field(1, "F", fldBCD), false,
                   {{0, std::nullopt}, {1, i64(-1234567891)}, {2, i64(-551)}, {3, i64(-11)}, {4, i64(1)},
                    {5, i64(11)}, {6, i64(551)}, {7, i64(1234567891)}}});
  // Three zero bytes are a value of their own and rank above null, so the key has to tell the two
  // apart.
  types.push_back({"Bytes", Field(1, "F", fldBytes, 3), false,
                   {{0, std::nullopt}, {1, Bytes({0, 0, 0})}, {2, Bytes({0, 0, 1})}, {3, Bytes({0, 1, 0})},
                    {4, Bytes({0x7F, 0, 0})}, {5, Bytes({0xFF, 0, 0})}}});
  types.push_back({"VarBytes", Field(1, "F", fldVarBytes, 2), false,
                   {{0, std::nullopt}, {1, Bytes({0, 0})}, {2, Bytes({0, 0xFF})}, {3, Bytes({0x80, 0})}}});
  types.push_back({"Time", Field(1, "F", fldTime), false,
                   {{0, std::nullopt}, {1, i32(0)}, {2, i32(1)}, {3, i32(256)}, {4, i32(86399999)}}});
  // 32768 and 65535 have the same stored bytes as the SmallInt values -32768 and -1 but rank
  // highest here, so the field type must decide how the top bit is treated.
  types.push_back({"Word", Field(1, "F", fldWord), false,
                   {{0, std::nullopt}, {1, i16(0)}, {2, i16(1)}, {3, i16(255)}, {4, i16(256)},
                    {5, i16(32768)}, {6, i16(65535)}}});
  types.push_back({"LongWord", Field(1, "F", fldLongWord), false,
                   {{0, std::nullopt}, {1, i32(0)}, {2, i32(1)}, {3, i32(255)}, {4, i32(256)},
                    {5, i32(65536)}, {6, i32(0x80000000u)}, {7, i32(0xFFFFFFFFu)}}});
  for (auto [type, name] : {std::pair{fldFloat, "Float"}, std::pair{fldTimeStamp, "TimeStamp"},
                            std::pair{fldExtended, "Extended"}}) {
    TypeCase c{name, Field(1, "F", type), false, {{0, std::nullopt}}};
    int rank = 1;
    for (double d : doubles) {
      auto stored = type == fldExtended ? Ext(d) : Dbl(d);
      // The rank is not counted up after -0.0, so the 0.0 that follows gets the same one: both
      // zeros are rank 7, between -1e-310 at 6 and 1e-310 at 8.
      if (d == 0.0) {  // both zeros are one value
        c.values.push_back({rank, type == fldExtended ? Ext(-0.0) : Dbl(-0.0)});
      }
      c.values.push_back({rank++, stored});
    }
    types.push_back(c);
  }

  for (TypeCase& t : types) {
    std::vector<TFieldDescriptor> fields = {t.field};
    int recordSize = LayoutFields(fields);
    const TFieldDescriptor& f = fields[0];
    for (bool descending : {false, true}) {
      std::vector<std::vector<uint8_t>> keys;
      for (const Value& v : t.values) {
        // Stands for old record contents. If they leaked into the key of a null string, it would
        // no longer equal the key of an empty one.
        std::vector<uint8_t> rec(recordSize, 0xCC);
        if (v.stored) {
          std::vector<uint8_t> value = *v.stored;
          // SetStoredField may read the whole data size, so short values such as the two bytes of
          // Text("A") are padded with zeros first.
          value.resize(std::max<size_t>(value.size(), f.DataSize()), 0);
          SetStoredField(f, rec.data(), value.data());
        } else {
          SetStoredField(f, rec.data(), nullptr);
        }
        std::vector<uint8_t> key(f.DataSize() + 1, 0xAA);
        TKeyPartOptions options;
        options.UpperCase = t.upperCase;
        options.Descending = descending;
        // The length is the same for null, short and full values. Equal lengths make the vector
        // comparison below a plain comparison of unsigned bytes.
        ASSERT_EQ(BuildKeyPart(f, rec.data(), key.data(), options), f.DataSize() + 1);
        keys.push_back(key);
      }
      for (size_t a = 0; a < keys.size(); ++a) {
        for (size_t b = 0; b < keys.size(); ++b) {
          int byKey = keys[a] < keys[b] ? -1 : (keys[b] < keys[a] ? 1 : 0);
          // Gives -1, 0 or 1: ranks 1 and 3 give 0 - 1 = -1. Negating it for a descending part
          // leaves equal values equal and puts null last.
          int byValue = (t.values[a].rank > t.values[b].rank) - (t.values[a].rank < t.values[b].rank);
          if (descending) byValue = -byValue;
          EXPECT_EQ(byKey, byValue) << t.name << (descending ? " descending" : "") << ": values " << a
                                    << " and " << b;
        }
      }
    }
  }
}

// A case-sensitive index of a table with a locale keeps a string key's
// text as stored: its part built without a mapping equals the part built
// through the identity mapping, for texts of every length up to the
// field's and beyond it, of any bytes but the terminator (a fixed seed).
TEST(DataFileKeys, StringPartWithoutAMappingEqualsTheIdentityMapping) {
  uint32_t seed = 1217;
  // The multiplication wraps at 32 bits, which is defined for unsigned numbers. The low eight bits
  // are dropped because they repeat after short periods in this kind of generator.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int declared : {1, 2, 7, 30, 60, 255}) {
    std::vector<TFieldDescriptor> fields = {Field(1, "F", fldString, static_cast<uint8_t>(declared))};
    const int recordSize = LayoutFields(fields);
    const TFieldDescriptor& f = fields[0];
    TKeyPartOptions identity;
    identity.MapText = [](const std::string& text) { return text; };
    for (int n = 0; n < 400; ++n) {
      std::vector<uint8_t> value(static_cast<size_t>(f.DataSize()), 0);
      // The length runs from 0 to the data size inclusive. At the full size the buffer has no
      // terminator, so SetStoredField has to stop at the field's size by itself.
      const int length = static_cast<int>(next() % static_cast<uint32_t>(f.DataSize() + 1));
      // 1 + next() % 255 lies in 1 to 255, so no terminator appears inside the text.
      for (int i = 0; i < length && i < f.DataSize(); ++i) value[static_cast<size_t>(i)] = static_cast<uint8_t>(1 + next() % 255);
      std::vector<uint8_t> rec(static_cast<size_t>(recordSize), 0xCC);
      // Texts 0, 50, 100 and so on are stored as null, so the null part is compared on both paths
      // too.
      SetStoredField(f, rec.data(), n % 50 == 0 ? nullptr : value.data());
      // The two buffers start with different fillers, so a byte that BuildKeyPart left unwritten
      // would make the parts differ.
      std::vector<uint8_t> plain(static_cast<size_t>(f.DataSize() + 1), 0xAA), mapped(plain.size(), 0x55);
      ASSERT_EQ(BuildKeyPart(f, rec.data(), plain.data(), TKeyPartOptions{}), f.DataSize() + 1);
      ASSERT_EQ(BuildKeyPart(f, rec.data(), mapped.data(), identity), f.DataSize() + 1);
      EXPECT_EQ(plain, mapped) << "string(" << declared << "), text " << n;
    }
  }
}

// A valid header and descriptors, then one damage at a time.
TEST(DataFileChecks, DamagedHeadersAreRefused) {
  // The fields come first because LayoutFields sets their offsets while it works out the record
  // size. Next new record 3 means that slots 1 and 2 exist, so 2 is the highest valid deleted
  // head, and the blob count of 1 matches the single Memo field.
  auto makeValid = [](TDataHeader& h, std::vector<TFieldDescriptor>& fields) {
    fields = {Field(1, "Id", fldInteger, 0, fldstAutoInc), Field(2, "Name", fldString, 20),
              Field(3, "Memo", fldBlob)};
    h = TDataHeader();
    h.SetVersion(3);
    h.SetFieldCount(3);
    h.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
    h.SetBlobFieldCount(1);
    h.SetNextNewRecord(3);
    h.SetDeletedHead(2);
  };
  struct Case {
    const char* what;
    std::function<void(TDataHeader&, std::vector<TFieldDescriptor>&)> damage;
    uint16_t code;
  };
  // Two rows expect 0: the untouched header, and the raw block size 0x10000, whose low 16 bits are
  // zero. A change can also be caught through what depends on it: a declared size of 21 instead of
  // 20 no longer agrees with the offset of the field after it or with the record size.
  std::vector<Case> cases = {
      {"nothing", [](auto&, auto&) {}, 0},
      {"version 2", [](auto& h, auto&) { h.SetVersion(2); }, 12035},
      {"record size 0", [](auto& h, auto&) { h.SetRecordSize(0); }, 8961},
      {"record size 8", [](auto& h, auto&) { h.SetRecordSize(8); }, 8961},
      {"record size off by one", [](auto& h, auto&) { h.SetRecordSize(h.RecordSize() + 1); }, 8961},
      {"field count 0", [](auto& h, auto&) { h.SetFieldCount(0); }, 8961},
      {"field count 1025", [](auto& h, auto&) { h.SetFieldCount(1025); }, 8961},
      {"field count beyond descriptors", [](auto& h, auto&) { h.SetFieldCount(4); }, 8961},
      {"33 blob fields", [](auto& h, auto&) { h.SetBlobFieldCount(33); }, 8961},
      {"blob count disagrees", [](auto& h, auto&) { h.SetBlobFieldCount(0); }, 8961},
      {"blob block size 63", [](auto& h, auto&) { h.SetRawBlobBlockSize(63); }, 8961},
      {"blob block size 0 is 512", [](auto& h, auto&) { h.SetRawBlobBlockSize(0x10000); }, 0},
      {"encrypted flag 2", [](auto& h, auto&) { h.SetEncrypted(2); }, 8961},
      {"password length 16", [](auto& h, auto&) { h.PasswordArea()[0] = 16; }, 8961},
      {"description length 51", [](auto& h, auto&) { h.DescriptionArea()[0] = 51; }, 8961},
      {"next new 0", [](auto& h, auto&) { h.SetNextNewRecord(0); }, 8961},
      {"next new beyond the limit", [](auto& h, auto&) { h.SetNextNewRecord(100000001); }, 8961},
      {"deleted head beyond the slots", [](auto& h, auto&) { h.SetDeletedHead(3); }, 8961},
      {"computed area overflows", [](auto& h, auto&) { h.SetComputedAreaSize(65535); }, 8961},
      {"field number out of place", [](auto&, auto& f) { f[1].SetFieldNumber(5); }, 8961},
      {"auto-increment offset", [](auto&, auto& f) { f[0].SetOffset(9); }, 8961},
      {"field offset", [](auto&, auto& f) { f[2].SetOffset(f[2].Offset() + 1); }, 8961},
      {"declared size 251", [](auto&, auto& f) { f[1].SetDeclaredSize(251); }, 8961},
      {"declared size grows", [](auto&, auto& f) { f[1].SetDeclaredSize(21); }, 8961},
      {"name length 31", [](auto&, auto& f) { f[1].Bytes[2] = 31; }, 8961},
      {"default length 200", [](auto&, auto& f) { f[1].Bytes[196] = 200; }, 8961},
      {"computed with an offset", [](auto&, auto& f) { f[1].SetComputed(true); }, 8961},
  };
  for (const Case& c : cases) {
    TDataHeader h;
    std::vector<TFieldDescriptor> fields;
    makeValid(h, fields);
    c.damage(h, fields);
    uint16_t code = CheckDataHeader(h);
    // The layout is checked only under a header that passed, so a row's code comes from the first
    // check that refuses.
    if (code == 0) {
      // Drops descriptors beyond the header's count but never adds any: with a field count of 4
      // the three existing ones are passed on, and the disagreement stays visible.
      fields.resize(std::min<size_t>(fields.size(), h.FieldCount()));
      code = CheckFieldLayout(h, fields);
    }
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST(DataFileChecks, FileLengthAgreesWithTheSlots) {
  TDataHeader h;
  h.SetVersion(3);
  h.SetFieldCount(3);
  h.SetRecordSize(75);
  h.SetNextNewRecord(1);
  // The start of the records for three fields, as in the layout test. The expected length is this
  // plus the record size times one less than the next new record.
  const uint64_t start = 2431;
  EXPECT_EQ(CheckFileLength(h, start), 0);
  // One byte less than the start leaves no room for the last descriptor.
  EXPECT_EQ(CheckDescriptorSpace(h, start - 1), 8961);
  EXPECT_EQ(CheckFileLength(h, start + 75), 8961);  // one record more than the header says
  h.SetNextNewRecord(3);
  // Next new record 3 means two slots, so the file ends at 2431 + 2 * 75 = 2581. The length must
  // match exactly: one byte less and one whole record more are both refused.
  EXPECT_EQ(CheckFileLength(h, start + 150), 0);
  EXPECT_EQ(CheckFileLength(h, start + 149), 8961);  // cut in the last record
  EXPECT_EQ(CheckFileLength(h, start + 225), 8961);
}
