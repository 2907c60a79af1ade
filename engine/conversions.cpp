/*
 * Converts field values between their stored types in place, and supplies what that needs: format
 * settings, collation, rounding and the packed decimal form of BCD. ConvertFieldValue hands
 * unequal types to Convert, which routes LongWord and Extended through a Float and leaves other
 * pairs to ConvertOthers; a conversion error raised on the way ends in ConvertFieldValue as false.
 * Text is parsed and printed by the current FormatSettings, so a TFormatSettingsSwap has to be
 * alive around such calls when a table's own locale is to count. BCD text uses United States
 * settings and does not depend on the swap.
 */
#include "engine/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/field_types.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/extended.h"
#include "platform/core/format_settings.h"
#include "platform/core/locale.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

namespace {

// Longest string, in bytes, that CopySettings lets into a settings record; Short cuts whatever is
// longer.
constexpr size_t kShortString = 255;
// The string work area of ConvertFieldValue: 250 characters and the NUL.
constexpr int kStringArea = 251;

std::string Short(const std::string& s) { return s.substr(0, std::min(s.size(), kShortString)); }

// Copies member by member so that each string passes through Short. Members of the destination
// that are not named here keep their values, so a new locale setting has to be added here to
// travel with the others.
void CopySettings(TLocaleFormats& d, const TLocaleFormats& s) {
  d.CurrencyString = Short(s.CurrencyString);
  d.CurrencyFormat = s.CurrencyFormat;
  d.NegCurrFormat = s.NegCurrFormat;
  d.ThousandSeparator = s.ThousandSeparator;
  d.DecimalSeparator = s.DecimalSeparator;
  d.CurrencyDecimals = s.CurrencyDecimals;
  d.DateSeparator = s.DateSeparator;
  d.ShortDateFormat = Short(s.ShortDateFormat);
  d.LongDateFormat = Short(s.LongDateFormat);
  d.TimeSeparator = s.TimeSeparator;
  d.TimeAMString = Short(s.TimeAMString);
  d.TimePMString = Short(s.TimePMString);
  d.ShortTimeFormat = Short(s.ShortTimeFormat);
  d.LongTimeFormat = Short(s.LongTimeFormat);
  for (size_t i = 0; i < 12; ++i) {
    d.ShortMonthNames[i] = Short(s.ShortMonthNames[i]);
    d.LongMonthNames[i] = Short(s.LongMonthNames[i]);
  }
  for (size_t i = 0; i < 7; ++i) {
    d.ShortDayNames[i] = Short(s.ShortDayNames[i]);
    d.LongDayNames[i] = Short(s.LongDayNames[i]);
  }
}

// Day number (1 = 1 January 0001) and milliseconds of the day of a
// TDateTime, the rounding of the milliseconds carried into the day.
void ToDayAndMs(TDateTime value, int32_t& day, int32_t& ms) {
  // The fraction of a TDateTime counts forward within its day even when the date is negative,
  // hence the absolute value. -1.25 gives whole = -1 and m = 21600000: six in the morning of the
  // day before day zero, not six hours before it.
  double whole = std::trunc(value);
  int64_t m = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  int64_t d = static_cast<int64_t>(whole) + kDateDelta;
  if (m >= static_cast<int64_t>(kMSecsPerDay)) {
    m -= static_cast<int64_t>(kMSecsPerDay);
    ++d;
  }
  day = static_cast<int32_t>(d);
  ms = static_cast<int32_t>(m);
}

// The inverse of ToDayAndMs. For a negative date the time is subtracted, because its fraction
// grows away from zero: one day before kDateDelta with 21600000 ms gives -1 - 0.25 = -1.25.
TDateTime FromDayAndMs(int64_t day, int64_t ms) {
  double date = static_cast<double>(day - kDateDelta);
  double time = static_cast<double>(ms) / kMSecsPerDay;
  return date < 0 ? date - time : date + time;
}

// The bounds lie just inside the 64-bit integer range (about 9.22e18). Rounding or casting a
// larger value, an infinity or a NaN to int64_t would have no defined result, so callers test this
// first.
bool InRange(double v) { return std::isfinite(v) && v > -9.2e18 && v < 9.2e18; }

// Copies the bytes instead of casting the pointer, since a field may begin at an address that is
// not aligned for T.
template <typename T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Write(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Writes an integer result in the width of the destination type (the low
// bits of the value).
void WriteInteger(uint8_t* buffer, uint8_t toType, int64_t v) {
  // Values outside the type's range are not refused here: 70000 becomes 4464 in a Word (70000 -
  // 65536), and 40000 becomes -25536 in a SmallInt.
  switch (toType) {
    case fldSmallInt: Write(buffer, static_cast<int16_t>(static_cast<uint16_t>(v))); break;
    case fldWord: Write(buffer, static_cast<uint16_t>(v)); break;
    default: Write(buffer, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
  }
}

// Touches destSize + 1 bytes, so the buffer needs room for the closing NUL beyond the field's
// size. The buffer is cleared before the copy, so text must not point into it.
void WriteString(uint8_t* buffer, int destSize, std::string_view text) {
  size_t n = std::min(text.size(), static_cast<size_t>(std::max(destSize, 0)));
  std::memset(buffer, 0, static_cast<size_t>(std::max(destSize, 0)) + 1);
  std::memcpy(buffer, text.data(), n);
}

// Bytes of a stored value for types of fixed width. 0 stands for the types not listed, such as
// String, whose length comes from the field and not from the type.
int TypeWidth(uint8_t type) {
  switch (type) {
    case fldDate: case fldInteger: case fldTime: case fldLongWord: return 4;
    case fldBoolean: case fldSmallInt: case fldWord: return 2;
    case fldFloat: case fldBCD: case fldTimeStamp: return 8;
    default: return 0;
  }
}

// LongWord is left out on purpose of the dispatch: Convert sends it through a Float before
// ConvertOthers could treat it as one of these.
bool IsIntegerType(uint8_t t) { return t == fldSmallInt || t == fldInteger || t == fldWord; }

bool ConvertOthers(uint8_t from, int sourceSize, int scale, uint8_t* buffer, int destSize, uint8_t to);

// The conversion proper; raises EConvertError for invalid values and answers
// false for pairs it does not convert. A LongWord or Extended value is a
// number like any other: it converts through a Float (which holds every
// LongWord exactly), and a LongWord takes only the whole numbers 0 to
// 4294967295 (truncated toward zero), never the low bits of another
// (-1 would become 4294967295). Between two fields of one of the two
// types the bytes stay as they are.
bool Convert(uint8_t from, int sourceSize, int scale, uint8_t* buffer, int destSize, uint8_t to) {
  const bool fromOwn = from == fldLongWord || from == fldExtended;
  const bool toOwn = to == fldLongWord || to == fldExtended;
  // Pairs without LongWord or Extended, and pairs with a raw byte type on either side, need no
  // detour through a Float.
  if ((!fromOwn && !toOwn) || from == to || from == fldBlob || from == fldBytes || from == fldVarBytes ||
      to == fldBlob || to == fldBytes || to == fldVarBytes) {
    return ConvertOthers(from, sourceSize, scale, buffer, destSize, to);
  }
  // The value as a Float, in a buffer of its own (the caller's may hold
  // fewer than 8 bytes).
  std::vector<uint8_t> work(static_cast<size_t>(std::max({sourceSize, destSize, 8, kStringArea})) + 1, 0);
  // The rest of the work area is zero, so a string that fills its whole field still ends in a NUL
  // here. The caller's buffer stays untouched until the result is known; an unsupported pair found
  // on this path leaves the source value in place.
  std::memcpy(work.data(), buffer, static_cast<size_t>(std::max(sourceSize, 0)));
  if (fromOwn) {
    const double real = from == fldLongWord ? static_cast<double>(Read<uint32_t>(work.data()))
                                            : ExtendedToDouble(work.data());
    // The source is already held in real. Clearing first keeps bytes of a wider source, such as an
    // Extended, from standing behind the 8 bytes of the Float.
    std::fill(work.begin(), work.end(), 0);
    Write(work.data(), real);
  } else if (from != fldFloat && !ConvertOthers(from, sourceSize, scale, work.data(), 8, fldFloat)) {
    return false;
  }
  if (to == fldLongWord || to == fldExtended) {
    const double real = Read<double>(work.data());
    std::memset(buffer, 0, static_cast<size_t>(std::max(destSize, 0)));
    if (to == fldExtended) {
      DoubleToExtended(real, buffer);
      return true;
    }
    // The test comes before truncation, so -0.5 is accepted and stored as 0 and 4294967295.9 as
    // 4294967295, while -1 and 4294967296 raise. A NaN fails both comparisons and raises as well.
    if (!(real > -1.0 && real < 4294967296.0)) throw EConvertError("overflow");
    Write(buffer, static_cast<uint32_t>(std::trunc(real)));
    return true;
  }
  if (to != fldFloat && !ConvertOthers(fldFloat, 8, scale, work.data(), destSize, to)) return false;
  // A string result takes its NUL along, one byte more than destSize. Other types copy exactly
  // destSize bytes.
  const int size = to == fldString ? std::min(std::max(destSize, 0) + 1, static_cast<int>(work.size()))
                                   : std::max(destSize, 0);
  std::memcpy(buffer, work.data(), static_cast<size_t>(size));
  return true;
}

// Source and result share the buffer, so every branch takes the source out before it writes.
// Strings are parsed, types without a numeric reading are copied raw, and the rest is loaded into
// integer or real and then written by source type. The answer is false when the pair has no
// conversion.
bool ConvertOthers(uint8_t from, int sourceSize, int scale, uint8_t* buffer, int destSize, uint8_t to) {
  if (from == fldString) {
    // At most 250 characters are parsed, fewer when a NUL comes first.
    int n = std::clamp(sourceSize, 0, kStringArea - 1);
    std::string text(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), n));
    // The text has been copied out by now. Clearing the larger of both sizes plus the NUL leaves
    // no source characters behind a shorter result, and requires the buffer to be that large.
    std::memset(buffer, 0, std::max(std::max(sourceSize, destSize), 0) + 1);
    switch (to) {
      case fldDate: {
        int32_t day, ms;
        ToDayAndMs(StrToDate(text), day, ms);
        Write(buffer, day);
        return true;
      }
      case fldBoolean: Write(buffer, static_cast<uint16_t>(ParseBoolean(text) ? 1 : 0)); return true;
      case fldSmallInt: case fldInteger: case fldWord:
        WriteInteger(buffer, to, StrToInt(text));
        return true;
      case fldFloat: Write(buffer, StrToFloat(text)); return true;
      case fldBCD: Write(buffer, CurrencyToStoredBCD(scale, StrToCurr(text))); return true;
      case fldBytes: {
        size_t count = std::min(text.size(), static_cast<size_t>(std::max(destSize, 0)));
        std::memcpy(buffer, text.data(), count);
        return true;
      }
      case fldTime: {
        int32_t day, ms;
        ToDayAndMs(StrToTime(text), day, ms);
        Write(buffer, ms);
        return true;
      }
      case fldTimeStamp: {
        int32_t day, ms;
        ToDayAndMs(StrToDateTime(text), day, ms);
        // A TimeStamp is the day number in milliseconds plus the time of day: day 2 at 01:00 is 2
        // * 86400000 + 3600000 = 176400000.
        Write(buffer, static_cast<double>(day) * kMSecsPerDay + ms);
        return true;
      }
      default:
        return false;
    }
  }

  if (from != fldDate && from != fldBoolean && from != fldSmallInt && from != fldInteger &&
      from != fldFloat && from != fldBCD && from != fldTime && from != fldTimeStamp && from != fldWord) {
    // Blob, Bytes, LongWord, Extended, VarBytes and unknown types: the
    // smaller of the two sizes stays in place.
    int n = std::min(std::max(sourceSize, 0), std::max(destSize, 0));
    if (destSize > n) std::memset(buffer + n, 0, destSize - n);
    return true;
  }
  if (to == fldBytes) {
    // Raw copy: the smaller of the two sizes stays in place, the rest of
    // the destination is cleared.
    int n = std::min(std::max(sourceSize, 0), std::max(destSize, 0));
    if (destSize > n) std::memset(buffer + n, 0, destSize - n);
    return true;
  }

  // Read the source in its stored form.
  int64_t integer = 0;
  double real = 0;
  // One of integer and real receives the value, depending on the type. For a BCD, integer is the
  // packed form whose last decimal digit is the scale, so it has to pass through
  // StoredBCDToCurrency or StoredBCDToFloat before it is a number.
  switch (from) {
    case fldBoolean: integer = Read<uint16_t>(buffer) != 0 ? 1 : 0; break;
    case fldSmallInt: integer = Read<int16_t>(buffer); break;
    case fldInteger: case fldDate: case fldTime: integer = Read<int32_t>(buffer); break;
    case fldWord: integer = Read<uint16_t>(buffer); break;
    case fldFloat: case fldTimeStamp: real = Read<double>(buffer); break;
    case fldBCD: integer = Read<int64_t>(buffer); break;
  }

  auto clearAndWriteString = [&](const std::string& text) { WriteString(buffer, destSize, text); };

  switch (from) {
    case fldDate:
      if (to == fldString) { clearAndWriteString(DateToStr(FromDayAndMs(integer, 0))); return true; }
      // The date becomes midnight of its day.
      if (to == fldTimeStamp) { Write(buffer, static_cast<double>(integer) * kMSecsPerDay); return true; }
      return false;
    case fldBoolean:
      if (to == fldString) { clearAndWriteString(BooleanText(integer != 0)); return true; }
      if (IsIntegerType(to)) { WriteInteger(buffer, to, integer); return true; }
      // Scaling by kScale turns the whole number into a Currency's raw value. True at scale 2 is
      // formatted as "1.00" and stored as 1002: the digits 100, then the scale digit 2.
      if (to == fldBCD) { Write(buffer, CurrencyToStoredBCD(scale, Currency::FromRaw(integer * Currency::kScale))); return true; }
      return false;
    case fldSmallInt:
    case fldInteger:
    case fldWord:
      if (to == fldString) { clearAndWriteString(IntToStr(integer)); return true; }
      if (to == fldBoolean) {
        // An Integer has no conversion to Boolean, whereas SmallInt and Word, as wide as a stored
        // Boolean, have one.
        if (from == fldInteger) return false;
        Write(buffer, BooleanWord(integer));
        return true;
      }
      if (IsIntegerType(to)) { WriteInteger(buffer, to, integer); return true; }
      if (to == fldFloat) { Write(buffer, static_cast<double>(integer)); return true; }
      if (to == fldBCD) { Write(buffer, CurrencyToStoredBCD(scale, Currency::FromRaw(integer * Currency::kScale))); return true; }
      return false;
    case fldFloat:
      if (to == fldString) { clearAndWriteString(FloatToStr(real)); return true; }
      if (IsIntegerType(to)) {
        // Guards the cast to int64_t, not the width of the target: 4294967297.5 passes, is
        // truncated to 4294967297 and leaves 1 as its low 32 bits.
        if (!InRange(real)) throw EConvertError("overflow");
        WriteInteger(buffer, to, static_cast<int64_t>(std::trunc(real)));
        return true;
      }
      if (to == fldBCD) { Write(buffer, FloatToStoredBCD(scale, real)); return true; }
      return false;
    case fldBCD:
      if (to == fldString) { clearAndWriteString(CurrToStr(StoredBCDToCurrency(integer))); return true; }
      // Integer division drops the decimals toward zero: the stored value -2752 is -2.75 and gives
      // -2.
      if (IsIntegerType(to)) { WriteInteger(buffer, to, StoredBCDToCurrency(integer).raw / Currency::kScale); return true; }
      // Goes from the text straight to a double, so decimals beyond the four a Currency holds
      // still count.
      if (to == fldFloat) { Write(buffer, StoredBCDToFloat(integer)); return true; }
      return false;
    case fldTime:
      // Day kDateDelta is day zero of a TDateTime, which leaves the bare time fraction to be
      // printed. The TimeStamp below is put on that same day.
      if (to == fldString) { clearAndWriteString(TimeToStr(FromDayAndMs(kDateDelta, integer))); return true; }
      if (to == fldTimeStamp) {
        Write(buffer, static_cast<double>(kDateDelta) * kMSecsPerDay + static_cast<double>(integer));
        return true;
      }
      return false;
    case fldTimeStamp: {
      if (!InRange(real)) throw EConvertError("overflow");
      int64_t total = static_cast<int64_t>(std::llround(real));
      int64_t day = total / static_cast<int64_t>(kMSecsPerDay);
      int64_t ms = total % static_cast<int64_t>(kMSecsPerDay);
      // Division truncates toward zero, so a negative total leaves a negative remainder. A total
      // of -1 gives day 0 and ms -1, corrected to day -1 and ms 86399999, the last millisecond of
      // the day before.
      if (ms < 0) { ms += static_cast<int64_t>(kMSecsPerDay); --day; }
      if (to == fldString) { clearAndWriteString(DateTimeToStr(FromDayAndMs(day, ms))); return true; }
      if (to == fldDate) { Write(buffer, static_cast<int32_t>(day)); return true; }
      if (to == fldTime) { Write(buffer, static_cast<int32_t>(ms)); return true; }
      return false;
    }
  }
  return false;
}

bool EqualsText(std::string_view a, std::string_view b) { return SameText(a, b); }

}  // namespace

// --- Format settings ---

TCriticalSection& FormatSettingsLock() {
  // A static inside the function is built on the first call, so the lock also exists for code that
  // runs during the start-up of other units.
  static TCriticalSection lock;
  return lock;
}

void SaveFormatSettings(TEngineFormatSettings& settings) {
  TCriticalSectionGuard guard(FormatSettingsLock());
  CopySettings(settings, FormatSettings);
}

void InstallFormatSettings(const TEngineFormatSettings& settings) {
  TCriticalSectionGuard guard(FormatSettingsLock());
  CopySettings(FormatSettings, settings);
}

namespace {

// The settings of each locale a table has asked for, built once: a swap
// runs for every record a check or a default reads, and building a
// locale's settings anew each time (its month and day names, its formats)
// cost a load into a table with a locale a third of its time. A locale's
// settings never change, and the few a program meets are kept to its end
// (entries are never removed, so a reference stays valid).
const TEngineFormatSettings& BuiltTableFormatSettings(uint16_t language, uint16_t sortId) {
  static TCriticalSection lock;
  // A std::map does not move its entries when others are inserted, so a reference handed out stays
  // good after the lock is released.
  static std::map<uint32_t, TEngineFormatSettings> built;
  // Language 0 shares one entry whatever the sort id is: the plain United States settings.
  const uint32_t key = language == 0 ? 0 : MakeLocaleId(language, sortId);
  TCriticalSectionGuard guard(lock);
  auto it = built.find(key);
  if (it == built.end()) {
    TFormatSettings fs = UnitedStatesFormatSettings();
    // Starts from the United States values, so a setting the locale call does not fill in keeps a
    // defined value.
    if (language != 0) GetLocaleFormatSettings(key, fs);
    TEngineFormatSettings settings;
    CopySettings(settings, fs);
    it = built.emplace(key, std::move(settings)).first;
  }
  return it->second;
}

}  // namespace

void GetTableFormatSettings(uint16_t language, uint16_t sortId, TEngineFormatSettings& settings) {
  CopySettings(settings, BuiltTableFormatSettings(language, sortId));
}

TFormatSettingsSwap::TFormatSettingsSwap(uint16_t language, uint16_t sortId) {
  // Fetched before FormatSettingsLock is taken: the lock inside is released on return, so the two
  // locks are not held together and cannot be taken in opposite orders.
  const TEngineFormatSettings& table = BuiltTableFormatSettings(language, sortId);
  TLocaleFormats& current = FormatSettings;
  TCriticalSectionGuard guard(FormatSettingsLock());
  // Settings that are the table's already stay (the common case: a table
  // of the program's own locale, or of none): nothing to save or put back.
  if (current == table) return;
  // The lock covers the exchange, not the lifetime of the swap. Nested swaps must end in reverse
  // order, as scoped objects do; otherwise the settings put back last would be those of an inner
  // table.
  saved_ = current;
  current = table;
  swapped_ = true;
}

TFormatSettingsSwap::~TFormatSettingsSwap() {
  if (!swapped_) return;
  TCriticalSectionGuard guard(FormatSettingsLock());
  static_cast<TLocaleFormats&>(FormatSettings) = saved_;
}

// --- Collation ---

int CompareCollationChars(const TCollationEntry& a, const TCollationEntry& b) {
  // Compares by the locale of a alone, so both entries must carry the same locale, as
  // BuildCollationTable sets them up.
  return CompareCharLocale(a.LocaleId, static_cast<char>(a.Byte), static_cast<char>(b.Byte));
}

void BuildCollationTable(TCollationTable& table, uint16_t language, uint16_t sortId) {
  std::array<TCollationEntry, 256> entries;
  uint32_t lcid = MakeLocaleId(language, sortId);
  for (int i = 0; i < 256; ++i) entries[i] = TCollationEntry{static_cast<uint8_t>(i), lcid};
  // Without a language the table stays in byte order, matching the plain byte comparison of
  // EngineCompareText.
  if (language != 0) {
    // The stable sort keeps bytes the locale treats as equal in byte order. The table thus holds
    // each byte value exactly once and comes out the same on every build, which CollationRank and
    // StepKey rely on.
    std::stable_sort(entries.begin(), entries.end(), [](const TCollationEntry& a, const TCollationEntry& b) {
      return CompareCollationChars(a, b) < 0;
    });
  }
  for (int i = 0; i < 256; ++i) table[i] = entries[i].Byte;
}

// Searches the table for the byte, the reverse of table[rank]. The final 0 is reached just for a
// table that lacks the byte, which BuildCollationTable does not produce.
int CollationRank(uint8_t byte, const TCollationTable& table) {
  for (int i = 0; i < 256; ++i)
    if (table[i] == byte) return i;
  return 0;
}

int EngineCompareText(uint16_t language, uint16_t sortId, const char* a, const char* b,
                      bool caseInsensitive, int length) {
  if (language != 0) {
    // A length of 0 or less means no limit: the comparison then runs to the NUL, so both texts
    // must have one.
    size_t limit = length > 0 ? static_cast<size_t>(length) : SIZE_MAX;
    // SORT_STRINGSORT makes hyphens and apostrophes count like other symbols instead of being
    // passed over at first.
    unsigned flags = SORT_STRINGSORT | (caseInsensitive ? NORM_IGNORECASE : 0u);
    int r = CompareStringLocaleBounded(MakeLocaleId(language, sortId), flags, a, b, limit);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  size_t n = length > 0 ? static_cast<size_t>(length) : SIZE_MAX;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned bytes put characters from 128 upward after the ASCII ones; as signed chars they
    // would sort before them.
    uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (caseInsensitive) {
      // Folds the ASCII letters alone; without a language, accented letters keep their case and
      // compare as different bytes.
      if (x >= 'a' && x <= 'z') x -= 32;
      if (y >= 'a' && y <= 'z') y -= 32;
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;  // both ended: what lies behind the NUL does not count
  }
  return 0;
}

std::string UpperText(uint16_t language, uint16_t sortId, std::string_view text) {
  // With a language, at most 251 bytes are converted and the result ends there. Without one the
  // whole text is converted.
  if (language != 0)
    return LocaleUpperCase(MakeLocaleId(language, sortId), text.substr(0, std::min<size_t>(text.size(), kStringArea)));
  return UpperCase(text);
}

std::string LowerText(uint16_t language, uint16_t sortId, std::string_view text) {
  if (language != 0)
    return LocaleLowerCase(MakeLocaleId(language, sortId), text.substr(0, std::min<size_t>(text.size(), kStringArea)));
  return LowerCase(text);
}

// Does nothing when from is at or past length, which also keeps a negative count from reaching
// memset.
void FillKey(uint8_t* key, int from, int length, uint8_t fill) {
  if (from < length) std::memset(key + from, fill, length - from);
}

// Turns the key into its neighbour of the same length in collation order, counting like an
// odometer with the last byte as the fastest wheel. With a table in byte order, stepping 'a' FF up
// gives 'b' 00, and stepping that down gives 'a' FF again.
void StepKey(uint8_t* key, int length, const TCollationTable& table, bool up) {
  uint8_t extreme = up ? table[255] : table[0];
  uint8_t wrap = up ? table[0] : table[255];
  int i = length - 1;
  while (i >= 0 && key[i] == extreme) --i;
  // Every byte is at its end of the order already, so there is no neighbour. The key stays at the
  // extreme rather than wrapping round to the other end.
  if (i < 0) {
    FillKey(key, 0, length, extreme);
    return;
  }
  for (int j = i + 1; j < length; ++j) key[j] = wrap;
  int rank = CollationRank(key[i], table);
  // key[i] is not the extreme, so its rank has a neighbour and the index stays within 0 to 255.
  key[i] = table[up ? rank + 1 : rank - 1];
}

// --- Values ---

double RoundFloat(int decimals, double value) {
  // Also turns a negative zero into a plain one, so no minus sign reaches a formatted result.
  if (value == 0) return 0;
  // Scaling by a power of ten (exact as a double up to 10^22) rather than
  // dividing by 0.1^decimals keeps halves such as 2.25 at one place exact.
  double unit = std::pow(10.0, decimals);
  // Halves go away from zero: 2.25 at one place is 22.5 + 0.5 = 23, thus 2.3, and -2.25 gives
  // -2.3.
  double scaled = value * unit + (value > 0 ? 0.5 : -0.5);
  return std::trunc(scaled) / unit;
}

Currency RoundCurrency(int decimals, Currency value) {
  // A Currency counts ten-thousandths, so more than four decimals have nothing to round. At two
  // decimals unit is 100: raw 12350 (1.235) gives q = 123 and r = 50, and since 2 * 50 reaches 100
  // the result is raw 12400, or 1.24.
  decimals = std::clamp(decimals, 0, 4);
  int64_t unit = 1;
  for (int i = decimals; i < 4; ++i) unit *= 10;
  int64_t q = value.raw / unit, r = value.raw % unit;
  if (2 * (r < 0 ? -r : r) >= unit) q += value.raw < 0 ? -1 : 1;
  return Currency::FromRaw(q * unit);
}

namespace {

// Digits of a BCD text ("-12.30" style, '.' as separator) and the scale
// digit as one 64-bit integer.
int64_t DigitsToStoredBCD(std::string text, int scale) {
  // "-12.30" at scale 2 becomes "-1230" and then -12302; at scale 3 a zero is added first, giving
  // -123003. The text must not have more decimals than scale, and scale must be a single digit. A
  // number too long for 64 bits makes StrToInt64 raise.
  size_t point = text.find('.');
  std::string digits = point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
  size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
  if (decimals < static_cast<size_t>(scale)) digits.append(scale - decimals, '0');
  digits += static_cast<char>('0' + scale);
  return StrToInt64(digits);
}

std::string BCDPattern(int scale) {
  std::string p = "##############0";
  if (scale > 0) p.append(1, '.').append(static_cast<size_t>(scale), '0');
  return p;
}

// "[-]digits.digits" of a stored value.
std::string StoredBCDText(int64_t stored) {
  bool negative = stored < 0;
  // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
  // counterpart does not fit an int64_t.
  uint64_t m = negative ? 0 - static_cast<uint64_t>(stored) : static_cast<uint64_t>(stored);
  std::string digits = std::to_string(m);
  int scale = digits.back() - '0';
  digits.pop_back();
  // Leading zeros fill up the decimals: the stored value 52 has scale 2 and the digit "5", padded
  // to "05", which yields "0.05".
  if (static_cast<int>(digits.size()) < scale) digits.insert(0, scale - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - scale);
  if (text.empty()) text.push_back('0');
  if (scale > 0) text.append(1, '.').append(digits, digits.size() - scale, std::string::npos);
  if (negative) text.insert(text.begin(), '-');
  return text;
}

}  // namespace

int64_t CurrencyToStoredBCD(int scale, Currency value) {
  // The scale has to fit the single digit at the end of the stored value. RoundCurrency stops at
  // four places, and the pattern fills the rest with zeros: 1.23 at scale 6 is stored as 12300006.
  scale = std::clamp(scale, 0, 9);
  Currency rounded = RoundCurrency(scale, value);
  TFormatSettings us = UnitedStatesFormatSettings();
  return DigitsToStoredBCD(FormatCurr(BCDPattern(scale), rounded, us), scale);
}

int64_t FloatToStoredBCD(int scale, double value) {
  scale = std::clamp(scale, 0, 9);
  double rounded = RoundFloat(scale, value);
  // Tests the rounded value because scaling can overflow a finite one: 1e305 at scale 9 becomes
  // infinite. The exception reaches ConvertFieldValue like any other failed conversion.
  if (!std::isfinite(rounded)) throw EConvertError("'" + FloatToStr(value) + "' is not a valid integer value");
  return DigitsToStoredBCD(FormatFloat(BCDPattern(scale), rounded, UnitedStatesFormatSettings()), scale);
}

Currency StoredBCDToCurrency(int64_t stored) {
  Currency c;
  // A stored value that does not fit a Currency answers zero instead of raising.
  if (!TryStrToCurr(StoredBCDText(stored), c, UnitedStatesFormatSettings())) return Currency{};
  return c;
}

double StoredBCDToFloat(int64_t stored) {
  double d;
  if (!TryStrToFloat(StoredBCDText(stored), d, UnitedStatesFormatSettings())) return 0;
  return d;
}

// Parsed as a 32-bit number first, so that 65536 is seen as out of range instead of being cut to
// 0.
bool IsValidWord(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v) && v >= 0 && v <= 65535;
}

bool IsValidSmallInt(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidInteger(std::string_view text) {
  int32_t v;
  return TryStrToInt(text, v);
}

bool IsValidBoolean(std::string_view text) { return EqualsText(text, "TRUE") || EqualsText(text, "FALSE"); }

// Parses by the current FormatSettings, as do the currency, date and time checks below, so the
// decimal separator accepted depends on the swap in force.
bool IsValidFloat(std::string_view text) {
  double v;
  return TryStrToFloat(text, v);
}

bool IsValidCurrency(std::string_view text) {
  Currency v;
  return TryStrToCurr(text, v);
}

bool IsValidDate(std::string_view text) {
  TDateTime v;
  return TryStrToDate(text, v);
}

bool IsValidTime(std::string_view text) {
  TDateTime v;
  return TryStrToTime(text, v);
}

bool IsValidDateTime(std::string_view text) {
  TDateTime v;
  return TryStrToDateTime(text, v);
}

// Takes exactly the two words IsValidBoolean accepts, in any letter case, and raises for
// everything else, the empty text included. BooleanText writes words that read back here.
bool ParseBoolean(std::string_view text) {
  if (EqualsText(text, "TRUE")) return true;
  if (EqualsText(text, "FALSE")) return false;
  throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}

std::string BooleanText(bool value) { return value ? "True" : "False"; }

// Tests the whole value rather than its low bits, so 65536 gives 1.
uint16_t BooleanWord(int64_t value) { return value != 0 ? 1 : 0; }

// Writes 4 bytes for a Date or Time and 8 for a TimeStamp. Text that does not parse stores zero
// and answers false; for other types nothing is written and the answer is true.
bool TextToDateTimeValue(std::string_view text, uint8_t type, void* value) {
  auto* out = static_cast<uint8_t*>(value);
  TDateTime v;
  int32_t day, ms;
  switch (type) {
    case fldDate:
      if (!TryStrToDate(text, v)) { Write<int32_t>(out, 0); return false; }
      ToDayAndMs(v, day, ms);
      Write(out, day);
      return true;
    case fldTime:
      if (!TryStrToTime(text, v)) { Write<int32_t>(out, 0); return false; }
      ToDayAndMs(v, day, ms);
      Write(out, ms);
      return true;
    case fldTimeStamp:
      if (!TryStrToDateTime(text, v)) { Write<double>(out, 0); return false; }
      ToDayAndMs(v, day, ms);
      Write(out, static_cast<double>(day) * kMSecsPerDay + ms);
      return true;
    default:
      return true;
  }
}

// Converts in place, so the buffer must hold the larger of source and result, with one more byte
// where a string is involved. False means the pair has no conversion or the value was invalid.
bool ConvertFieldValue(uint8_t fromType, int sourceSize, int scale, uint8_t* buffer, int destSize,
                       uint8_t toType) {
  if (fromType == toType) {
    if (fromType == fldString) {
      int n = std::min(std::max(sourceSize, 0), std::max(destSize, 0));
      size_t len = strnlen(reinterpret_cast<const char*>(buffer), n);
      // Clears everything behind the text kept, up to the NUL position of the larger field.
      // "ABCDEF" going from size 10 to size 4 keeps "ABCD" and zeroes the 7 bytes after it.
      std::memset(buffer + len, 0, std::max(sourceSize, destSize) + 1 - len);
    } else if (fromType == fldBytes) {
      int n = std::min(std::max(sourceSize, 0), std::max(destSize, 0));
      if (destSize > n) std::memset(buffer + n, 0, destSize - n);
    }
    return true;
  }
  // Invalid text and overflow raise deep inside the parsing and BCD functions; catching them here
  // turns them into a plain false for the caller.
  try {
    return Convert(fromType, sourceSize, scale, buffer, destSize, toType);
  } catch (const Exception&) {
    if (toType == fldString) WriteString(buffer, destSize, "");
    else std::memset(buffer, 0, std::max(TypeWidth(toType), std::min(std::max(destSize, 0), 8)));
    return false;
  }
}

bool IsValidLiteral(std::string_view text, uint8_t type) {
  // An empty text passes for every type, before any parser could refuse it.
  if (type == fldString || type == fldBytes || text.empty()) return true;
  switch (type) {
    case fldBoolean: return IsValidBoolean(text);
    case fldSmallInt: return IsValidSmallInt(text);
    case fldInteger: return IsValidInteger(text);
    case fldFloat: return IsValidFloat(text);
    // Checked as a Currency because ConvertOthers also reads BCD text through StrToCurr.
    case fldBCD: return IsValidCurrency(text);
    case fldWord: return IsValidWord(text);
    case fldLongWord: {
      int64_t v;
      // Needs the 64-bit parse: the upper half of the LongWord range does not fit a signed 32-bit
      // integer.
      return TryStrToInt64(text, v) && v >= 0 && v <= 4294967295LL;
    }
    case fldExtended: return IsValidFloat(text);
    case fldDate: return EqualsText(text, "DATE") || IsValidDate(text);
    case fldTime: return EqualsText(text, "TIME") || IsValidTime(text);
    case fldTimeStamp:
      // The words are accepted beside real values in any letter case. TextToDateTimeValue has no
      // case for them and hands its text straight to the parser.
      return EqualsText(text, "NOW") || EqualsText(text, "DATE") || EqualsText(text, "TIME") ||
             IsValidDate(text) || IsValidDateTime(text) || IsValidTime(text);
    default: return true;
  }
}
