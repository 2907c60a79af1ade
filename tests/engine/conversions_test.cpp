/*
 * Checks the engine's conversions between field types, together with its format settings, stored
 * BCD numbers, rounding, literal checks and text collation. Conversions to and from text depend on
 * the process-wide FormatSettings, so the shared fixture installs United States settings before a
 * test body runs and puts the previous ones back afterwards. Field conversions work in place: a
 * test writes the source value into a raw byte buffer, converts it, and reads the result from the
 * same bytes. Several tests loop over a table of cases, so a further case is one more row.
 */
#include "engine/conversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "engine/field_types.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"
#include "platform/core/locale.h"
#include "platform/core/sysutils.h"

namespace {

// Keeps the process-wide settings of one test from leaking into the next.
class Conversions : public ::testing::Test {
 protected:
  // The copy must be taken before the assignment, or TearDown would put back the test's settings
  // instead of the previous ones.
  void SetUp() override { saved_ = FormatSettings; FormatSettings = UnitedStatesFormatSettings(); }
  // GoogleTest runs this even when an assertion in the body fails, so tests may assign
  // FormatSettings freely without undoing it themselves.
  void TearDown() override { FormatSettings = saved_; }

  // The user's own settings, unlike the United States ones in every field.
  static TFormatSettings UserSettings() {
    TFormatSettings fs;
    GetLocaleFormatSettings(0x0407, fs);
    // Set by hand after the locale call, which would otherwise overwrite it.
    fs.ShortTimeFormat = "hh.mm";
    return fs;
  }

 private:
  TFormatSettings saved_;
};

// Storage for one field value, used as both source and destination of a conversion. The 300 zeroed
// bytes exceed the largest field size passed in these tests, 30, and leave short text terminated.
struct Buffer {
  uint8_t bytes[300] = {};
  // Copies bytes instead of casting the pointer, which avoids alignment and aliasing trouble. Only
  // sizeof(T) bytes change, so the type of the argument matters: a plain 7 would write four bytes
  // where a word field has two, hence calls such as Put<uint16_t>(7).
  template <typename T>
  void Put(T v) { std::memcpy(bytes, &v, sizeof v); }
  template <typename T>
  T Get() const { T v; std::memcpy(&v, bytes, sizeof v); return v; }
  // Does not check the length: the text and its terminating zero must fit in 300 bytes.
  void PutText(const char* s) { std::strcpy(reinterpret_cast<char*>(bytes), s); }
  // Reads up to the first zero byte, so a cleared buffer gives an empty string.
  std::string Text() const { return reinterpret_cast<const char*>(bytes); }
};

}  // namespace

TEST_F(Conversions, TableSettingsForLanguageZeroAreUnitedStatesWhateverTheUserHas) {
  // Installs different settings first, so the expected values below cannot simply come from the
  // current global ones.
  FormatSettings = UserSettings();
  TEngineFormatSettings us;
  GetTableFormatSettings(0, 0, us);
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.NegCurrFormat, 0);
  EXPECT_EQ(us.ThousandSeparator, ',');
  EXPECT_EQ(us.DecimalSeparator, '.');
  EXPECT_EQ(us.CurrencyDecimals, 2);
  EXPECT_EQ(us.DateSeparator, '/');
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(us.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(us.TimeSeparator, ':');
  EXPECT_EQ(us.TimeAMString, "AM");
  EXPECT_EQ(us.TimePMString, "PM");
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  // Name arrays count from zero and the week starts on Sunday, so index 11 is December and index 6
  // is Saturday.
  EXPECT_EQ(us.ShortMonthNames[0], "Jan");
  EXPECT_EQ(us.LongMonthNames[11], "December");
  EXPECT_EQ(us.ShortDayNames[0], "Sun");
  EXPECT_EQ(us.LongDayNames[6], "Saturday");

  TEngineFormatSettings german;
  GetTableFormatSettings(0x0407, 0, german);
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.ShortDateFormat, "dd.MM.yyyy");
  TEngineFormatSettings unknown;
  GetTableFormatSettings(0x0419, 0, unknown);
  // A language the engine has no settings for gets the complete United States set, not a mixture.
  EXPECT_EQ(unknown, us);
}

TEST_F(Conversions, SwapRestoresTheUserSettingsEvenAfterAFailure) {
  const TFormatSettings user = UserSettings();
  FormatSettings = user;
  {
    // The inner block matters: the swap restores the settings in its destructor, so the comparison
    // with user has to come after the closing brace.
    TFormatSettingsSwap swap(0, 0);
    EXPECT_EQ(FormatSettings.DecimalSeparator, '.');
    EXPECT_EQ(DateToStr(EncodeDate(2003, 2, 5)), "2/5/2003");  // the SQL layer's dates
  }
  EXPECT_EQ(FormatSettings, user);
  // StrToFloat throws while the swap is alive, so stack unwinding has to do the restoring. The
  // date check before it shows that the swapped settings were really in force.
  EXPECT_THROW(
      {
        TFormatSettingsSwap swap(0x041D, 0);
        EXPECT_EQ(DateToStr(EncodeDate(2003, 2, 5)), "2003-02-05");
        StrToFloat("not a number");
      },
      EConvertError);
  EXPECT_EQ(FormatSettings, user);

  TEngineFormatSettings saved;
  SaveFormatSettings(saved);
  TEngineFormatSettings us;
  GetTableFormatSettings(0, 0, us);
  InstallFormatSettings(us);
  EXPECT_EQ(FormatSettings.ShortDateFormat, "M/d/yyyy");
  // Installing table settings leaves the two-digit-year window as the user had it.
  EXPECT_EQ(FormatSettings.TwoDigitYearCenturyWindow, user.TwoDigitYearCenturyWindow);
  // The saved copy brings back every compared field, so a save and install pair works as a manual
  // form of the swap.
  InstallFormatSettings(saved);
  EXPECT_EQ(FormatSettings, user);
}

TEST_F(Conversions, ConvertsBetweenFieldTypes) {
  struct Case {
    const char* name;
    uint8_t from, to;
    // Sizes are in bytes, and for text they exclude the terminator: a destination size of 10
    // yields ten characters. The scale matters when the destination is BCD; a BCD source carries
    // its own, so those rows pass 0.
    int sourceSize, destSize, scale;
    void (*fill)(Buffer&);
    // The expected return value of the conversion. Losing data can still count as success, as when
    // 70000 becomes the smallint 70000 - 65536 = 4464 or a string is cut.
    bool ok;
    void (*check)(const Buffer&);
  };
  // Dates are day numbers, times are milliseconds since midnight, and a timestamp is day *
  // kMSecsPerDay + milliseconds in a double. Day 731251 is 5 February 2003, and 50400000 ms is 14
  // hours, shown as 2:00:00 PM. A time alone gets day 693594 when it becomes a timestamp. The raw
  // copy of 0x01020304 into two bytes expects 0x0304, which assumes a little-endian machine.
  const Case cases[] = {
      {"integer to smallint keeps the low 16 bits", fldInteger, fldSmallInt, 4, 2, 0,
       [](Buffer& b) { b.Put<int32_t>(70000); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<int16_t>(), 4464); }},
      {"float to integer truncates", fldFloat, fldInteger, 8, 4, 0,
       [](Buffer& b) { b.Put(-2.7); }, true, [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), -2); }},
      {"float beyond 64 bits fails", fldFloat, fldInteger, 8, 4, 0,
       [](Buffer& b) { b.Put(1e30); }, false, [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), 0); }},
      {"text that is no number", fldString, fldInteger, 20, 4, 0,
       [](Buffer& b) { b.PutText("12x"); }, false, [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), 0); }},
      {"text to word", fldString, fldWord, 20, 2, 0,
       [](Buffer& b) { b.PutText("65535"); }, true, [](const Buffer& b) { EXPECT_EQ(b.Get<uint16_t>(), 65535); }},
      {"string cut to the smaller size", fldString, fldString, 30, 10, 0,
       [](Buffer& b) { b.PutText("abcdefghijklmnopqrstuvwxyz"); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Text(), "abcdefghij"); }},
      {"timestamp to date drops the time", fldTimeStamp, fldDate, 8, 4, 0,
       [](Buffer& b) { b.Put(731251.0 * kMSecsPerDay + 3600000.0); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), 731251); }},
      {"timestamp to time keeps the milliseconds", fldTimeStamp, fldTime, 8, 4, 0,
       [](Buffer& b) { b.Put(731251.0 * kMSecsPerDay + 3600001.0); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), 3600001); }},
      {"time to timestamp lands on 30 December 1899", fldTime, fldTimeStamp, 4, 8, 0,
       [](Buffer& b) { b.Put<int32_t>(60000); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<double>(), 693594.0 * kMSecsPerDay + 60000); }},
      {"date to timestamp", fldDate, fldTimeStamp, 4, 8, 0, [](Buffer& b) { b.Put<int32_t>(731251); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<double>(), 731251.0 * kMSecsPerDay); }},
      {"date to text", fldDate, fldString, 4, 20, 0, [](Buffer& b) { b.Put<int32_t>(731251); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Text(), "2/5/2003"); }},
      {"text to date", fldString, fldDate, 20, 4, 0, [](Buffer& b) { b.PutText("2/5/2003"); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), 731251); }},
      {"text to timestamp", fldString, fldTimeStamp, 30, 8, 0, [](Buffer& b) { b.PutText("2/5/2003 1:00 AM"); },
       true, [](const Buffer& b) { EXPECT_EQ(b.Get<double>(), 731251.0 * kMSecsPerDay + 3600000.0); }},
      {"time to text", fldTime, fldString, 4, 20, 0, [](Buffer& b) { b.Put<int32_t>(50400000); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Text(), "2:00:00 PM"); }},
      {"text TRUE to boolean", fldString, fldBoolean, 10, 2, 0, [](Buffer& b) { b.PutText("tRuE"); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<uint16_t>(), 1); }},
      {"text yes is no boolean", fldString, fldBoolean, 10, 2, 0, [](Buffer& b) { b.PutText("yes"); }, false,
       [](const Buffer& b) { EXPECT_EQ(b.Get<uint16_t>(), 0); }},
      {"boolean to text", fldBoolean, fldString, 2, 10, 0, [](Buffer& b) { b.Put<uint16_t>(1); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Text(), "True"); }},
      {"word 7 to boolean", fldWord, fldBoolean, 2, 2, 0, [](Buffer& b) { b.Put<uint16_t>(7); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<uint16_t>(), 1); }},
      {"float to BCD at the destination scale", fldFloat, fldBCD, 8, 8, 2, [](Buffer& b) { b.Put(12.3); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<int64_t>(), 12302); }},
      {"text to BCD", fldString, fldBCD, 20, 8, 1, [](Buffer& b) { b.PutText("-5.5"); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<int64_t>(), -551); }},
      {"BCD to text", fldBCD, fldString, 8, 20, 0, [](Buffer& b) { b.Put<int64_t>(12302); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Text(), "12.3"); }},
      {"BCD to integer truncates", fldBCD, fldInteger, 8, 4, 0, [](Buffer& b) { b.Put<int64_t>(-1271); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), -12); }},
      {"BCD to float", fldBCD, fldFloat, 8, 8, 0, [](Buffer& b) { b.Put<int64_t>(12302); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<double>(), 12.3); }},
      {"float to text", fldFloat, fldString, 8, 30, 0, [](Buffer& b) { b.Put(0.1 + 0.2); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Text(), "0.3"); }},
      {"integer to boolean has no conversion", fldInteger, fldBoolean, 4, 2, 0,
       [](Buffer& b) { b.Put<int32_t>(5); }, false, [](const Buffer& b) { EXPECT_EQ(b.Get<int32_t>(), 5); }},
      {"string to blob has no conversion and clears", fldString, fldBlob, 10, 4, 0,
       [](Buffer& b) { b.PutText("abc"); }, false, [](const Buffer& b) { EXPECT_EQ(b.Text(), ""); }},
      {"integer to bytes is a raw copy", fldInteger, fldBytes, 4, 2, 0,
       [](Buffer& b) { b.Put<int32_t>(0x01020304); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<uint16_t>(), 0x0304); }},
      {"longword is copied raw", fldLongWord, fldInteger, 4, 4, 0,
       [](Buffer& b) { b.Put<uint32_t>(0xFFFFFFFF); }, true,
       [](const Buffer& b) { EXPECT_EQ(b.Get<uint32_t>(), 0xFFFFFFFF); }},
  };
  for (const Case& c : cases) {
    // Names the row in failure messages, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    // A new zeroed buffer for each row keeps bytes of an earlier value from showing up in a later
    // result.
    Buffer b;
    c.fill(b);
    // The argument order differs from the order of the Case fields: the scale follows the source
    // size, and the destination type comes last.
    EXPECT_EQ(ConvertFieldValue(c.from, c.sourceSize, c.scale, b.bytes, c.destSize, c.to), c.ok);
    // Runs for failed conversions too, because the buffer's state is part of the contract.
    // Unparsable text and an oversized float leave zero, while integer to boolean leaves the
    // source value 5 untouched.
    c.check(b);
  }
}

TEST_F(Conversions, ConversionsUseTheInstalledSettings) {
  // Replaces the fixture's settings for this test, so the comma is now the decimal separator and
  // dates read day first.
  TFormatSettingsSwap swap(0x0407, 0);
  Buffer b;
  b.PutText("1,5");
  EXPECT_TRUE(ConvertFieldValue(fldString, 10, 0, b.bytes, 8, fldFloat));
  EXPECT_EQ(b.Get<double>(), 1.5);
  b.Put<int32_t>(731251);
  EXPECT_TRUE(ConvertFieldValue(fldDate, 4, 0, b.bytes, 20, fldString));
  EXPECT_EQ(b.Text(), "05.02.2003");
}

TEST_F(Conversions, StoredBCDForm) {
  struct Case { int scale; int64_t raw; int64_t stored; };
  // The last decimal digit of a stored value is its scale and the digits before it are the scaled
  // number. Raw currency counts ten-thousandths, so 123000 is 12.3; at scale 2 that is 1230, then
  // the digit 2, giving 12302. Negative values carry the sign on the whole number: -5.5 at scale 1
  // is -551. Halves round away from zero, so 0.005 becomes 0.01, stored as 12, while -0.0049
  // becomes plain zero, stored as 2.
  const Case cases[] = {
      {2, 123000, 12302}, {0, 170000, 170}, {1, -55000, -551}, {2, 50, 12},
      {2, -49, 2},        {4, 12345, 123454}, {6, 15000, 15000006}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrencyToStoredBCD(c.scale, Currency::FromRaw(c.raw)), c.stored) << c.stored;
    // Currency and float input must give the same stored value for the same amount.
    EXPECT_EQ(FloatToStoredBCD(c.scale, Currency::FromRaw(c.raw).ToDouble()), c.stored) << c.stored;
  }
  EXPECT_EQ(StoredBCDToCurrency(12302).raw, 123000);
  EXPECT_EQ(StoredBCDToCurrency(-551).raw, -55000);
  EXPECT_EQ(StoredBCDToCurrency(15000006).raw, 15000);
  // A lone digit is just a scale, here 5, with a value of zero.
  EXPECT_EQ(StoredBCDToCurrency(5).raw, 0);
  EXPECT_EQ(StoredBCDToFloat(-551), -5.5);
  // Scale 5 is finer than currency's four decimals, so the float form is needed to keep 12.34567
  // whole.
  EXPECT_EQ(StoredBCDToFloat(12345675), 12.34567);
  EXPECT_THROW(FloatToStoredBCD(2, 1e30), EConvertError);
  // The scale digit needs one more decimal place, and ten times INT64_MAX does not fit in 64 bits,
  // so the call must throw rather than wrap.
  EXPECT_THROW(CurrencyToStoredBCD(4, Currency::FromRaw(INT64_MAX)), EConvertError);
  // Independent of the user's decimal separator.
  FormatSettings = UserSettings();
  EXPECT_EQ(FloatToStoredBCD(2, 12.3), 12302);
  EXPECT_EQ(StoredBCDToFloat(12302), 12.3);
}

TEST_F(Conversions, Rounding) {
  struct Case { int decimals; double value; double rounded; };
  // Halves go away from zero on both sides: 2.25 gives 2.3 and -1.125 gives -1.13. 1.0005 has no
  // exact binary form, yet must round as its decimal text reads, to 1.001.
  const Case cases[] = {{1, 2.25, 2.3}, {2, -1.125, -1.13}, {0, 0.5, 1}, {0, -0.5, -1},
                        {2, 0, 0},      {3, 1.0005, 1.001}, {0, 2.4999, 2}};
  for (const Case& c : cases) EXPECT_EQ(RoundFloat(c.decimals, c.value), c.rounded) << c.value;
  EXPECT_EQ(RoundCurrency(2, Currency::FromRaw(12345)).raw, 12300);
  EXPECT_EQ(RoundCurrency(2, Currency::FromRaw(12350)).raw, 12400);
  EXPECT_EQ(RoundCurrency(2, Currency::FromRaw(-12350)).raw, -12400);
  // Currency holds four decimals, so asking for nine leaves the value unchanged.
  EXPECT_EQ(RoundCurrency(9, Currency::FromRaw(-12351)).raw, -12351);
}

TEST_F(Conversions, LiteralsAndBooleans) {
  struct Case { const char* text; uint8_t type; bool valid; };
  // The keywords ignore case but depend on the type: "now" suits a timestamp and not a date, while
  // "time" suits both a time and a timestamp. Numbers are checked against the range of the type,
  // so 65535 is a valid word and 70000 is no smallint. Empty text passes for an integer, and
  // string and blob fields take arbitrary text.
  const Case cases[] = {
      {"now", fldTimeStamp, true},  {"now", fldDate, false},     {"Date", fldDate, true},
      {"TIME", fldTimeStamp, true}, {"time", fldTime, true},     {"2/30/2003", fldDate, false},
      {"2/5/2003 10:00", fldTimeStamp, true}, {"10:00", fldTimeStamp, true},
      {"70000", fldSmallInt, false}, {"-32768", fldSmallInt, true}, {"-1", fldWord, false},
      {"65535", fldWord, true},     {"true", fldBoolean, true},  {"yes", fldBoolean, false},
      {"", fldInteger, true},       {"1.5", fldBCD, true},       {"1.5", fldInteger, false},
      {"1e3", fldFloat, true},      {"anything", fldString, true}, {"x", fldBlob, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidLiteral(c.text, c.type), c.valid) << c.text << " " << int(c.type);
  // Any nonzero word is reduced to 1, so stored booleans can be compared directly.
  EXPECT_EQ(BooleanWord(7), 1);
  EXPECT_EQ(BooleanWord(0), 0);
  EXPECT_EQ(BooleanText(true), "True");
  EXPECT_TRUE(ParseBoolean("FALSE") == false);
  // Caught by hand rather than with EXPECT_THROW because the message text is checked as well.
  try {
    ParseBoolean("maybe");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'maybe' is not a valid boolean value");
  }
  int32_t day = -1;
  EXPECT_TRUE(TextToDateTimeValue("2/5/2003", fldDate, &day));
  EXPECT_EQ(day, 731251);
  EXPECT_FALSE(TextToDateTimeValue("x", fldDate, &day));
  // Failure overwrites the earlier 731251 with zero, so a caller never keeps a stale date.
  EXPECT_EQ(day, 0);
  // Starts at a value other than zero, so the check below proves that the failed call wrote to it.
  double stamp = -1;
  // A valid date does not rescue a bad time: the text is rejected as a whole.
  EXPECT_FALSE(TextToDateTimeValue("2/5/2003 99:00", fldTimeStamp, &stamp));
  EXPECT_EQ(stamp, 0);
  // For a type that is no date or time the call reports success, even for text it could not parse.
  EXPECT_TRUE(TextToDateTimeValue("whatever", fldInteger, &day));
}

TEST_F(Conversions, CollationTablesAndKeySteps) {
  TCollationTable identity;
  BuildCollationTable(identity, 0, 0);
  // Without a language, the order is that of the byte values. ASSERT stops at the first mismatch
  // instead of reporting up to 256.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);
  EXPECT_EQ(CollationRank(255, identity), 255);

  TCollationTable german;
  BuildCollationTable(german, 0x0407, 0);
  // The table lists bytes in sort order. 256 entries that reach all 256 slots leave no room for
  // duplicates, so each byte has exactly one rank.
  std::array<bool, 256> seen{};
  for (uint8_t b : german) seen[b] = true;
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));  // a permutation
  EXPECT_LT(CollationRank('a', german), CollationRank('B', german));
  EXPECT_LT(CollationRank('B', german), CollationRank('c', german));
  EXPECT_LT(CollationRank('a', german), CollationRank('\xE4', german));
  EXPECT_LT(CollationRank('\xE4', german), CollationRank('b', german));
  EXPECT_EQ(german[0], 0);  // control bytes weigh nothing and keep their order first

  uint8_t up[3] = {'a', 'b', 0xFF};
  // Steps to the next key like an odometer: the last byte is already the highest, so it wraps to
  // the lowest and carries, turning 'b' into 'c'.
  StepKey(up, 3, identity, true);
  EXPECT_EQ((std::array<uint8_t, 3>{up[0], up[1], up[2]}), (std::array<uint8_t, 3>{'a', 'c', 0}));
  uint8_t down[3] = {'a', 'b', 0};
  // The same in reverse: 0 wraps to 0xFF and borrows from the byte before it.
  StepKey(down, 3, identity, false);
  EXPECT_EQ((std::array<uint8_t, 3>{down[0], down[1], down[2]}), (std::array<uint8_t, 3>{'a', 'a', 0xFF}));
  uint8_t top[2] = {0xFF, 0xFF};
  // A key already at the top has no successor and stays as it is instead of wrapping round to the
  // lowest key.
  StepKey(top, 2, identity, true);
  EXPECT_EQ((std::array<uint8_t, 2>{top[0], top[1]}), (std::array<uint8_t, 2>{0xFF, 0xFF}));
  uint8_t ger[2] = {'a', german[255]};
  // Stepping follows the collation order, not the byte values. german[255] is the last byte in
  // that order, so it wraps to german[0], and 'a' moves to the byte ranked just after it.
  StepKey(ger, 2, german, true);
  EXPECT_EQ(ger[0], german[CollationRank('a', german) + 1]);
  EXPECT_EQ(ger[1], german[0]);
  uint8_t fill[4] = {1, 2, 3, 4};
  // Keeps the first two bytes and fills the rest up to length 4.
  FillKey(fill, 2, 4, 0xEE);
  EXPECT_EQ((std::array<uint8_t, 4>{fill[0], fill[1], fill[2], fill[3]}), (std::array<uint8_t, 4>{1, 2, 0xEE, 0xEE}));
}

TEST_F(Conversions, CompareTextWithAndWithoutLocale) {
  struct Case { uint16_t language; const char* a; const char* b; bool ci; int length; int result; };
  // Length 0 compares the whole texts; otherwise at most that many characters count, so "abX"
  // equals "abY" at length 2. Language 0 compares bytes, which puts "B" before "a", and ignores
  // case for ASCII letters only, so \xE9 and \xC9 still differ. With a language, its own order
  // applies: \xE4 sorts before "b" under 0x0407 but after "z" under 0x041D.
  const Case cases[] = {
      {0, "abc", "abcd", false, 0, -1},     {0, "B", "a", false, 0, -1},
      {0, "abc", "ABC", true, 0, 0},        {0, "abX", "abY", false, 2, 0},
      {0, "\xE9", "\xC9", true, 0, 1},      {0, "ab", "ab", false, 10, 0},
      {0x0409, "a", "B", false, 0, -1},     {0x0409, "abc", "ABC", true, 0, 0},
      {0x0409, "abc", "ABC", false, 0, -1}, {0x0407, "\xE4", "b", false, 0, -1},
      {0x0409, "abX", "abY", false, 2, 0},  {0x041D, "\xE4", "z", false, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EngineCompareText(c.language, 0, c.a, c.b, c.ci, c.length), c.result)
        << c.a << " " << c.b << " " << c.language;
  // The literals are split because a hex escape takes in every hex digit that follows, so the "e"
  // would become part of \xDF. Language 0 changes ASCII letters only and leaves \xE9 alone.
  EXPECT_EQ(UpperText(0, 0, "stra\xDF" "e \xE9"), "STRA\xDF" "E \xE9");
  EXPECT_EQ(UpperText(0x0407, 0, "\xE9t\xE9"), "\xC9T\xC9");
  EXPECT_EQ(LowerText(0, 0, "ABC \xC9"), "abc \xC9");
  // The result is cut to 251 characters, so longer text does not come back whole.
  EXPECT_EQ(UpperText(0x0407, 0, std::string(300, 'a')).size(), 251u);
  // The second argument goes into the bits above the 16-bit language: 1 << 16 combined with 0x0407
  // gives 0x00010407.
  EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x00010407u);
}
