// What a created table's field definitions do to its records: defaults
// filled in under the table locale, and required fields and limits refused
// on post with the field named.
#include "data_file_test_support.h"

#include "engine/conversions.h"
#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"

#include <cmath>
#include <cstring>

namespace {

using TDefinition = TDataFile::TTableDefinition;

// Windows locale id with a decimal comma and day.month.year dates, so the limits and defaults
// below read "99,99" and "31.12.2000".
constexpr uint16_t kGerman = 0x0407;

TFieldDescriptor Field(int n, const std::string& name, uint8_t type, uint8_t declared = 0, uint8_t scale = 0) {
  return MakeField(n, name, type, declared, 0, scale);
}

int32_t Today() { return static_cast<int32_t>(std::trunc(Date())) + kDateDelta; }

class DataFileChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
  }
  // Creates the table through one TDataFile and opens it through file_, which the tests then use.
  // The creating object lives until this method returns, so the open depends on CreateTable
  // leaving the table closed; exclusive access is what CreateTable demands, and file_ needs none.
  void Create(std::vector<TFieldDescriptor> fields, uint16_t locale) {
    TDefinition d;
    d.Fields = std::move(fields);
    d.Locale = locale;
    d.PrimaryIndex[54] = 1;  // on the auto-increment field
    TDataFile file;
    file.SetFileName(folder_.File("t"));
    file.SetExclusive(true);
    file.CreateTable(d);
    file_.SetFileName(folder_.File("t"));
    file_.OpenFile();
  }
  // Members are destroyed in reverse order, so file_ goes while the folder holding its table still
  // exists; keep folder_ first.
  TempFolder folder_;
  TDataFile file_;
};

}  // namespace

// Every case starts from a record that would be accepted, namely the defaults plus a name, and
// replaces at most one field. A refusal can therefore come from that field alone, and the running
// count of posted records proves that refused ones leave nothing behind.
TEST_F(DataFileChecksTest, PostRefusesRequiredFieldsAndLimitsInTheTableLocale) {
  std::vector<TFieldDescriptor> fields = {
      MakeField(1, "Id", fldInteger, 0, fldstAutoInc), Field(2, "Name", fldString, 10),
      Field(3, "Count", fldInteger),                   Field(4, "Price", fldBCD, 0, 2),
      Field(5, "Day", fldDate),                        Field(6, "Ratio", fldFloat),
      Field(7, "Code", fldWord),                       Field(8, "Label", fldString, 5),
      Field(9, "Free", fldInteger),                    Field(10, "Big", fldLongWord),
      Field(11, "Wide", fldExtended)};
  fields[1].SetRequired(true);
  fields[2].SetMinValue("10"), fields[2].SetMaxValue("20"), fields[2].SetDefaultValue("15");
  fields[3].SetMaxValue("99,99");
  fields[4].SetMinValue("01.01.2000"), fields[4].SetMaxValue("31.12.2000"), fields[4].SetDefaultValue("01.06.2000");
  // Ratio has limits but no default, so it is null in the other cases and still posts. A null
  // Count, in contrast, is refused with 9730; both results fit a null being compared as zero,
  // which lies within -1,5 to 1,5 but below 10.
  fields[5].SetMinValue("-1,5"), fields[5].SetMaxValue("1,5");
  fields[6].SetMaxValue("500");
  // These limits tell locale order from byte order. By bytes "a" (97) would pass the minimum "B"
  // (66) and "c" (99) would exceed the maximum "Y" (89); the cases below expect the opposite, "a"
  // refused with 9730 and "c" posted.
  fields[7].SetMinValue("B"), fields[7].SetMaxValue("Y"), fields[7].SetDefaultValue("M");
  // A LongWord's limits and default beyond a signed 32-bit number, an
  // Extended's in the locale's notation.
  fields[9].SetMinValue("3000000000"), fields[9].SetMaxValue("4000000000"), fields[9].SetDefaultValue("3500000000");
  fields[10].SetMinValue("-1,5"), fields[10].SetMaxValue("1,5"), fields[10].SetDefaultValue("0,5");
  Create(fields, kGerman);

  auto bytes = [](const auto& v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
  // An Extended takes 10 bytes whatever size the compiler gives long double, so the conversion
  // writes into a byte vector instead of going through the bytes helper.
  auto DoubleAsExtended = [](double v) {
    std::vector<uint8_t> b(10);
    DoubleToExtended(v, b.data());
    return b;
  };
  const std::vector<uint8_t> null;
  // Since 2000 has 366 days, this value plus 367 is 730486, 1 January 2001: the first day above
  // the maximum, as this value itself is the last day below the minimum.
  const int32_t dec31of1999 = 730119;  // day numbers: 1 January 2000 is 730120
  struct Case {
    const char* what;
    int field;  // 0: the defaults and a name only
    std::vector<uint8_t> value;  // empty: null
    int code;   // 0: posted
  } cases[] = {
      {"defaults and a name", 0, null, 0},
      {"name missing", 2, null, 9732},
      {"name of blanks only", 2, text("   "), 9732},
      {"count 9", 3, bytes(int32_t{9}), 9730},
      {"count null", 3, null, 9730},
      {"count 20", 3, bytes(int32_t{20}), 0},
      {"count 21", 3, bytes(int32_t{21}), 9731},
      {"price 99.99", 4, bytes(FloatToStoredBCD(2, 99.99)), 0},
      {"price 100.00", 4, bytes(FloatToStoredBCD(2, 100.0)), 9731},
      {"day before 2000", 5, bytes(dec31of1999), 9730},
      {"day after 2000", 5, bytes(int32_t{dec31of1999 + 367}), 9731},
      {"ratio -1.6", 6, bytes(-1.6), 9730},
      {"ratio 1.5", 6, bytes(1.5), 0},
      {"code 501", 7, bytes(uint16_t{501}), 9731},
      {"label a sorts before B in the locale", 8, text("a"), 9730},
      {"label c", 8, text("c"), 0},
      {"label Z", 8, text("Z"), 9731},
      {"free null", 9, null, 0},
      {"big 2999999999", 10, bytes(uint32_t{2999999999u}), 9730},
      {"big 4000000000", 10, bytes(uint32_t{4000000000u}), 0},
      {"big 4000000001", 10, bytes(uint32_t{4000000001u}), 9731},
      {"wide -1.6", 11, DoubleAsExtended(-1.6), 9730},
      {"wide 1.5", 11, DoubleAsExtended(1.5), 0},
      {"wide 1.6", 11, DoubleAsExtended(1.6), 9731},
  };
  const char* names[] = {"", "Id", "Name", "Count", "Price", "Day", "Ratio", "Code", "Label", "Free", "Big", "Wide"};
  uint32_t posted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh buffer per case keeps one case's value out of the next. InitRecordBuffer fills in
    // the defaults first, so "count null" really overwrites the default 15 with null.
    std::vector<uint8_t> buffer(file_.RecordBufferSize());
    file_.InitRecordBuffer(buffer.data());
    file_.SetField(2, buffer.data(), "Ann");
    if (c.field != 0) file_.SetField(c.field, buffer.data(), c.value.empty() ? nullptr : c.value.data());
    EXPECT_EQ(EngineCode([&] { file_.InsertRecord(buffer.data(), false); }), c.code);
    if (c.code != 0) {
      EXPECT_EQ(CurrentFileSession()->FieldName, names[c.field]);
    } else {
      ++posted;
    }
    EXPECT_EQ(file_.IndexFile()->RecordCount(), posted);
  }
  EXPECT_EQ(file_.RecordSlots(), posted);
}

TEST_F(DataFileChecksTest, DefaultsAreReadInTheTableLocale) {
  std::vector<TFieldDescriptor> fields = {
      MakeField(1, "Id", fldInteger, 0, fldstAutoInc),
      Field(2, "Day", fldDate),       Field(3, "Fixed", fldDate),    Field(4, "At", fldTime),
      Field(5, "Stamp", fldTimeStamp), Field(6, "When", fldTimeStamp), Field(7, "Ratio", fldFloat),
      Field(8, "Price", fldBCD, 0, 2), Field(9, "Yes", fldBoolean),   Field(10, "No", fldBoolean),
      Field(11, "Count", fldInteger),  Field(12, "Small", fldSmallInt), Field(13, "Code", fldWord),
      Field(14, "Name", fldString, 8), Field(15, "Raw", fldBytes, 3), Field(16, "Notes", fldBlob),
      Field(17, "Plain", fldInteger)};
  // Entry i belongs to field i + 1. The mixed spelling of date, TIME, NOW, TRUE and false shows
  // that these words are read without regard to case.
  const char* defaults[] = {"",      "date",  "24.12.2000", "TIME", "NOW", "24.12.2000 18:30", "1,5",
                            "12,30", "TRUE",  "false",      "-7",   "-2",  "65535",            "Hallo",
                            "x",     "y",     ""};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetDefaultValue(defaults[i]);
  Create(fields, kGerman);
  const TFormatSettings before = FormatSettings;

  // Filled with 0xEE so that a byte InitRecordBuffer fails to write shows up as something other
  // than zero or a default.
  std::vector<uint8_t> buffer(file_.RecordBufferSize(), 0xEE);
  // Clock readings on both sides of the call bracket the moment at which the defaults are
  // evaluated, so a run across midnight still passes.
  const int32_t dayBefore = Today();
  const TDateTime nowBefore = Now();
  file_.InitRecordBuffer(buffer.data());
  const TDateTime nowAfter = Now();
  EXPECT_TRUE(FormatSettings == before);  // the process's settings come back

  uint8_t v[256];
  // Turns GetField's answer round, true meaning that a value is there, and clears v first so that
  // a short value is not read together with the rest of a longer one.
  auto get = [&](int n) {
    std::memset(v, 0, sizeof v);
    return !file_.GetField(n, buffer.data(), v);
  };
  ASSERT_TRUE(get(2));
  int32_t day = static_cast<int32_t>(le::Get32(v));
  EXPECT_TRUE(day == dayBefore || day == Today());
  ASSERT_TRUE(get(3));
  EXPECT_EQ(static_cast<int32_t>(le::Get32(v)), 730478);  // 24 December 2000
  ASSERT_TRUE(get(4));
  EXPECT_LT(le::Get32(v), 86400000u);
  ASSERT_TRUE(get(5));
  // A time stamp counts milliseconds, day number times milliseconds per day. The bounds are whole
  // days, from the start of the day read before to the end of the day read after, which leaves the
  // time of day unchecked.
  const double stampBefore = (std::trunc(nowBefore) + kDateDelta) * kMSecsPerDay;
  EXPECT_GE(le::GetDouble(v), stampBefore);
  EXPECT_LE(le::GetDouble(v), (std::trunc(nowAfter) + kDateDelta + 1) * kMSecsPerDay);
  ASSERT_TRUE(get(6));
  // 18:30 is 18 * 60 + 30 = 1110 minutes, or 66,600,000 milliseconds past midnight.
  EXPECT_EQ(le::GetDouble(v), 730478.0 * kMSecsPerDay + (18 * 60 + 30) * 60000.0);
  ASSERT_TRUE(get(7));
  EXPECT_EQ(le::GetDouble(v), 1.5);
  ASSERT_TRUE(get(8));
  EXPECT_EQ(static_cast<int64_t>(le::Get64(v)), 12302);
  ASSERT_TRUE(get(9));
  EXPECT_EQ(le::Get16(v), 1);
  ASSERT_TRUE(get(10));
  EXPECT_EQ(le::Get16(v), 0);
  ASSERT_TRUE(get(11));
  EXPECT_EQ(static_cast<int32_t>(le::Get32(v)), -7);
  ASSERT_TRUE(get(12));
  EXPECT_EQ(static_cast<int16_t>(le::Get16(v)), -2);
  ASSERT_TRUE(get(13));
  EXPECT_EQ(le::Get16(v), 65535);
  ASSERT_TRUE(get(14));
  EXPECT_STREQ(reinterpret_cast<const char*>(v), "Hallo");
  // Types without a text form take zero bytes: not null for Bytes, null for a Blob.
  ASSERT_TRUE(get(15));
  EXPECT_EQ(v[0] | v[1] | v[2], 0);
  EXPECT_FALSE(get(16));
  EXPECT_FALSE(get(17));
  EXPECT_EQ(le::Get32(&buffer[5]), 0u);  // the record header is zeroed too
}

namespace {

// A column node bound to working field n of the table.
TExpressionNode* Column(TDataFile& file, int n) {
  const TFieldDescriptor& d = file.WorkingDescriptor(n);
  TExpressionNode* c = NewExpressionNode(ncColumn, 0, d.FieldName());
  std::strcpy(c->ColumnName, d.FieldName().c_str());
  c->FieldNo = static_cast<int16_t>(n);
  c->DataType = d.FieldType();
  c->Size = d.DataSize();
  return c;
}

TFieldDescriptor Computed(int n, const std::string& name, uint8_t type, uint8_t declared = 0) {
  TFieldDescriptor f = MakeField(n, name, type, declared);
  f.SetComputed(true);
  return f;
}

}  // namespace

TEST_F(DataFileChecksTest, ComputedFieldsFollowTheirRecordAndEveryChange) {
  Create({MakeField(1, "Id", fldInteger, 0, fldstAutoInc), Field(2, "Name", fldString, 10),
          Field(3, "Price", fldFloat), Field(4, "Qty", fldInteger)},
         0);
  auto insert = [&](const char* name, double price, int32_t qty) {
    std::vector<uint8_t> b(file_.RecordBufferSize());
    file_.InitRecordBuffer(b.data());
    file_.SetField(2, b.data(), name);
    file_.SetField(3, b.data(), &price);
    file_.SetField(4, b.data(), &qty);
    file_.InsertRecord(b.data(), false);
  };
  insert("ann", 2.5, 4);
  insert("bob", 1.0, 3);
  // Taken before computed fields are added: the size of the stored part, behind which the computed
  // values are laid out.
  const int storedSize = file_.RecordSize();

  auto install = [&](std::vector<TFieldDescriptor> extra) {
    std::vector<TFieldDescriptor> set;
    for (int n = 1; n <= 4; ++n) set.push_back(file_.StoredDescriptor(n));
    set.insert(set.end(), extra.begin(), extra.end());
    // Trees are matched to descriptors by position: four empty ones for the stored fields, then
    // Price * Qty for field 5 and UPPER(Name) for field 6. A seventh field finds no tree.
    std::vector<TExpressionTree> trees(4);
    TExpressionNode* product = NewExpressionNode(ncBinary, eoMultiply, "*");
    product->Left = Column(file_, 3);
    product->Right = Column(file_, 4);
    trees.emplace_back(product);
    TExpressionNode* upper = NewExpressionNode(ncFunction, eoUpper, "UPPER");
    upper->Left = Column(file_, 2);
    trees.emplace_back(upper);
    return EngineCode([&] { file_.SetWorkingDescriptors(set, std::move(trees)); });
  };
  ASSERT_EQ(install({Computed(5, "Total", fldFloat), Computed(6, "Shout", fldString, 10),
                     Computed(7, "Missing", fldInteger)}),
            0);
  // Each value has one byte besides its data: 1 + 8 for Float, 1 + 10 + 1 for String(10) with its
  // terminator, 1 + 4 for Integer.
  EXPECT_EQ(file_.RecordBufferSize(), storedSize + 9 + 12 + 5);
  EXPECT_EQ(file_.WorkingDescriptor(5).Offset(), storedSize);
  EXPECT_EQ(file_.WorkingDescriptor(6).Offset(), storedSize + 9);

  uint8_t v[256];
  // Leaves the value in v as a side effect; some calls below ignore the result and read v alone.
  auto value = [&](const uint8_t* buffer, int n) {
    std::memset(v, 0, sizeof v);
    return file_.GetField(n, buffer, v) ? std::string("null") : std::string();
  };
  ASSERT_TRUE(file_.GoToRecord(1));
  const uint8_t* ann = file_.CurrentRecord()->Buffer();
  EXPECT_EQ(value(ann, 5), "");
  EXPECT_EQ(le::GetDouble(v), 10.0);
  EXPECT_EQ(value(ann, 6), "");
  EXPECT_STREQ(reinterpret_cast<const char*>(v), "ANN");
  EXPECT_EQ(value(ann, 7), "null");  // no expression: stays null

  // Every field change evaluates again.
  std::vector<uint8_t> edit(ann, ann + file_.RecordBufferSize());
  int32_t qty = 10;
  file_.SetField(4, edit.data(), &qty);
  value(edit.data(), 5);
  EXPECT_EQ(le::GetDouble(v), 25.0);
  ASSERT_TRUE(file_.GoToRecord(2));
  value(file_.CurrentRecord()->Buffer(), 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(v), "BOB");

  // A second cursor has the same working set.
  std::unique_ptr<TDataFile> clone = file_.CloneCursor();
  ASSERT_TRUE(clone->GoToRecord(1));
  std::memset(v, 0, sizeof v);
  EXPECT_FALSE(clone->GetField(6, clone->CurrentRecord()->Buffer(), v));
  EXPECT_STREQ(reinterpret_cast<const char*>(v), "ANN");
  clone.reset();

  // Refused sets change nothing.
  EXPECT_EQ(install({Computed(5, "price", fldFloat)}), 10038);
  TFieldDescriptor astray = file_.StoredDescriptor(4);
  // Two bytes before the end there is no room for the five bytes of an Integer, so the descriptor
  // reaches past the stored record.
  astray.SetOffset(static_cast<int16_t>(storedSize - 2));
  EXPECT_EQ(EngineCode([&] {
              file_.SetWorkingDescriptors({file_.StoredDescriptor(1), file_.StoredDescriptor(2),
                                           file_.StoredDescriptor(3), astray},
                                          {});
            }),
            10000);
  EXPECT_EQ(file_.WorkingFieldCount(), 7);

  // Shortened and lengthened by trailing descriptors.
  file_.DropWorkingDescriptors(3);
  EXPECT_EQ(file_.WorkingFieldCount(), 4);
  EXPECT_EQ(file_.RecordBufferSize(), storedSize);
  // Dropping all four would leave no field, refused with the code that creating a table without
  // fields also gives.
  EXPECT_EQ(EngineCode([&] { file_.DropWorkingDescriptors(4); }), 9492);
  // Unlike the list in install, this one starts with the first appended field, so the four stored
  // fields get no empty trees here.
  std::vector<TExpressionTree> trees;
  TExpressionNode* product = NewExpressionNode(ncBinary, eoMultiply, "*");
  product->Left = Column(file_, 3);
  product->Right = Column(file_, 3);
  trees.emplace_back(product);
  file_.AppendWorkingDescriptors({Computed(5, "Square", fldFloat)}, std::move(trees));
  ASSERT_TRUE(file_.GoToRecord(1));
  value(file_.CurrentRecord()->Buffer(), 5);
  EXPECT_EQ(le::GetDouble(v), 6.25);
}
