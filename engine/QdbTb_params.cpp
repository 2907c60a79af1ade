// The query's parameters: values with their data forms, the stored list and
// the binding handed to a statement (QdbTb.h).
#include "engine/QdbTb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/conversions.h"
#include "engine/sql_parser.h"
#include "platform/core/strings.h"
#include "platform/data/dbconsts.h"

namespace {

// Bytes of the data form of each type that has one; 0 for a string (its
// size follows the text), -1 for a type without a data form.
int FixedDataSize(TFieldType type) {
  // These sizes have to match what GetData appends and SetData takes: a Boolean travels as 16
  // bits, Currency as a double, BCD as a 64-bit integer. SetData compares them with the block's
  // size before Take reads, so a size set too low here would let Take run past the block.
  switch (type) {
    case ftString: return 0;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime: return 8;
    default: return -1;
  }
}

// T alone decides how many bytes are written, so GetData has to pass the very type that SetData
// takes back.
template <class T>
void Append(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Copying lets the data start at any address, aligned or not. The caller must know that sizeof(T)
// bytes are there; SetData checks that first.
template <class T>
T Take(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

// Day number (1 January of year 1 is day 1) and milliseconds of the day of
// a date and time; the time of day counts away from 30 December 1899 for
// dates before it, as the fraction does.
struct TDayAndTime {
  int32_t Day;
  int32_t Time;
};

// A value beyond the days a day number holds is held at the nearer end
// before it is split: its fraction, taken of the unheld value, would not fit
// the 32 bits of the time.
TDayAndTime SplitDateTime(TDateTime value) {
  // NaN would pass through the clamp into an undefined integer cast, so a value that is not finite
  // becomes time 0 of 30 December 1899.
  if (!std::isfinite(value)) return {kDateDelta, 0};
  value = std::clamp(value, -700000.0, 3000000.0);
  const double whole = std::trunc(value);
  // The absolute value keeps Time from going negative: -1.25 splits into -1 and 0.25 of a day,
  // hence day kDateDelta - 1 and 21,600,000 ms.
  double ms = std::round(std::fabs(value - whole) * kMSecsPerDay);
  int32_t day = static_cast<int32_t>(whole) + kDateDelta;
  // Rounding can reach a whole day: the fraction of 1.999999999999 comes to 86,400,000 ms, which
  // is carried to day kDateDelta + 2 at time 0.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    day += value < 0 ? -1 : 1;
  }
  return {day, static_cast<int32_t>(ms)};
}

// For day kDateDelta - 1 and 21,600,000 ms the result is -1 - 0.25 = -1.25; adding the fraction
// there would give -0.75, which lies on another day.
TDateTime JoinDateTime(int32_t day, int32_t time) {
  const double days = static_cast<double>(day) - kDateDelta;
  const double fraction = static_cast<double>(time) / kMSecsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

// The stored list's reader: every read is bounded by the stream, and a
// short one is the list's own error.
class TParamReader {
 public:
  explicit TParamReader(TStream& stream) : FStream(stream) {}
  void Bytes(void* buffer, uint32_t count) {
    // Empty names and values are legal, so a count of 0 succeeds without touching the stream or
    // the buffer pointer.
    if (count > 0 && FStream.Read(buffer, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
      DatabaseError(SBadParamData);
  }
  uint8_t U8() {
    uint8_t v;
    Bytes(&v, 1);
    return v;
  }
  // The low byte comes first whatever the machine's own order, as PutU16 writes it: bytes 34 12
  // (hex) read as 1234 (hex).
  uint16_t U16() {
    uint8_t b[2];
    Bytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
  }
  // A count or length of the given width, refused when more bytes than
  // remain in the stream would be needed to hold it.
  uint32_t Length(bool wide) {
    uint32_t n = wide ? U32() : U16();
    if (n > Remaining()) DatabaseError(SBadParamData);
    return n;
  }
  // A position at or past the end counts as nothing left, so a negative difference cannot turn
  // into a huge unsigned one.
  uint64_t Remaining() {
    int64_t left = FStream.Size() - FStream.Position();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
  }

 private:
  // Borrowed, so the reader must not outlive it; reading moves the stream's own position.
  TStream& FStream;
};

// Bits above the sixteenth are lost, which is why WriteData turns to the wide form for a list of
// more than 65535 parameters.
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// --------------------------------------------------------------- parameter

TQdbParam::TQdbParam(TQdbParams* owner, TParamType paramType) : FParamList(owner), FParamType(paramType) {}

// The old value is dropped for a placeholder 0 while FNull and FBound stay as they were. Set the
// type first and the value after it, as SetTyped does.
void TQdbParam::SetDataType(TFieldType value) {
  FData = Variant(int32_t{0});
  FDataType = value;
}

// The typed setters below all end here. FBound is what stops TQdbQuery::SetParamsFromCursor from
// replacing the value with a field of the data source.
void TQdbParam::SetTyped(TFieldType type, Variant value) {
  SetDataType(type);
  FData = std::move(value);
  FBound = true;
  FNull = false;
}

void TQdbParam::SetAsString(const std::string& value) { SetTyped(ftString, Variant(value)); }
void TQdbParam::SetAsSmallInt(int16_t value) { SetTyped(ftSmallint, Variant(value)); }
void TQdbParam::SetAsInteger(int32_t value) { SetTyped(ftInteger, Variant(value)); }
void TQdbParam::SetAsWord(uint16_t value) { SetTyped(ftWord, Variant(value)); }
void TQdbParam::SetAsBoolean(bool value) { SetTyped(ftBoolean, Variant(value)); }
void TQdbParam::SetAsFloat(double value) { SetTyped(ftFloat, Variant(value)); }
void TQdbParam::SetAsCurrency(Currency value) { SetTyped(ftCurrency, Variant(value)); }
void TQdbParam::SetAsBCD(Currency value) { SetTyped(ftBCD, Variant(value)); }
void TQdbParam::SetAsDate(TDateTime value) { SetTyped(ftDate, Variant::FromDateTime(value)); }
void TQdbParam::SetAsTime(TDateTime value) { SetTyped(ftTime, Variant::FromDateTime(value)); }
void TQdbParam::SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, Variant::FromDateTime(value)); }

// The type and FBound are kept, so a parameter that was bound before stays bound and is sent as a
// null of its type.
void TQdbParam::Clear() {
  FNull = true;
  FData = Variant(int32_t{0});
}

void TQdbParam::Assign(TPersistent* source) {
  if (auto* param = dynamic_cast<TQdbParam*>(source)) {
    FDataType = param->FDataType;
    FNull = param->FNull;
    FData = param->FData;
    FBound = param->FBound;
    FName = param->FName;
    // A kind that is already set survives. The lists built with ptUnknown, as in
    // TQdbParams::Assign, take the source's kind here.
    if (FParamType == ptUnknown) FParamType = param->FParamType;
    return;
  }
  if (auto* field = dynamic_cast<TField*>(source)) {
    AssignField(field);
    return;
  }
  TPersistent::Assign(source);
}

void TQdbParam::AssignField(TField* field) {
  // A long memo binds as text; any other field type keeps its own.
  if (field->DataType() == ftMemo && field->Size() >= 256) FDataType = ftString;
  else FDataType = field->DataType();
  // A null field leaves the placeholder 0 as data, yet the parameter still counts as bound: null
  // is a value like another here.
  FNull = field->IsNull();
  FData = FNull ? Variant(int32_t{0}) : field->Value();
  FBound = true;
  FName = field->FieldName();
}

void TQdbParam::AssignTo(TPersistent* dest) {
  if (auto* field = dynamic_cast<TField*>(dest)) {
    // FData of a null parameter may be just the placeholder 0, which must not reach the field as a
    // real value.
    if (FNull) field->Clear();
    else field->SetValue(FData);
    return;
  }
  TPersistent::AssignTo(dest);
}

int TQdbParam::GetDataSize() const {
  // FixedDataSize gives -1 for ftUnknown too, so this test comes first to report the missing type
  // with its own message.
  if (FDataType == ftUnknown) DatabaseErrorFmt(SParamUnknownType, {FName});
  int size = FixedDataSize(FDataType);
  if (size < 0) DatabaseErrorFmt(SParamUnsupportedType, {FName});
  // The extra byte is the closing NUL: "abc" needs 4. The cap of INT32_MAX - 1 leaves room for it
  // within an int.
  if (FDataType == ftString) return static_cast<int>(std::min<size_t>(VarToStr(FData).size(), INT32_MAX - 1)) + 1;
  return size;
}

std::vector<uint8_t> TQdbParam::GetData() const {
  GetDataSize();  // the type errors
  std::vector<uint8_t> out;
  // A null date or time is written as a fixed neutral value instead of converting FData. The null
  // state itself is not in these bytes: WriteData and BuildParamBinding store it in a byte of
  // their own.
  const bool nullDate = FNull && (FDataType == ftDate || FDataType == ftTime || FDataType == ftDateTime);
  switch (FDataType) {
    case ftString: {
      std::string text = VarToStr(FData);
      out.assign(text.begin(), text.end());
      out.push_back(0);
      break;
    }
    case ftSmallint: Append(out, static_cast<int16_t>(FData.AsInteger())); break;
    case ftWord: Append(out, static_cast<uint16_t>(FData.AsInteger())); break;
    case ftBoolean: Append(out, static_cast<uint16_t>(FData.AsBoolean() ? 1 : 0)); break;
    case ftInteger:
    case ftAutoInc: Append(out, FData.AsInteger()); break;
    case ftFloat: Append(out, FData.AsFloat()); break;
    case ftCurrency: Append(out, FData.AsCurrency().ToDouble()); break;
    case ftBCD: Append(out, CurrencyToStoredBCD(4, FData.AsCurrency())); break;
    case ftDate: Append(out, nullDate ? kDateDelta : SplitDateTime(FData.AsDateTime()).Day); break;
    case ftTime: Append(out, nullDate ? int32_t{0} : SplitDateTime(FData.AsDateTime()).Time); break;
    case ftDateTime: {
      const TDayAndTime t = nullDate ? TDayAndTime{kDateDelta, 0} : SplitDateTime(FData.AsDateTime());
      // Day and time share one double of milliseconds. Time is added for early dates as well, so
      // the sum splits again into a whole day and a time that is not negative.
      Append(out, static_cast<double>(t.Day) * kMSecsPerDay + t.Time);
      break;
    }
    default: break;
  }
  return out;
}

// The value goes through the typed setters, which leave the parameter bound and not null; a caller
// with other flags, such as ReadData, must set them afterwards.
void TQdbParam::SetData(TFieldType dataType, const uint8_t* data, size_t size) {
  const int need = FixedDataSize(dataType);
  if (dataType == ftUnknown) DatabaseErrorFmt(SParamUnknownType, {FName});
  if (need < 0) DatabaseErrorFmt(SParamUnsupportedType, {FName});
  // A longer block is accepted and its tail ignored. A string needs 0 bytes, so it passes with a
  // block of any size.
  if (static_cast<size_t>(need) > size) DatabaseError(SBadParamData);
  switch (dataType) {
    case ftString: {
      // The text ends at the first NUL or, without one, at the end of the block: 'a', 'b', NUL
      // gives two characters, and an empty block gives an empty text.
      const void* end = size > 0 ? std::memchr(data, 0, size) : nullptr;
      size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
      SetAsString(std::string(reinterpret_cast<const char*>(data), length));
      break;
    }
    case ftSmallint: SetAsSmallInt(Take<int16_t>(data)); break;
    case ftWord: SetAsWord(Take<uint16_t>(data)); break;
    case ftBoolean: SetAsBoolean(Take<uint16_t>(data) != 0); break;
    case ftInteger: SetAsInteger(Take<int32_t>(data)); break;
    case ftAutoInc:
      // Written like an integer; read back as one of its own type so that a
      // list holding a parameter filled from an auto-increment field loads.
      SetTyped(ftAutoInc, Variant(Take<int32_t>(data)));
      break;
    case ftFloat: SetAsFloat(Take<double>(data)); break;
    case ftCurrency: {
      const double v = Take<double>(data);
      // llround has no defined result for NaN or for a number beyond its integer range, so such
      // values are refused before scaling.
      if (!std::isfinite(v) || std::fabs(v) > 9.2e14) DatabaseError(SBadParamData);
      SetAsCurrency(Currency::FromRaw(std::llround(v * Currency::kScale)));
      break;
    }
    case ftBCD: SetAsBCD(StoredBCDToCurrency(Take<int64_t>(data))); break;
    case ftDate: SetAsDate(JoinDateTime(Take<int32_t>(data), 0)); break;
    // Day kDateDelta contributes 0, which leaves the fraction alone: 21,600,000 ms becomes 0.25.
    case ftTime: SetAsTime(JoinDateTime(kDateDelta, Take<int32_t>(data))); break;
    case ftDateTime: {
      const double ms = Take<double>(data);
      if (!std::isfinite(ms) || std::fabs(ms) > 1e15) DatabaseError(SBadParamData);
      // floor keeps the time from going negative for day numbers below 0: -64,800,000 ms is day -1
      // plus 21,600,000 ms, where truncation would give day 0 and a negative time. The limit above
      // keeps the day within 32 bits.
      const double days = std::floor(ms / kMSecsPerDay);
      SetAsDateTime(JoinDateTime(static_cast<int32_t>(days), static_cast<int32_t>(ms - days * kMSecsPerDay)));
      break;
    }
    default: break;
  }
}

// ------------------------------------------------------------------- list

TQdbParams::~TQdbParams() = default;

TQdbParam* TQdbParams::Param(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)].get();
}

// The lookup goes on by name, so when several parameters share a name each of their indexes yields
// the first one. Use Param for the entry at the exact position.
TQdbParam* TQdbParams::Items(int index) const { return ParamByName(Param(index)->Name()); }

// Case is ignored and the first match wins.
TQdbParam* TQdbParams::FindParam(std::string_view name) const {
  for (const auto& p : FItems)
    if (AnsiSameText(p->Name(), name)) return p.get();
  return nullptr;
}

TQdbParam* TQdbParams::ParamByName(std::string_view name) const {
  TQdbParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(SParameterNotFound, {name});
  return p;
}

// The list owns the parameter. The pointer stays good while the list grows, since the items are
// allocated one by one, but not past Clear, Assign or ReadData.
TQdbParam* TQdbParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  auto p = std::make_unique<TQdbParam>(this, paramType);
  p->SetName(name);
  p->SetDataType(dataType);
  FItems.push_back(std::move(p));
  return FItems.back().get();
}

// Names must match exactly here, case included, unlike in FindParam. The first match supplies the
// values; a parameter without one keeps its own.
void TQdbParams::AssignValues(const TQdbParams& other) {
  for (const auto& own : FItems) {
    for (const auto& theirs : other.FItems) {
      if (theirs->Name() == own->Name()) {
        own->Assign(theirs.get());
        break;
      }
    }
  }
}

void TQdbParams::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TQdbParams*>(source)) {
    if (other == this) return;
    // The copies are gathered apart and swapped in at the end, so an exception on the way leaves
    // the present list whole.
    std::vector<std::unique_ptr<TQdbParam>> items;
    for (const auto& theirs : other->FItems) {
      auto p = std::make_unique<TQdbParam>(this, ptUnknown);
      p->Assign(theirs.get());
      items.push_back(std::move(p));
    }
    FItems = std::move(items);
    return;
  }
  TPersistent::Assign(source);
}

void TQdbParams::AssignTo(TPersistent* dest) {
  if (auto* other = dynamic_cast<TQdbParams*>(dest)) {
    other->Assign(this);
    return;
  }
  TPersistent::AssignTo(dest);
}

void TQdbParams::Clear() { FItems.clear(); }

// Order counts, as entries are compared position by position. The variant's type counts beside its
// value, so an integer 1 differs from a float 1.0.
bool TQdbParams::IsEqual(const TQdbParams& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TQdbParam& a = *FItems[i];
    const TQdbParam& b = *other.FItems[i];
    if (a.FData.VarType() != b.FData.VarType() || !(a.FData == b.FData) || a.FName != b.FName ||
        a.FDataType != b.FDataType || a.FNull != b.FNull || a.FBound != b.FBound || a.FParamType != b.FParamType)
      return false;
  }
  return true;
}

void TQdbParams::WriteData(TStream& stream) const {
  // The narrow form has a 16-bit count and 8-bit name lengths; one name over 255 bytes or more
  // than 65535 entries turns the whole list to 32-bit fields. One ftUnknown parameter named "ID"
  // takes 11 narrow bytes: version 2, count 2, name length 1, name 2, kind 1, type 1, flags 2.
  bool wide = FItems.size() > UINT16_MAX;
  for (const auto& p : FItems) wide = wide || p->Name().size() > UINT8_MAX;
  std::vector<uint8_t> out;
  PutU16(out, wide ? 2 : 1);
  if (wide) PutU32(out, static_cast<uint32_t>(FItems.size()));
  else PutU16(out, static_cast<uint32_t>(FItems.size()));
  for (const auto& p : FItems) {
    if (wide) PutU32(out, static_cast<uint32_t>(p->Name().size()));
    else out.push_back(static_cast<uint8_t>(p->Name().size()));
    out.insert(out.end(), p->Name().begin(), p->Name().end());
    out.push_back(static_cast<uint8_t>(p->ParamType()));
    out.push_back(static_cast<uint8_t>(p->DataType()));
    // An untyped parameter has no data form, so neither a size nor data is stored; ReadData skips
    // them by the same test.
    if (p->DataType() != ftUnknown) {
      std::vector<uint8_t> data = p->GetData();
      if (data.size() > static_cast<size_t>(kMaxParamDataSize))
        DatabaseErrorFmt(SParamTooBig, {p->Name(), std::to_string(kMaxParamDataSize)});
      if (wide) PutU32(out, static_cast<uint32_t>(data.size()));
      else PutU16(out, static_cast<uint32_t>(data.size()));
      out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(p->IsNull() ? 1 : 0);
    out.push_back(p->Bound() ? 1 : 0);
  }
  // The stream is touched once, after the list is complete, so an unsupported type or an oversized
  // value raises before anything is written.
  stream.WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
}

void TQdbParams::ReadData(TStream& stream) {
  TParamReader in(stream);
  const uint16_t version = in.U16();
  if (version > 2) DatabaseError(SBadParamData);
  const bool wide = version == 2;
  // An entry takes at least five bytes, so a count above the bytes remaining cannot be honest and
  // is refused before the loop.
  const uint32_t count = in.Length(wide);
  std::vector<std::unique_ptr<TQdbParam>> items;
  for (uint32_t i = 0; i < count; ++i) {
    auto p = std::make_unique<TQdbParam>(this, ptUnknown);
    const uint32_t nameLength = wide ? in.Length(true) : in.U8();
    std::string name(nameLength, '\0');
    in.Bytes(name.data(), nameLength);
    // The name goes in before the data so that errors raised by SetData can quote it.
    p->SetName(name);
    p->SetParamType(static_cast<TParamType>(in.U8()));
    const uint8_t dataType = in.U8();
    // The byte is checked before it is cast to the enumeration; a type within the range but
    // without a data form is refused later by SetData.
    if (dataType > ftCursor) DatabaseErrorFmt(SParamUnsupportedType, {name});
    p->SetDataType(static_cast<TFieldType>(dataType));
    if (dataType != ftUnknown) {
      // A value never holds more than a writer stores.
      const uint32_t size = in.Length(wide);
      if (size > static_cast<uint32_t>(kMaxParamDataSize)) DatabaseError(SBadParamData);
      std::vector<uint8_t> data(size);
      in.Bytes(data.data(), size);
      p->SetData(static_cast<TFieldType>(dataType), data.data(), data.size());
    }
    // These come after SetData, whose setters would overwrite both flags.
    p->FNull = in.U8() != 0;
    p->FBound = in.U8() != 0;
    items.push_back(std::move(p));
  }
  // The old list is given up at this point and not before, so a damaged stream leaves it as it
  // was.
  FItems = std::move(items);
}

std::vector<TQdbBinaryProperty> TQdbParams::DefineProperties(const TQdbParams* ancestor) {
  TQdbBinaryProperty data;
  data.Name = "Data";
  data.ReadData = [this](TStream& s) { ReadData(s); };
  data.WriteData = [this](TStream& s) { WriteData(s); };
  // With an ancestor the list is stored when it differs from the ancestor's, even if it is empty;
  // without one, when it has entries.
  data.Store = ancestor != nullptr ? !IsEqual(*ancestor) : Count() > 0;
  return {std::move(data)};
}

// ---------------------------------------------------------------- binding

TQdbParamBinding BuildParamBinding(const TQdbParams& params) {
  size_t total = 0;
  // One byte more than the data is reserved for the null flag. This pass also raises the type
  // errors before anything is built.
  for (int i = 0; i < params.Count(); ++i) total += static_cast<size_t>(params.Items(i)->GetDataSize()) + 1;
  TQdbParamBinding binding;
  binding.Buffer.reserve(total);
  for (int i = 0; i < params.Count(); ++i) {
    const TQdbParam& p = *params.Items(i);
    const std::vector<uint8_t> data = p.GetData();
    // Offsets are 16-bit: a value past them cannot be given to a statement.
    if (binding.Buffer.size() > UINT16_MAX) TExpressionParser::SqlError("Internal parameter error");
    TFieldDescriptor d;
    d.SetFieldNumber(static_cast<int16_t>(std::min(i + 1, static_cast<int>(INT16_MAX))));
    d.SetFieldName(p.Name().substr(0, kMaxFieldNameLength));
    d.SetFieldType(EngineTypeOf(p.DataType()));  // GetData refused a type without a data form
    d.SetSubtype(0);
    // A text longer than a descriptor's size still ends with its NUL in the
    // buffer; the statement refuses it by length.
    d.SetDataSize(static_cast<uint8_t>(std::min<size_t>(data.size(), UINT8_MAX)));
    if (p.DataType() == ftBCD) d.SetScale(4);
    // The offset points at the flag byte, with the data right behind it. An integer followed by
    // the text "ab" gives offsets 0 and 5 and a buffer of 9 bytes: 1 + 4, then 1 + 3.
    d.SetOffset(static_cast<uint16_t>(binding.Buffer.size()));
    binding.Buffer.push_back(p.IsNull() ? 0 : 1);
    binding.Buffer.insert(binding.Buffer.end(), data.begin(), data.end());
    binding.Descriptors.push_back(d);
  }
  return binding;
}
