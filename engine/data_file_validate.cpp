// A record's defaults, its validity checks and its computed fields.
//
// Default, minimum and maximum texts are written in the table locale's
// notation, so every one of them is read while the table's format settings
// are installed (and the process's own settings come back afterwards, also
// when a conversion fails). A null field takes part in the limits as zero or
// the empty text: a minimum of 10 refuses a record that leaves the field
// empty, just as it refuses 9.
#include "engine/data_file.h"

#include "engine/conversions.h"
#include "engine/engine_error.h"
#include "platform/core/datetime.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

bool IsWord(const std::string& text, const char* word) { return SameText(text, word); }

// Day number (1 = 1 January 0001), the rounding of the milliseconds
// carried into the day.
int32_t DayNumber(TDateTime value) {
  double whole = std::trunc(value);
  int64_t m = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  int64_t d = static_cast<int64_t>(whole) + kDateDelta;
  if (m >= static_cast<int64_t>(kMSecsPerDay)) ++d;
  return static_cast<int32_t>(d);
}

int32_t MillisecondsOfDay(TDateTime value) {
  double whole = std::trunc(value);
  int64_t m = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  if (m >= static_cast<int64_t>(kMSecsPerDay)) m -= static_cast<int64_t>(kMSecsPerDay);
  return static_cast<int32_t>(m);
}

double TimeStampOf(TDateTime value) {
  return static_cast<double>(DayNumber(value)) * kMSecsPerDay + MillisecondsOfDay(value);
}

// The stored form of a date, time or timestamp text (or of the words DATE,
// TIME and NOW) into value: i32 for Date and Time, double for TimeStamp.
// Raises EConvertError for a text that is none of them.
void DateTimeText(const std::string& text, uint8_t type, uint8_t* value) {
  if (type == fldDate) {
    int32_t day = IsWord(text, "DATE") ? DayNumber(Date()) : DayNumber(StrToDate(text));
    le::Put32(value, static_cast<uint32_t>(day));
  } else if (type == fldTime) {
    int32_t ms = IsWord(text, "TIME") ? MillisecondsOfDay(Time()) : MillisecondsOfDay(StrToTime(text));
    le::Put32(value, static_cast<uint32_t>(ms));
  } else {
    TDateTime v;
    if (IsWord(text, "NOW")) {
      v = Now();
    } else if (IsWord(text, "DATE")) {
      v = Date();
    } else if (IsWord(text, "TIME")) {
      v = Time();
    } else if (!TryStrToDateTime(text, v) && !TryStrToDate(text, v)) {
      v = StrToTime(text);
    }
    le::PutDouble(value, TimeStampOf(v));
  }
}

// The text as a value of the field's type, stored form, into value (at
// least 256 bytes, zeroed). Types without a text form stay zero bytes.
void TextToStored(const TFieldDescriptor& field, const std::string& text, uint8_t* value) {
  switch (field.FieldType()) {
    case fldString:
      std::memcpy(value, text.data(), std::min<size_t>(text.size(), 255));
      break;
    case fldDate:
    case fldTime:
    case fldTimeStamp:
      DateTimeText(text, field.FieldType(), value);
      break;
    case fldBoolean:
      le::Put16(value, ParseBoolean(text) ? 1 : 0);
      break;
    case fldSmallInt:
    case fldWord:
      le::Put16(value, static_cast<uint16_t>(StrToInt(text)));
      break;
    case fldInteger:
      le::Put32(value, static_cast<uint32_t>(StrToInt(text)));
      break;
    case fldLongWord:
      le::Put32(value, static_cast<uint32_t>(StrToInt64(text)));
      break;
    case fldFloat:
      le::PutDouble(value, StrToFloat(text));
      break;
    case fldExtended:
      DoubleToExtended(StrToFloat(text), value);
      break;
    case fldBCD:
      le::Put64(value, static_cast<uint64_t>(CurrencyToStoredBCD(field.Scale(), StrToCurr(text))));
      break;
    default:
      break;
  }
}

// -1, 0 or 1 for the stored value against the limit text; 0 for types that
// have no order here.
int CompareWithLimit(const TFieldDescriptor& field, const uint8_t* value, const std::string& limit, uint16_t locale,
                     uint16_t sortId) {
  auto sign = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
  uint8_t bound[256] = {};
  switch (field.FieldType()) {
    case fldString:
      return EngineCompareText(locale, sortId, reinterpret_cast<const char*>(value), limit.c_str(), false, 0);
    case fldDate:
    case fldTime:
      DateTimeText(limit, field.FieldType(), bound);
      return sign(static_cast<int32_t>(le::Get32(value)), static_cast<int32_t>(le::Get32(bound)));
    case fldTimeStamp:
      DateTimeText(limit, fldTimeStamp, bound);
      return sign(le::GetDouble(value), le::GetDouble(bound));
    case fldSmallInt:
      return sign(int64_t{static_cast<int16_t>(le::Get16(value))}, int64_t{StrToInt(limit)});
    case fldWord:
      return sign(int64_t{le::Get16(value)}, int64_t{StrToInt(limit)});
    case fldInteger:
      return sign(int64_t{static_cast<int32_t>(le::Get32(value))}, int64_t{StrToInt(limit)});
    case fldLongWord:
      return sign(int64_t{le::Get32(value)}, StrToInt64(limit));
    case fldFloat:
      return sign(le::GetDouble(value), StrToFloat(limit));
    case fldExtended:
      return sign(ExtendedToDouble(value), StrToFloat(limit));
    case fldBCD:
      return sign(static_cast<int64_t>(le::Get64(value)), CurrencyToStoredBCD(field.Scale(), StrToCurr(limit)));
    default:
      return 0;
  }
}

// The field-reading routine of a computed field's expression: a column is
// the working field of its number in the record being evaluated.
void ReadColumn(void* context, const uint8_t* record, TExpressionNode& column) {
  auto* file = static_cast<TDataFile*>(context);
  std::memset(column.Value, 0, sizeof column.Value);
  if (column.FieldNo < 1 || column.FieldNo > file->WorkingFieldCount()) {
    column.IsNull = 1;
    return;
  }
  column.IsNull = file->GetField(column.FieldNo, record, column.Value) ? 1 : 0;
}

}  // namespace

void TDataFile::EvaluateComputedFields(uint8_t* buffer) {
  if (FComputedExpressions.empty()) return;
  const size_t count = std::min(FComputedExpressions.size(), FWorkingDescriptors.size());
  TExpressionNode result;
  uint8_t value[kExprValueSize];
  for (size_t i = 0; i < count; ++i) {
    const TFieldDescriptor& d = FWorkingDescriptors[i];
    const TExpressionNode* expression = FComputedExpressions[i].get();
    if (!expression || !d.Computed() || d.Offset() == 0) continue;
    std::memset(&result, 0, sizeof result);
    EvaluateExpression(expression, buffer, this, result, FHeader.SortId(), FHeader.Locale(), ReadColumn);
    uint8_t* flag = buffer + d.Offset();
    uint8_t* data = flag + 1;
    const int size = std::min<int>(d.DataSize(), kExprValueSize);
    std::memset(data, 0, d.DataSize());
    *flag = 0;
    if (result.IsNull || !CoerceValue(result, d, value)) continue;
    if (d.FieldType() == fldString) {
      // The text cut to the declared size; the last byte stays the terminator.
      const size_t length = strnlen(reinterpret_cast<const char*>(value), std::min<int>(d.DeclaredSize(), size));
      std::memcpy(data, value, length);
      *flag = length > 0 ? 1 : 0;
    } else {
      std::memcpy(data, value, size);
      *flag = 1;
    }
  }
}

TRecord* TDataFile::WithComputedFields(TRecord* record) {
  if (record && !FComputedExpressions.empty() && !record->Evaluated()) {
    EvaluateComputedFields(record->Buffer());
    record->SetEvaluated(true);
  }
  return record;
}

void TDataFile::InitRecordBuffer(uint8_t* buffer) {
  std::memset(buffer, 0, RecordBufferSize());
  bool anyDefault = false;
  for (const TFieldDescriptor& d : FStoredDescriptors) {
    if (d.HasDefaultValue()) anyDefault = true;
  }
  if (!anyDefault) return;
  TFormatSettingsSwap swap(FHeader.Locale(), FHeader.SortId());
  for (int n = 1; n <= WorkingFieldCount(); ++n) {
    const TFieldDescriptor& d = WorkingDescriptor(n);
    const std::string text = d.DefaultValue();
    if (d.Computed() || text.empty()) continue;
    uint8_t value[256] = {};
    TextToStored(d, text, value);
    SetField(n, buffer, value);
  }
}

void TDataFile::Validate(const uint8_t* buffer) {
  bool anyCheck = false;
  for (const TFieldDescriptor& d : FStoredDescriptors) {
    if (!d.Computed() && (d.Required() || d.HasMinValue() || d.HasMaxValue())) anyCheck = true;
  }
  if (!anyCheck) return;
  // Only a limit of a date, time, number with decimals or currency is read
  // under the table's format settings: a check that a value is there, a
  // whole number's limit and a text's (compared in the table's locale)
  // need none.
  auto readsFormatSettings = [](uint8_t type) {
    return type == fldDate || type == fldTime || type == fldTimeStamp || type == fldFloat || type == fldExtended ||
           type == fldBCD;
  };
  std::optional<TFormatSettingsSwap> swap;
  for (int n = 1; n <= StoredFieldCount(); ++n) {
    const TFieldDescriptor& d = StoredDescriptor(n);
    if (d.Computed() || !(d.Required() || d.HasMinValue() || d.HasMaxValue())) continue;
    uint8_t value[256] = {};
    const bool isNull = GetField(n, buffer, value, true);
    if (isNull) {
      if (d.Required()) FailField(qeValueRequired, d.FieldName());
      std::memset(value, 0, sizeof value);
    }
    const std::string minimum = d.MinValue();
    const std::string maximum = d.MaxValue();
    if (!swap && (!minimum.empty() || !maximum.empty()) && readsFormatSettings(d.FieldType())) swap.emplace(FHeader.Locale(), FHeader.SortId());
    if (!minimum.empty() && CompareWithLimit(d, value, minimum, FHeader.Locale(), FHeader.SortId()) < 0) {
      FailField(qeBelowMinimum, d.FieldName());
    }
    if (!maximum.empty() && CompareWithLimit(d, value, maximum, FHeader.Locale(), FHeader.SortId()) > 0) {
      FailField(qeAboveMaximum, d.FieldName());
    }
  }
}
