// The query's parameter list: name resolution, typed values and their data
// forms, the stored list and the binding handed to a statement.
#include "engine/QdbTb.h"
#include "database_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Checks how query parameters turn into bytes and back, in two separate layouts. One is the stored
// list, which Stored writes and Load reads through a memory stream; the other is the binding,
// where BuildParamBinding lays the values out in one buffer with a descriptor for each marker.
// Both take their values from the same data forms, little-endian numbers and zero-terminated text,
// so a changed form shows up in several tests. Parameters of the same name share the value of the
// first one, which matters for the binding.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Returns the bytes exactly as written, so that lists can be compared byte for byte.
std::vector<uint8_t> Stored(const TQdbParams& params) {
  TMemoryStream stream;
  params.WriteData(stream);
  return std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end());
}

// Writing leaves the stream at its end; without going back to 0 the list would find nothing to
// read.
void Load(TQdbParams& params, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  params.ReadData(stream);
}

// The appointment search's stored list: "searchstring", a string "0",
// bound, not null.
const std::vector<uint8_t> kSearchParams = Bytes({0x01, 0x00, 0x01, 0x00, 0x0C, 's', 'e', 'a', 'r', 'c', 'h', 's',
                                                  't', 'r', 'i', 'n', 'g', 0x00, 0x01, 0x02, 0x00, 0x30, 0x00,
                                                  0x00, 0x01});

}  // namespace

TEST(QdbParamsTest, NamesResolveToTheFirstParameterOfThatName) {
  TQdbParams params;
  for (const char* name : {"searchstring", "Other", "SearchString", "searchstring"})
    params.CreateParam(ftUnknown, name, ptUnknown);
  EXPECT_EQ(params.Count(), 4);
  // Items(i) goes by the name at place i and returns the first parameter bearing it, without
  // regard to case, while Param(i) returns the one at that place itself. All four still count.
  EXPECT_EQ(params.Items(2), params.Param(0));
  EXPECT_EQ(params.Items(3), params.Param(0));
  EXPECT_EQ(params.Items(1), params.Param(1));
  EXPECT_EQ(params.ParamByName("SEARCHSTRING"), params.Param(0));
  EXPECT_EQ(DatabaseMessage([&] { params.ParamByName("missing"); }), "Parameter 'missing' not found");
  EXPECT_THROW(params.Items(4), EListError);

  // Setting the first feeds every marker of the name.
  params.Items(1)->SetAsInteger(7);
  // Goes to the first parameter, as the fourth has the same name.
  params.Items(3)->SetAsString("%smith%");
  TQdbParamBinding b = BuildParamBinding(params);
  ASSERT_EQ(b.Descriptors.size(), 4u);
  for (size_t i : {0u, 2u, 3u}) {
    const TFieldDescriptor& d = b.Descriptors[i];
    EXPECT_EQ(d.FieldType(), fldString);
    // A descriptor's offset points at the byte telling value from null; the value itself starts
    // one byte later.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b.Buffer[d.Offset() + 1])), "%smith%");
  }
  EXPECT_EQ(b.Descriptors[1].FieldType(), fldInteger);
}

TEST(QdbParamsTest, TypedValuesAndTheirDataForms) {
  struct TCase {
    const char* Name;
    std::function<void(TQdbParam&)> Set;
    TFieldType Type;
    std::vector<uint8_t> Form;
  };
  // Counted in days from 30 December 1899, with the time of day as the fraction: 0.75 is 18 hours.
  const TDateTime when = 36526.75;  // 1 January 2000, 18:00
  const std::vector<TCase> cases = {
      {"string", [](TQdbParam& p) { p.SetAsString("ab"); }, ftString, Bytes({'a', 'b', 0})},
      {"smallint", [](TQdbParam& p) { p.SetAsSmallInt(-2); }, ftSmallint, Bytes({0xFE, 0xFF})},
      {"word", [](TQdbParam& p) { p.SetAsWord(65535); }, ftWord, Bytes({0xFF, 0xFF})},
      {"boolean", [](TQdbParam& p) { p.SetAsBoolean(true); }, ftBoolean, Bytes({1, 0})},
      {"integer", [](TQdbParam& p) { p.SetAsInteger(0x01020304); }, ftInteger, Bytes({4, 3, 2, 1})},
      {"float", [](TQdbParam& p) { p.SetAsFloat(1.5); }, ftFloat, Bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {"currency", [](TQdbParam& p) { p.SetAsCurrency(Currency::FromRaw(25000)); }, ftCurrency,
       Bytes({0, 0, 0, 0, 0, 0, 4, 0x40})},
      // 2.5 with four decimals and the scale digit: 250004.
      {"bcd", [](TQdbParam& p) { p.SetAsBCD(Currency::FromRaw(25000)); }, ftBCD,
       Bytes({0x94, 0xD0, 0x03, 0, 0, 0, 0, 0})},
      // Day 730120 is 1 January 2000.
      {"date", [&](TQdbParam& p) { p.SetAsDate(36526); }, ftDate, Bytes({0x08, 0x24, 0x0B, 0x00})},
      {"time", [&](TQdbParam& p) { p.SetAsTime(0.75); }, ftTime, Bytes({0x00, 0xC5, 0xDC, 0x03})},
  };
  // Each setter runs on a cleared parameter of unknown type, so it has to set the type, mark the
  // value bound and lift the null. Its form is then read into a second parameter, which must hold
  // an equal value and give the same form again.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQdbParams params;
    TQdbParam* p = params.CreateParam(ftUnknown, c.Name, ptInput);
    p->Clear();
    c.Set(*p);
    EXPECT_EQ(p->DataType(), c.Type);
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
    EXPECT_EQ(p->GetData(), c.Form);
    EXPECT_EQ(p->GetDataSize(), static_cast<int>(c.Form.size()));
    // Read back from the form, the value and its form agree.
    TQdbParams copy;
    TQdbParam* q = copy.CreateParam(ftUnknown, c.Name, ptUnknown);
    // The type has to be passed along, since the bytes do not tell it: the same eight could be a
    // float or a BCD.
    q->SetData(c.Type, c.Form.data(), c.Form.size());
    EXPECT_TRUE(q->Value() == p->Value());
    EXPECT_EQ(q->GetData(), c.Form);
  }
  TQdbParams params;
  TQdbParam* p = params.CreateParam(ftUnknown, "stamp", ptInput);
  p->SetAsDateTime(when);
  TQdbParams copy;
  TQdbParam* q = copy.CreateParam(ftUnknown, "stamp", ptUnknown);
  std::vector<uint8_t> form = p->GetData();
  double ms;
  std::memcpy(&ms, form.data(), 8);
  // A timestamp is a double of milliseconds: day 36526 + 693594 = 730120 times 86400000, plus
  // 64800000 for 18:00, makes 63082432800000.
  EXPECT_EQ(ms, (36526.0 + 693594) * 86400000 + 0.75 * 86400000);
  q->SetData(ftDateTime, form.data(), form.size());
  EXPECT_DOUBLE_EQ(q->AsDateTime(), when);

  // A date beyond every day number is held at the last one, its time of day
  // within the day.
  for (TDateTime huge : {1e300, -1e300, 3000000.5e3}) {
    p->SetAsDateTime(huge);
    std::memcpy(&ms, p->GetData().data(), 8);
    // The day is held between -700000 and 3000000 before the shift by 693594, and no time of day
    // is left over. The time form of such a value is midnight.
    EXPECT_EQ(ms, ((huge > 0 ? 3000000.0 : -700000.0) + 693594) * 86400000) << huge;
    p->SetAsTime(huge);
    EXPECT_EQ(p->GetData(), Bytes({0, 0, 0, 0})) << huge;
  }

  // A null date, time or timestamp is 30 December 1899 at midnight.
  for (TFieldType t : {ftDate, ftTime, ftDateTime}) {
    p->SetDataType(t);
    p->Clear();
    // A null still has a full form: the date's is day 693594, which reads back as 0.0.
    std::vector<uint8_t> nullForm = p->GetData();
    TQdbParam* r = copy.CreateParam(ftUnknown, "n", ptUnknown);
    r->SetData(t, nullForm.data(), nullForm.size());
    EXPECT_DOUBLE_EQ(r->AsDateTime(), 0.0);
  }
}

TEST(QdbParamsTest, TypeErrorsNameTheParameter) {
  TQdbParams params;
  TQdbParam* p = params.CreateParam(ftUnknown, "what", ptUnknown);
  // Binding needs a type, and an unset parameter has none to offer.
  EXPECT_EQ(DatabaseMessage([&] { BuildParamBinding(params); }), "Field 'what' is of unknown type");
  // These types have no data form, so taking the form and storing the list both refuse them.
  for (TFieldType t : {ftMemo, ftBlob, ftBytes}) {
    p->SetDataType(t);
    EXPECT_EQ(DatabaseMessage([&] { p->GetData(); }), "Field 'what' is of an unsupported type");
    EXPECT_EQ(DatabaseMessage([&] { Stored(params); }), "Field 'what' is of an unsupported type");
  }
}

TEST(QdbParamsTest, TheAppointmentSearchListRoundTripsByteForByte) {
  TQdbParams params;
  // Version 1 is laid out as a two-byte version and count, then for each parameter a one-byte name
  // length (0x0C is 12), the name, the parameter type, the data type, a two-byte value size, the
  // value, and the null and bound flags. Here the value is two bytes: "0" and its terminator.
  Load(params, kSearchParams);
  ASSERT_EQ(params.Count(), 1);
  TQdbParam* p = params.Param(0);
  EXPECT_EQ(p->Name(), "searchstring");
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_EQ(p->AsString(), "0");
  EXPECT_EQ(p->ParamType(), ptUnknown);
  EXPECT_TRUE(p->Bound());
  EXPECT_FALSE(p->IsNull());
  EXPECT_EQ(Stored(params), kSearchParams);

  // Built from scratch, the same list writes the same bytes.
  TQdbParams fresh;
  fresh.CreateParam(ftUnknown, "searchstring", ptUnknown)->SetAsString("0");
  EXPECT_EQ(Stored(fresh), kSearchParams);
  EXPECT_TRUE(fresh.IsEqual(params));
}

TEST(QdbParamsTest, StoredListsOfEveryVersionAndTheirRefusals) {
  // Version 0 reads like version 1; version 2 widens the counts.
  std::vector<uint8_t> v0 = kSearchParams;
  // The low byte of the version is the one thing changed; the layout after it is the same.
  v0[0] = 0;
  // In version 2 the count, the name length and the value size take four bytes each. This list has
  // one integer "k" of value 7, flagged null and not bound.
  const std::vector<uint8_t> v2 = Bytes({0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'k', 0x01,
                                         0x03, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00});
  TQdbParams params;
  Load(params, v0);
  EXPECT_EQ(params.Param(0)->AsString(), "0");
  Load(params, v2);
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Param(0)->Name(), "k");
  // The null flag does not wipe the value: 7 is still read while IsNull() is true.
  EXPECT_EQ(params.Param(0)->AsInteger(), 7);
  EXPECT_EQ(params.Param(0)->ParamType(), ptInput);
  EXPECT_TRUE(params.Param(0)->IsNull());
  EXPECT_FALSE(params.Param(0)->Bound());

  struct TBad {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  // Takes off both flags and the string's terminator, so the declared two-byte value is itself
  // incomplete.
  std::vector<uint8_t> truncated(kSearchParams.begin(), kSearchParams.end() - 3);
  // The sizes agree with the data here; the refusal comes from an integer declared with two bytes
  // instead of four.
  std::vector<uint8_t> shortInteger = Bytes({1, 0, 1, 0, 1, 'i', 0, 3, 2, 0, 7, 0, 0, 1});
  // The size bytes 0x01, 0x08 stand for 2049, one above the limit.
  std::vector<uint8_t> hugeValue = Bytes({2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 's', 0, 1, 0x01, 0x08, 0, 0});
  // Adds the whole value and both flags, so the data is not cut short and the size alone is at
  // fault.
  hugeValue.resize(hugeValue.size() + 2049 + 2, 'x');
  const std::vector<TBad> bad = {
      {"version 3", Bytes({3, 0, 0, 0})},
      {"cut short", truncated},
      {"empty", {}},
      {"a count beyond the data", Bytes({1, 0, 0xFF, 0xFF, 0})},
      {"an integer of two bytes", shortInteger},
      {"a value above 2048 bytes", hugeValue},
  };
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.Name);
    // The reason differs, the message does not. A reader must accept the whole data before
    // replacing the list, or a bad one would leave it half loaded.
    EXPECT_EQ(DatabaseMessage([&] { Load(params, b.Data); }), "Unable to load bind parameters");
    // The list stays as it was.
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.Param(0)->Name(), "k");
  }
}

TEST(QdbParamsTest, WritingLimitsTheValueAndWidensOnlyWhenItMust) {
  TQdbParams params;
  TQdbParam* p = params.CreateParam(ftUnknown, "text", ptUnknown);
  // The limit of 2048 counts the terminator: 2048 letters make 2049 bytes and are refused, 2047
  // letters just fit.
  p->SetAsString(std::string(2048, 'a'));  // a form of 2049 bytes
  EXPECT_EQ(DatabaseMessage([&] { Stored(params); }), "Parameter 'text', cannot save data larger than 2048 bytes");
  p->SetAsString(std::string(2047, 'a'));
  std::vector<uint8_t> stored = Stored(params);
  // The first byte is the version's low byte; a list that fits version 1 is written as such.
  EXPECT_EQ(stored[0], 1);
  TQdbParams back;
  Load(back, stored);
  EXPECT_TRUE(back.IsEqual(params));

  // A name version 1 cannot carry is written in version 2, and read back.
  params.CreateParam(ftUnknown, std::string(300, 'n'), ptUnknown);
  stored = Stored(params);
  // A one-byte length ends at 255, so the name of 300 letters moves the whole list to version 2.
  EXPECT_EQ(stored[0], 2);
  Load(back, stored);
  EXPECT_TRUE(back.IsEqual(params));
  // A parameter without a type can be stored and read back, although it cannot be bound.
  EXPECT_EQ(back.Param(1)->DataType(), ftUnknown);
}

TEST(QdbParamsTest, CopyingComparingAndStoringLists) {
  TQdbParams mine;
  mine.CreateParam(ftUnknown, "City", ptUnknown);
  mine.CreateParam(ftUnknown, "name", ptInput);
  TQdbParams theirs;
  theirs.CreateParam(ftUnknown, "city", ptUnknown)->SetAsString("Oslo");  // case differs: not taken
  theirs.CreateParam(ftUnknown, "name", ptOutput)->SetAsInteger(5);
  // Values are matched by exact name, unlike ParamByName: "city" does not feed "City". The match
  // on "name" brings over value, type and bound state.
  mine.AssignValues(theirs);
  EXPECT_EQ(mine.Param(0)->DataType(), ftUnknown);
  EXPECT_EQ(mine.Param(1)->AsInteger(), 5);
  EXPECT_TRUE(mine.Param(1)->Bound());
  EXPECT_EQ(mine.Param(1)->ParamType(), ptInput);  // a known type stays

  TQdbParams copy;
  copy.CreateParam(ftUnknown, "gone", ptUnknown);
  // Assign replaces the whole list, so "gone" does not survive.
  copy.Assign(&theirs);
  EXPECT_TRUE(copy.IsEqual(theirs));
  EXPECT_FALSE(copy.IsEqual(mine));
  copy.Param(0)->SetAsString("oslo");
  // Values are compared with case, "oslo" against "Oslo".
  EXPECT_FALSE(copy.IsEqual(theirs));

  // Stored when it differs from the ancestor's, or when it is not empty.
  EXPECT_TRUE(copy.DefineProperties(nullptr)[0].Store);
  EXPECT_TRUE(copy.DefineProperties(&theirs)[0].Store);
  copy.Assign(&theirs);
  // Equal to the ancestor's list, so there is nothing to store although it is not empty.
  EXPECT_FALSE(copy.DefineProperties(&theirs)[0].Store);
  copy.Clear();
  EXPECT_FALSE(copy.DefineProperties(nullptr)[0].Store);
  EXPECT_EQ(copy.DefineProperties(nullptr)[0].Name, "Data");
}

TEST(QdbParamsTest, TheBindingDescribesEachValueInTheBuffer) {
  TQdbParams params;
  params.CreateParam(ftUnknown, "name", ptUnknown)->SetAsString("Ann");
  params.CreateParam(ftUnknown, "amount", ptUnknown)->SetAsBCD(Currency::FromRaw(10000));
  TQdbParam* when = params.CreateParam(ftUnknown, "when", ptUnknown);
  // Gives the parameter its date type, which the Clear after it keeps; without a type the binding
  // would be refused.
  when->SetAsDate(0);
  when->Clear();
  params.CreateParam(ftUnknown, "NAME", ptUnknown);  // resolves to "name"
  TQdbParamBinding b = BuildParamBinding(params);
  ASSERT_EQ(b.Descriptors.size(), 4u);
  struct TExpect {
    int Number;
    const char* Name;
    uint8_t Type;
    uint8_t Size;
    uint8_t Scale;
    uint16_t Offset;
  };
  // An offset grows by the value's size and one byte for the null mark: name 0 + 1 + 4 = 5, amount
  // 5 + 1 + 8 = 14, when 14 + 1 + 4 = 19. Size leaves that mark out but counts a string's
  // terminator.
  const TExpect expect[] = {{1, "name", fldString, 4, 0, 0},
                            {2, "amount", fldBCD, 8, 4, 5},
                            {3, "when", fldDate, 4, 0, 14},
                            {4, "name", fldString, 4, 0, 19}};
  for (int i = 0; i < 4; ++i) {
    const TFieldDescriptor& d = b.Descriptors[static_cast<size_t>(i)];
    EXPECT_EQ(d.FieldNumber(), expect[i].Number);
    // The fourth descriptor keeps its own number but carries the name of the parameter it resolves
    // to, "name", not "NAME".
    EXPECT_EQ(d.FieldName(), expect[i].Name);
    EXPECT_EQ(d.FieldType(), expect[i].Type);
    EXPECT_EQ(d.Subtype(), 0);
    EXPECT_EQ(d.DataSize(), expect[i].Size);
    EXPECT_EQ(d.Scale(), expect[i].Scale);
    EXPECT_EQ(d.Offset(), expect[i].Offset);
  }
  // The mark before each value is 1 for a value and 0 for null. The repeated marker gets its own
  // copy of the text, not a reference to the first, which makes 24 bytes in all.
  EXPECT_EQ(b.Buffer, Bytes({1, 'A', 'n', 'n', 0,                           // name
                             1, 0xA4, 0x86, 0x01, 0, 0, 0, 0, 0,           // 1.0000 as 100004
                             0, 0x5A, 0x95, 0x0A, 0,                       // null date: day 693594
                             1, 'A', 'n', 'n', 0}));
}
