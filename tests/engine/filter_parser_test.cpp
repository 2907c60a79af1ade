/*
 * Checks the filter builders by turning filter texts, or the names and values of a locate, into
 * buffers and comparing their DumpFilterData rendering with an expected string. TestFields answers
 * the field lookups; Parse serves the texts that must succeed and ParseError those that must be
 * refused. One test compares raw bytes instead, which pins the layout independently of the dumper.
 * Constants are read through the global FormatSettings, so the expected dates and decimals depend
 * on its state when a test runs.
 */
#include "engine/filter_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "filter_dump.h"
#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"
#include "platform/core/strings.h"

namespace {

// A dataset with one field of every kind the filter builder meets.
class TestFields : public TFilterFieldSource {
 public:
  // The numbers given here are the ones after "#" in the expected strings. Calc and CalcFlag are
  // the two fields marked as not filterable; CalcFlag is Boolean, so its refusal cannot come from
  // its type.
  TestFields() {
    Add("RecordName", 1, fldString);
    Add("Name", 2, fldString);
    Add("Count", 3, fldInteger);
    Add("Small", 4, fldSmallInt);
    Add("Flag", 5, fldBoolean);
    Add("Amount", 6, fldFloat);
    Add("Price", 7, fldBCD, 2);
    Add("Born", 8, fldDate);
    Add("At", 9, fldTime);
    Add("Stamp", 10, fldTimeStamp);
    Add("Notes", 11, fldBlob);
    Add("Calc", 12, fldString, 0, false);
    Add("First Name", 13, fldString);
    Add("Num", 14, fldWord);
    Add("CalcFlag", 15, fldBoolean, 0, false);
  }

  TFilterField FilterFieldByName(const std::string& name) const override {
    // The lookup ignores case, while the dump shows the name as stored: a filter on "count" is
    // expected to render as Count#3.
    for (const TFilterField& f : fields_)
      if (SameText(f.FieldName, name)) return f;
    throw EDatabaseError("Field '" + name + "' not found");
  }

 private:
  void Add(const char* name, int no, TFieldTypeCode type, int scale = 0, bool filterable = true) {
    TFilterField f;
    f.FieldName = name;
    f.FieldNo = no;
    f.EngineType = type;
    f.Scale = scale;
    f.Filterable = filterable;
    fields_.push_back(f);
  }

  std::vector<TFilterField> fields_;
};

std::string Parse(const std::string& text, TFilterExprOptions options = 0) {
  // Declared before the parser, so that it is destroyed after the parser that was given it.
  TestFields fields;
  TExprParser parser(fields, options, text);
  EXPECT_EQ(parser.DataSize(), static_cast<int>(parser.FilterData().size()));
  return DumpFilterData(parser.FilterData());
}

// The message of what parsing raises, prefixed with "db: " for the
// dataset's own errors and "convert: " for conversion errors.
std::string ParseError(const std::string& text, TFilterExprOptions options = 0) {
  try {
    // The rendering is dropped: a text that parses gives "no error" whatever its buffer holds.
    // Exceptions of other types pass through and fail the test.
    Parse(text, options);
  } catch (const EDatabaseError& e) {
    return "db: " + e.Message();
  } catch (const EConvertError& e) {
    return "convert: " + e.Message();
  }
  return "no error";
}

TEST(FilterParser, SettingsRecordFilterGivesTheExactBuffer) {
  TestFields fields;
  TExprParser parser(fields, 0, "RecordName = 'SetupRecord'");
  // Nodes take 12 + 12 + 14 = 38 bytes, so literals start at 10 + 38 = 48. They take 11 + 12 = 23
  // bytes with their NULs, which gives the total of 71. Changing either string shifts the sizes
  // and offsets in the rows above it.
  const std::vector<uint8_t> expected = {
      0, 0, 71, 0, 0xFF, 0xFF, 10, 0, 48, 0,           // header
      2, 0, 0, 0, 3, 0, 0, 0, 12, 0, 24, 0,            // binary =, left 12, right 24
      4, 0, 0, 0, 13, 0, 0, 0, 1, 0, 0, 0,             // field 1, name at 0
      5, 0, 0, 0, 14, 0, 0, 0, 1, 0, 12, 0, 11, 0,     // string constant, 12 bytes at 11
      'R', 'e', 'c', 'o', 'r', 'd', 'N', 'a', 'm', 'e', 0,
      'S', 'e', 't', 'u', 'p', 'R', 'e', 'c', 'o', 'r', 'd', 0};
  EXPECT_EQ(parser.FilterData(), expected);
  EXPECT_EQ(parser.DataSize(), 71);
}

struct ValidCase {
  const char* text;
  TFilterExprOptions options;
  const char* expected;
};

TEST(FilterParser, BuildsEveryConstruct) {
  // With the constant on the left the sides are swapped and the operator mirrored, so "5 < Count"
  // becomes GT. A trailing "*" makes a partial compare under = and <> alone: 'Sm*' gives /p2 with
  // 'Sm', while a lone '*' stays text. A bare Boolean field compares with 65535, but "Flag = True"
  // with 1. Dates are read month first, so '1/2/2000' is 2 January, day 730121; a time stamp is
  // 730121 * 86400000 + 43200000 for noon. The last literal is split because "\x017" would be read
  // as one hex escape.
  const ValidCase cases[] = {
      {"Name = 'Sm*'", 0, "EQ/ci0/p2(Name#2, 1:'Sm')"},
      {"Name <> 'Sm*'", 0, "NE/ci0/p2(Name#2, 1:'Sm')"},
      {"Name = 'Sm*'", fxoNoPartialCompare, "EQ(Name#2, 1:'Sm*')"},
      {"Name = '*'", 0, "EQ(Name#2, 1:'*')"},
      {"Name > 'Sm*'", 0, "GT(Name#2, 1:'Sm*')"},
      {"Name = 'abc'", fxoCaseInsensitive, "EQ/ci1/p0(Name#2, 1:'abc')"},
      {"Name = 'ab*'", fxoCaseInsensitive | fxoNoPartialCompare, "EQ/ci1/p0(Name#2, 1:'ab*')"},
      {"Name = ''", fxoCaseInsensitive, "EQ(Name#2, 1:'')"},
      {"Name = 'it''s'", 0, "EQ(Name#2, 1:'it's')"},
      {"Name = 5", 0, "EQ(Name#2, 1:'5')"},
      {"Count > 5", 0, "GT(Count#3, 6:5)"},
      {"5 < Count", 0, "GT(Count#3, 6:5)"},
      {"5 >= Count", 0, "LE(Count#3, 6:5)"},
      {"5 <> Count", 0, "NE(Count#3, 6:5)"},
      {"Count <= -12", 0, "LE(Count#3, 6:-12)"},
      {"Count = Small", 0, "EQ(Count#3, Small#4)"},
      {"Count <> NULL", 0, "NOTBLANK(Count#3)"},
      {"null = Count", 0, "ISBLANK(Count#3)"},
      {"Flag", 0, "EQ(Flag#5, 4:65535)"},
      {"NOT Flag", 0, "NOT(EQ(Flag#5, 4:65535))"},
      {"Flag = True", 0, "EQ(Flag#5, 4:1)"},
      {"Flag = false", 0, "EQ(Flag#5, 4:0)"},
      {"Flag = 'TRUE'", 0, "EQ(Flag#5, 4:1)"},
      {"Count = TRUE", 0, "EQ(Count#3, 6:1)"},
      {"Small = -32768", 0, "EQ(Small#4, 5:-32768)"},
      {"Num = 65535", 0, "EQ(Num#14, 12:65535)"},
      {"Amount > 1.5", 0, "GT(Amount#6, 7:1.5)"},
      {"Amount < -2.5E3", 0, "LT(Amount#6, 7:-2500)"},
      {"Price = 12.3", 0, "EQ(Price#7, 8:12302)"},
      {"Born = '1/2/2000'", 0, "EQ(Born#8, 2:730121)"},
      {"At = '12:00'", 0, "EQ(At#9, 10:43200000)"},
      {"Stamp >= '1/2/2000 12:00'", 0, "GE(Stamp#10, 11:63082497600000)"},
      {"[First Name] = 'Al'", 0, "EQ(First Name#13, 1:'Al')"},
      {"count = 1 and not flag", 0, "AND(EQ(Count#3, 6:1), NOT(EQ(Flag#5, 4:65535)))"},
      {"Count = 1 AND Flag OR Name = 'x'", 0,
       "OR(AND(EQ(Count#3, 6:1), EQ(Flag#5, 4:65535)), EQ(Name#2, 1:'x'))"},
      {"Count = 1 AND (Flag OR Name = 'x')", 0,
       "AND(EQ(Count#3, 6:1), OR(EQ(Flag#5, 4:65535), EQ(Name#2, 1:'x')))"},
      {"Flag OR Flag OR Flag", 0,
       "OR(OR(EQ(Flag#5, 4:65535), EQ(Flag#5, 4:65535)), EQ(Flag#5, 4:65535))"},
      {"NOT (Count = 1 OR Count = 2)", 0, "NOT(OR(EQ(Count#3, 6:1), EQ(Count#3, 6:2)))"},
      {"((Flag))", 0, "EQ(Flag#5, 4:65535)"},
      {"\tCount\r\n=\x01" "7 ", 0, "EQ(Count#3, 6:7)"},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text, c.options), c.expected);
  }
}

// Constants of a filter text are read with the process's current settings.
TEST(FilterParser, ReadsConstantsWithTheCurrentFormatSettings) {
  const TFormatSettings saved = FormatSettings;
  FormatSettings.DecimalSeparator = ',';
  FormatSettings.DateSeparator = '.';
  FormatSettings.ShortDateFormat = "dd.MM.yyyy";
  EXPECT_EQ(Parse("Amount = '1,5'"), "EQ(Amount#6, 7:1.5)");
  EXPECT_EQ(Parse("Price = '-5,5'"), "EQ(Price#7, 8:-5502)");
  // Day first under this format, so it is the same 2 January, day 730121, as '1/2/2000' in the
  // table above.
  EXPECT_EQ(Parse("Born = '02.01.2000'"), "EQ(Born#8, 2:730121)");
  EXPECT_EQ(ParseError("Amount = '1.5'"), "convert: '1.5' is not a valid floating point value");
  // The settings are global to the process; left changed, they would break tests that expect a
  // decimal point and month-first dates.
  FormatSettings = saved;
}

TEST(FilterParser, LongLiteralIsCutTo255Characters) {
  const std::string text(300, 'x');
  // The excess is dropped without an error: 300 characters go in and 255 come out.
  EXPECT_EQ(Parse("Name = '" + text + "'"), "EQ(Name#2, 1:'" + std::string(255, 'x') + "')");
  // Quotes that stand for one count once towards the limit.
  std::string quoted;
  // This makes 400 characters of source for 200 of value. A limit that counted source characters
  // would cut the text short.
  for (int i = 0; i < 200; ++i) quoted += "''";
  EXPECT_EQ(Parse("Name = '" + quoted + "'"), "EQ(Name#2, 1:'" + std::string(200, '\'') + "')");
}

struct ErrorCase {
  const char* text;
  const char* expected;
};

TEST(FilterParser, RefusesBadTextsWithTheirMessages) {
  // The prefix tells the two kinds of failure apart: 40000 for Small is a number but out of range,
  // hence "db: ", whereas 'abc' for Count is no number, hence "convert: ". The position of an
  // error decides its message too: "Count = 1 = 2" stops at leftover text, while "(Count = 1) = 2"
  // is read to the end and then refused for its shape. NOT does not take another NOT as its
  // operand. Token names in messages appear without their quotes, as with 'x'.
  const ErrorCase cases[] = {
      {"Name = 'abc", "db: Unterminated string constant"},
      {"[Name = 'a'", "db: Unterminated field name"},
      {"Name = 'a' ;", "db: Invalid filter expression character: ';'"},
      {"Name # 'a'", "db: Invalid filter expression character: '#'"},
      {"", "db: Expression expected but nothing found"},
      {"Count =", "db: Expression expected but nothing found"},
      {"Count = )", "db: Expression expected but ')' found"},
      {"Count = <", "db: Expression expected but '<' found"},
      {"(Count = 1", "db: ')' expected but nothing found"},
      {"(Count = 1 Name", "db: ')' expected but 'Name' found"},
      {"(Count = 1 'x'", "db: ')' expected but 'x' found"},
      {"Count = 1 Count = 2", "db: Filter expression incorrectly terminated"},
      {"Count = 1 = 2", "db: Filter expression incorrectly terminated"},
      {"NOT NOT Flag", "db: Filter expression incorrectly terminated"},
      {"Name", "db: Field 'Name' is not of type Boolean"},
      {"NOT Count", "db: Field 'Count' is not of type Boolean"},
      {"CalcFlag", "db: Field 'CalcFlag' cannot be used in a filter expression"},
      {"'abc'", "db: Incorrectly formed filter expression"},
      {"Flag AND 5", "db: Incorrectly formed filter expression"},
      {"(Count = 1) = 2", "db: Incorrectly formed filter expression"},
      {"Count = (Count = 1)", "db: Incorrectly formed filter expression"},
      {"Notes = 'x'", "db: Field 'Notes' cannot be used in a filter expression"},
      {"Calc = 'x'", "db: Field 'Calc' cannot be used in a filter expression"},
      {"Count = Calc", "db: Field 'Calc' cannot be used in a filter expression"},
      {"Count > NULL", "db: NULL only allowed with '=' and '<>'"},
      {"NULL <= Count", "db: NULL only allowed with '=' and '<>'"},
      {"Small = 40000", "db: Constant out of range"},
      {"Small = -32769", "db: Constant out of range"},
      {"Num = -1", "db: Constant out of range"},
      {"Num = 65536", "db: Constant out of range"},
      {"Nope = 1", "db: Field 'Nope' not found"},
      {"Count = Nope", "db: Field 'Nope' not found"},
      {"Count = 'abc'", "convert: 'abc' is not a valid integer value"},
      {"Count = 1.5", "convert: '1.5' is not a valid integer value"},
      {"Amount = '-'", "convert: '-' is not a valid floating point value"},
      {"Born = 'soon'", "convert: 'soon' is not a valid date"},
      {"Flag = 'maybe'", "convert: 'maybe' is not a valid boolean value"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseError(c.text), c.expected);
  }
}

TEST(FilterParser, RefusesTextsBeyondWhatTheBufferCanHold) {
  // Nesting deep enough to exhaust a recursive parser's stack.
  const std::string deep = std::string(100000, '(') + "Flag" + std::string(100000, ')');
  EXPECT_EQ(ParseError(deep), "db: Filter expression too complex");
  // Within the nesting limit the parentheses cost nothing.
  EXPECT_EQ(Parse(std::string(200, '(') + "Flag" + std::string(200, ')')), "EQ(Flag#5, 4:65535)");

  // Every offset of the buffer is 16 bits wide.
  std::string chain = "Flag";
  for (int i = 0; i < 20000; ++i) chain += " AND Flag";
  // Each further term needs an AND node of 12 bytes besides its comparison, so 20000 terms pass
  // 65535 bytes on the AND nodes alone.
  EXPECT_EQ(ParseError(chain), "db: Filter expression too complex");
  std::string fits = "Flag";
  // With nothing shared, 1001 comparisons of 38 bytes, 1000 AND nodes of 12 and 1001 * 7 bytes of
  // literals make 57055 with the header. That is close enough to 65536 that a larger count may no
  // longer fit.
  for (int i = 0; i < 1000; ++i) fits += " AND Flag";
  TestFields fields;
  TExprParser parser(fields, 0, fits);
  EXPECT_LT(parser.DataSize(), 0x10000);
  // A search from position 0 for a match at 0 is a prefix test. It shows that the chain nests to
  // the left and that the dump is not an "invalid: " text; the depth of about 1000 stays below the
  // dumper's limit of 10000.
  EXPECT_EQ(DumpFilterData(parser.FilterData()).rfind("AND(AND(", 0), 0u);
}

TEST(FilterExpr, BuildsLocateExpressions) {
  TestFields fields;
  struct Case {
    std::vector<std::string> names;
    std::vector<TFilterValue> values;
    bool caseInsensitive;
    bool partial;
    const char* expected;
  };
  // Names and values pair up by position, and several pairs are joined by AND from the left. The
  // partial flag affects the string field alone: Count keeps a plain EQ beside Name's /p2. Values
  // are converted to the field's type, so 36527.75 loses its time for Born and 36527.5 its date
  // for At. In -1.25 the fraction still counts forward: day -1 at 06:00, which is 693593 *
  // 86400000 + 21600000. Raw currency -55000 gives the same constant as the text '-5,5'.
  const Case cases[] = {
      {{"Name"}, {TFilterValue::FromText("Smith")}, false, false, "EQ(Name#2, 1:'Smith')"},
      // "*" is never a wildcard in a locate.
      {{"name"}, {TFilterValue::FromText("Sm*")}, false, false, "EQ(Name#2, 1:'Sm*')"},
      {{"Name"}, {TFilterValue::FromText("Sm")}, true, false, "EQ/ci1/p0(Name#2, 1:'Sm')"},
      {{"Count", "Name"}, {TFilterValue::FromInteger(5), TFilterValue::FromText("Sm")}, false, true,
       "AND(EQ(Count#3, 6:5), EQ/ci0/p2(Name#2, 1:'Sm'))"},
      {{"Name", "Count", "Flag"},
       {TFilterValue::FromText("A"), TFilterValue::FromInteger(7), TFilterValue::FromBoolean(true)},
       false, false, "AND(AND(EQ(Name#2, 1:'A'), EQ(Count#3, 6:7)), EQ(Flag#5, 4:1))"},
      {{"Count"}, {TFilterValue::Null()}, false, false, "ISBLANK(Count#3)"},
      {{"Amount"}, {TFilterValue::FromInteger(3)}, false, false, "EQ(Amount#6, 7:3)"},
      {{"Count"}, {TFilterValue::FromFloat(2.5)}, false, false, "EQ(Count#3, 6:2)"},
      {{"Price"}, {TFilterValue::FromCurrency(Currency::FromRaw(-55000))}, false, false,
       "EQ(Price#7, 8:-5502)"},
      {{"Born"}, {TFilterValue::FromDateTime(36527.75)}, false, false, "EQ(Born#8, 2:730121)"},
      {{"At"}, {TFilterValue::FromDateTime(36527.5)}, false, false, "EQ(At#9, 10:43200000)"},
      {{"Stamp"}, {TFilterValue::FromDateTime(-1.25)}, false, false, "EQ(Stamp#10, 11:59926456800000)"},
      {{"Name"}, {TFilterValue::FromInteger(42)}, false, false, "EQ(Name#2, 1:'42')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(DumpFilterData(TFilterExpr::BuildLocateExpression(fields, c.names, c.values,
                                                                c.caseInsensitive, c.partial)),
              c.expected);
  }
  // Small holds 16-bit values, so 70000 must be refused rather than wrapped to 4464.
  EXPECT_THROW(TFilterExpr::BuildLocateExpression(fields, {"Small"}, {TFilterValue::FromInteger(70000)},
                                                  false, false),
               EDatabaseError);
  // The value is finite but far beyond an integer field; converting such a double straight to an
  // integer type is undefined in C++, so the range has to be checked first.
  EXPECT_THROW(TFilterExpr::BuildLocateExpression(fields, {"Count"}, {TFilterValue::FromFloat(1e300)},
                                                  false, false),
               EDatabaseError);
}

}  // namespace
