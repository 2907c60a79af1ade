// Typed fields: native data forms, conversions and their errors.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <memory>

#include "memory_dataset.h"

namespace {

// Gives each test a fresh dataset holding one row in insert state, every field still null, so a
// test can write and read fields without any further setup.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = std::make_unique<TComponent>(nullptr);
    // Column order fixes the field numbers, counted from 1, which is why Int is number 3. The size
    // means characters for S, decimals for N and data bytes for VB.
    ds = new TMemDataSet(owner.get(), {{"S", ftString, 5, false},
                                       {"Small", ftSmallint, 0, false},
                                       {"Int", ftInteger, 0, false},
                                       {"W", ftWord, 0, false},
                                       {"B", ftBoolean, 0, false},
                                       {"F", ftFloat, 0, false},
                                       {"C", ftCurrency, 0, false},
                                       {"N", ftBCD, 2, false},
                                       {"D", ftDate, 0, false},
                                       {"T", ftTime, 0, false},
                                       {"DT", ftDateTime, 0, false},
                                       {"VB", ftVarBytes, 4, false}});
    ds->Open();
    // SetFieldData raises an error in browse state, so the tests need this insert state before
    // they set a value.
    ds->Append();
  }

  TField* F(const char* name) { return ds->FieldByName(name); }

  // T must be as wide as the field's native form, because GetData copies the field's DataSize
  // bytes without knowing T: int16_t for Small, int32_t for D and T, double for DT. A null field
  // fails the expectation and yields a zero value.
  template <typename T>
  T Raw(const char* name) {
    T v{};
    EXPECT_TRUE(F(name)->GetData(&v));
    return v;
  }

  // An empty result means that nothing was thrown. Exceptions not derived from Exception pass
  // through and fail the test.
  std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }

  // The dataset is created with this owner and is not deleted here, so ds must not be used once
  // owner is gone.
  std::unique_ptr<TComponent> owner;
  TMemDataSet* ds = nullptr;
};

TEST_F(FieldsTest, DefaultFieldsTakeTheClassOfTheirType) {
  EXPECT_EQ(F("S")->ClassName(), "TStringField");
  EXPECT_EQ(F("Small")->ClassName(), "TSmallintField");
  EXPECT_EQ(F("C")->ClassName(), "TCurrencyField");
  EXPECT_EQ(F("N")->ClassName(), "TBCDField");
  EXPECT_EQ(F("DT")->ClassName(), "TDateTimeField");
  // Five characters plus the terminating zero.
  EXPECT_EQ(F("S")->DataSize(), 6);
  EXPECT_EQ(F("Int")->FieldNo(), 3);
  EXPECT_EQ(F("Int")->Alignment(), taRightJustify);
  EXPECT_EQ(F("S")->DisplayWidth(), 5);
  EXPECT_EQ(F("S")->DisplayLabel(), "S");
}

TEST_F(FieldsTest, DatesAndTimesKeepTheirNativeForms) {
  TDateTime newYear2000 = 36526.5;  // 1 January 2000, 12:00
  F("D")->SetAsDateTime(newYear2000);
  F("T")->SetAsDateTime(newYear2000);
  F("DT")->SetAsDateTime(newYear2000);
  // Native dates count days with 1 January of year 1 as day 1, so the TDateTime value moves by
  // 693594: 36526 + 693594 = 730120.
  EXPECT_EQ(Raw<int32_t>("D"), 730120);
  // Native times are milliseconds since midnight: 0.5 * 86400000.
  EXPECT_EQ(Raw<int32_t>("T"), 43200000);
  // Date and time together are milliseconds in a double; this value is about 6.3e13, far beyond 32
  // bits yet exact in a double.
  EXPECT_EQ(Raw<double>("DT"), 730120.0 * 86400000 + 43200000);
  // The date field has dropped the half day and the time field the day number.
  EXPECT_EQ(F("D")->AsDateTime(), 36526.0);
  EXPECT_EQ(F("T")->AsDateTime(), 0.5);
  EXPECT_EQ(F("DT")->AsDateTime(), newYear2000);

  F("D")->SetAsDateTime(0);  // 30 December 1899
  EXPECT_EQ(Raw<int32_t>("D"), 693594);
  F("D")->SetAsDateTime(-693593);  // 1 January of year 1
  EXPECT_EQ(Raw<int32_t>("D"), 1);
  EXPECT_EQ(F("D")->AsString(), "1/1/0001");
  F("D")->SetAsString("2/29/2000");
  // 29 February lies 59 days after 1 January: 36526 + 31 + 28 = 36585. The next check shows that
  // the 30th is refused even in a leap year.
  EXPECT_EQ(F("D")->AsDateTime(), 36585.0);
  EXPECT_EQ(ErrorOf([&] { F("D")->SetAsString("2/30/2000"); }), "'2/30/2000' is not a valid date and time for field 'D'");
}

TEST_F(FieldsTest, StringsAreCutToSizeAndTerminated) {
  F("S")->SetAsString("abcdefgh");
  EXPECT_EQ(F("S")->AsString(), "abcde");
  char raw[6];
  // The filler shows that GetData itself writes the sixth byte; otherwise a zero already there
  // could pass as the terminator.
  std::memset(raw, 'x', sizeof raw);
  ASSERT_TRUE(F("S")->GetData(raw));
  EXPECT_EQ(std::string(raw, 6), std::string("abcde\0", 6));
  // An empty text is a value for a string field, whereas a blank text clears an integer field.
  F("S")->SetAsString("");
  EXPECT_FALSE(F("S")->IsNull());
  F("S")->Clear();
  EXPECT_TRUE(F("S")->IsNull());
  EXPECT_TRUE(VarIsNull(F("S")->Value()));
}

TEST_F(FieldsTest, BooleansAreWordsAndShowTheirDisplayValues) {
  auto* b = static_cast<TBooleanField*>(F("B"));
  b->SetAsBoolean(true);
  // True is stored as 1 in a two-byte word, unlike a variant, where true converts to -1.
  EXPECT_EQ(Raw<uint16_t>("B"), 1);
  EXPECT_EQ(b->AsString(), "True");
  b->SetDisplayValues("Yes;No");
  // One lower-case letter is enough to match the display word "No".
  b->SetAsString("n");
  EXPECT_FALSE(b->AsBoolean());
  EXPECT_EQ(b->DisplayText(), "No");
  EXPECT_EQ(ErrorOf([&] { b->SetAsString("maybe"); }), "'maybe' is not a valid boolean value for field 'B'");
}

// The action runs on the named field, and the whole error text is compared, not just the exception
// type.
struct ConversionCase {
  const char* field;
  std::function<void(TField*)> act;
  const char* message;  // "" when the action succeeds
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConversionCase. Failures then show the field and message.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.field << ": " << c.message; }

// Deriving from the fixture as well gives each case its own new row, so no case sees a value left
// by another.
class FieldErrorTest : public FieldsTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(FieldErrorTest, RefusesWhatItCannotHold) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(ErrorOf([&] { c.act(F(c.field)); }), c.message);
}

// The range messages show the limits of the signed and unsigned 16-bit forms. "1,5" fails because
// the decimal separator is a point.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldErrorTest,
    ::testing::Values(
        ConversionCase{"Int", [](TField* f) { f->SetAsString("12x"); }, "'12x' is not a valid integer value for field 'Int'"},
        ConversionCase{"Small", [](TField* f) { f->SetAsInteger(40000); },
                       "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
        ConversionCase{"W", [](TField* f) { f->SetAsInteger(-1); },
                       "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
        ConversionCase{"F", [](TField* f) { f->SetAsString("1,5"); }, "'1,5' is not a valid floating point value for field 'F'"},
        ConversionCase{"B", [](TField* f) { f->AsDateTime(); }, "Cannot access field 'B' as type DateTime"},
        ConversionCase{"D", [](TField* f) { f->SetAsBoolean(true); }, "Cannot access field 'D' as type Boolean"},
        ConversionCase{"Int", [](TField* f) { f->SetAsString("  "); }, ""},  // blank clears
        ConversionCase{"Int", [](TField* f) { f->SetAsVariant(Variant("77")); }, ""}));

TEST_F(FieldsTest, NumbersConvertBetweenTheirTypes) {
  F("Small")->SetAsFloat(12.6);
  // 12.6 rounds to the nearest integer and is not cut to 12.
  EXPECT_EQ(Raw<int16_t>("Small"), 13);
  F("W")->SetAsString("65535");
  EXPECT_EQ(Raw<uint16_t>("W"), 65535);
  F("Int")->SetAsVariant(Variant(int64_t{-5}));
  EXPECT_EQ(F("Int")->AsString(), "-5");
  // Currency is scaled by 10000, so -5 has the raw value -50000.
  EXPECT_EQ(F("Int")->AsCurrency(), Currency::FromRaw(-50000));
  F("F")->SetAsString("2.5");
  EXPECT_EQ(F("F")->AsInteger(), 2);  // half to even
  EXPECT_EQ(F("F")->AsString(), "2.5");

  auto* money = static_cast<TFloatField*>(F("C"));
  money->SetAsFloat(-1234.5);
  // DisplayText carries the currency sign, thousands separators and parentheses for a negative
  // amount; Text leaves them out for editing.
  EXPECT_EQ(money->DisplayText(), "($1,234.50)");
  EXPECT_EQ(money->Text(), "-1234.50");
  auto* fmt = static_cast<TFloatField*>(F("F"));
  fmt->SetDisplayFormat("#,##0.000");
  fmt->SetAsFloat(1234567.8915);
  // The format asks for exactly three decimals, so .8915 becomes .892.
  EXPECT_EQ(fmt->DisplayText(), "1,234,567.892");
}

TEST_F(FieldsTest, BcdFieldsRoundToTheirDecimals) {
  auto* n = static_cast<TBCDField*>(F("N"));
  n->SetAsCurrency(Currency::FromRaw(123456));  // 12.3456
  // With two decimals 12.3456 becomes 12.35, which is 123500 in raw currency units.
  EXPECT_EQ(n->AsCurrency(), Currency::FromRaw(123500));
  EXPECT_EQ(n->AsString(), "12.35");
  TBcd bcd;
  ASSERT_TRUE(n->GetData(&bcd));
  // The digits 1235 are packed two to a byte as 0x12 and 0x35. Precision counts all four digits,
  // and SignSpecialPlaces is 2 here for the two decimals of a positive number.
  EXPECT_EQ(bcd.Precision, 4);
  EXPECT_EQ(bcd.SignSpecialPlaces, 2);
  EXPECT_EQ(bcd.Fraction[0], 0x12);
  EXPECT_EQ(bcd.Fraction[1], 0x35);
  n->SetAsString("-0.5");
  EXPECT_EQ(n->AsFloat(), -0.5);
}

TEST_F(FieldsTest, VarBytesKeepTheirLength) {
  F("VB")->SetAsString(std::string("\x01\x02", 2));
  EXPECT_EQ(F("VB")->AsString(), std::string("\x01\x02", 2));
  // The column allows four bytes, but the value reports the two that were stored.
  EXPECT_EQ(F("VB")->Value().AsBytes().size(), 2u);
  EXPECT_EQ(F("VB")->DisplayText(), "(VarBytes)");
}

TEST(BlobFields, ReadAndWriteThroughTheDatasetsStreams) {
  TComponent owner(nullptr);
  auto* ds = new TMemDataSet(&owner, {{"Notes", ftMemo, 0, false}, {"Pic", ftGraphic, 0, false}});
  ds->Open();
  ds->Append();
  auto* notes = static_cast<TBlobField*>(ds->FieldByName("Notes"));
  EXPECT_EQ(notes->ClassName(), "TMemoField");
  EXPECT_EQ(ds->FieldByName("Pic")->ClassName(), "TGraphicField");
  // The spelling tells the states apart: "(Memo)" for a null field, "(MEMO)" once it holds text.
  EXPECT_EQ(notes->DisplayText(), "(Memo)");
  EXPECT_TRUE(notes->IsNull());
  TStringList lines;
  lines.SetText("line 1\nline 2");
  notes->Assign(&lines);
  EXPECT_TRUE(notes->Modified());
  ds->Post();
  EXPECT_FALSE(notes->Modified());
  // Assign ends each line with CR LF, the last one too, so two lines of 6 + 2 bytes give a
  // BlobSize of 16.
  EXPECT_EQ(notes->AsString(), "line 1\r\nline 2\r\n");
  EXPECT_EQ(notes->DisplayText(), "(MEMO)");
  EXPECT_EQ(notes->BlobSize(), 16);

  EXPECT_THROW(notes->SetAsString("x"), EDatabaseError);  // browse state
  ds->Edit();
  TStringStream in("replaced");
  // Loading writes a new text under a new id in the edit buffer. Cancel drops that buffer, and the
  // stored row still refers to the old text.
  notes->LoadFromStream(in);
  ds->Cancel();
  EXPECT_EQ(notes->AsString(), "line 1\r\nline 2\r\n");
  TStringStream out;
  notes->SaveToStream(out);
  EXPECT_EQ(out.DataString(), notes->AsString());
}

TEST_F(FieldsTest, TextEventsReplaceTheTexts) {
  TField* s = F("S");
  // The flag is true for DisplayText and false for Text; AsString does not go through this event.
  s->OnGetText = [](TField*, std::string& text, bool display) { text = display ? "shown" : "edited"; };
  // The handler has to store the value itself. SetAsString does not raise OnSetText again, so just
  // one "!" is added.
  s->OnSetText = [](TField* f, const std::string& text) { f->SetAsString(text + "!"); };
  s->SetText("ab");
  EXPECT_EQ(s->AsString(), "ab!");
  EXPECT_EQ(s->DisplayText(), "shown");
  EXPECT_EQ(s->Text(), "edited");
}

TEST_F(FieldsTest, ChangeEventFollowsEveryStoredValue) {
  int changes = 0;
  F("Int")->OnChange = [&](TField*) { ++changes; };
  F("Int")->SetAsInteger(1);
  // Clearing stores a null and counts as a change, which makes two.
  F("Int")->Clear();
  EXPECT_EQ(changes, 2);
}

}  // namespace
