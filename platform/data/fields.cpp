// TField and its typed descendants. A field holds no value: it converts
// between the dataset's native data forms (db.h) and the types callers ask
// for, and leaves buffer choice to the dataset.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/core/sysutils.h"
#include "platform/data/db.h"
#include "platform/data/db_text.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string PictureText(const std::string& picture, double v) { return FormatFloat(picture, v); }

// The number of decimals is read from FormatSettings on each call, so a changed setting shows the
// next time the text is fetched.
std::string MoneyText(double v) { return FloatToStrF(v, ffCurrency, 15, FormatSettings.CurrencyDecimals); }

}  // namespace

// The table is indexed by the enum's numeric value, so its order has to follow TFieldType's
// declaration. A value outside the table gives "Unknown" instead of reading past its end.
std::string FieldTypeName(TFieldType type) {
  static const char* const names[] = {"Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float",
                                      "Currency", "BCD", "Date", "Time", "DateTime", "Bytes", "VarBytes",
                                      "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo", "ParadoxOle", "DBaseOle",
                                      "TypedBinary", "Cursor"};
  int i = static_cast<int>(type);
  return i >= 0 && i < static_cast<int>(std::size(names)) ? names[i] : "Unknown";
}

// Returns nullptr for a type that has no field class, so callers have to test the result. The new
// field is handed to owner but is not attached to a dataset; that takes SetDataSet.
TField* CreateFieldOfType(TFieldType type, TComponent* owner) {
  switch (type) {
    case ftString: return new TStringField(owner);
    case ftSmallint: return new TSmallintField(owner);
    case ftInteger: return new TIntegerField(owner);
    case ftWord: return new TWordField(owner);
    case ftBoolean: return new TBooleanField(owner);
    case ftFloat: return new TFloatField(owner);
    case ftCurrency: return new TCurrencyField(owner);
    case ftBCD: return new TBCDField(owner);
    case ftDate: return new TDateField(owner);
    case ftTime: return new TTimeField(owner);
    case ftDateTime: return new TDateTimeField(owner);
    case ftBytes: return new TBytesField(owner);
    case ftVarBytes: return new TVarBytesField(owner);
    case ftAutoInc: return new TAutoIncField(owner);
    case ftMemo: return new TMemoField(owner);
    case ftGraphic: return new TGraphicField(owner);
    // These types share one class and differ just in the stored type, which TBlobField::GetText
    // later reads to choose its text.
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: {
      auto* f = new TBlobField(owner);
      f->SetBlobType(type);
      return f;
    }
    default: return nullptr;
  }
}

// ------------------------------------------------------------------- TField

TField::TField(TComponent* owner) : TComponent(owner) {}

// Leaves the list directly instead of through SetDataSet(nullptr), whose check for an inactive
// dataset could throw out of a destructor. Without the removal the dataset would keep a dangling
// pointer.
TField::~TField() {
  if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
}

void TField::CheckInactive() const {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
}

// Both datasets are checked before either list is touched, so an exception leaves the field where
// it was. The field is then taken out of the old list, repointed, and appended to the end of the
// new one.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    // A field without a name skips the duplicate test, so several unnamed fields can share a
    // dataset; SetFieldName makes the test once they get names.
    if (!fieldName_.empty() && dataSet->FindField(fieldName_) != nullptr)
      DatabaseErrorFmt(SDuplicateFieldName, {fieldName_});
  }
  if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->fields_.Add(this);
}

void TField::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  if (dataSet_ != nullptr) {
    dataSet_->CheckInactive();
    TField* other = dataSet_->FindField(name);
    // Finding this very field is no conflict, which lets a rename change nothing but letter case.
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateFieldName, {name});
  }
  fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == fieldKind_) return;
  CheckInactive();
  fieldKind_ = kind;
}

void TField::SetSize(int size) {
  CheckInactive();
  if (size < 0) DatabaseError(SInvalidFieldSize);
  size_ = size;
}

// Gives -1 for a field without a dataset.
int TField::Index() const { return dataSet_ != nullptr ? dataSet_->fields_.IndexOf(this) : -1; }

void TField::SetIndex(int index) {
  if (dataSet_ == nullptr) return;
  dataSet_->fields_.SetFieldIndex(this, index);
}

// Relies on the enum keeping the blob types in one unbroken run from ftBlob to ftTypedBinary. A
// new blob type placed outside that run would not be recognised here.
bool TField::IsBlob() const { return dataType_ >= ftBlob && dataType_ <= ftTypedBinary; }

// Does nothing while the dataset is closed. Setters pass true when the change can alter the
// arrangement of columns or controls, and false when the shown text alone has to be redrawn.
void TField::PropertyChanged(bool layoutAffected) {
  if (dataSet_ != nullptr && dataSet_->Active())
    dataSet_->DataEvent(layoutAffected ? deLayoutChange : deDataSetChange, 0);
}

void TField::SetReadOnly(bool v) {
  if (v == readOnly_) return;
  readOnly_ = v;
  PropertyChanged(true);
}

void TField::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  PropertyChanged(true);
}

void TField::SetDisplayLabel(const std::string& label) {
  // A label equal to the field name is stored as empty, so that a later SetFieldName does not
  // leave the old name behind as a label.
  std::string value = label == fieldName_ ? std::string() : label;
  if (value == displayLabel_) return;
  displayLabel_ = value;
  PropertyChanged(true);
}

void TField::SetDisplayWidth(int width) {
  if (width == displayWidth_) return;
  displayWidth_ = width;
  PropertyChanged(true);
}

void TField::SetAlignment(TAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  PropertyChanged(false);
}

void TField::SetLookupDataSet(TDataSet* ds) {
  if (ds == lookupDataSet_) return;
  CheckInactive();
  if (ds != nullptr && ds == dataSet_) DatabaseError(SCircularReference);
  lookupDataSet_ = ds;
  // Asks the lookup dataset to tell this field's dataset when it is destroyed, since the field
  // keeps a plain pointer to it.
  if (ds != nullptr && dataSet_ != nullptr) ds->FreeNotification(dataSet_);
}

void TField::AccessError(const char* typeName) const { DatabaseErrorFmt(SFieldAccessError, {DisplayName(), typeName}); }

void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
  DatabaseErrorFmt(SFieldRangeError, {value, DisplayName(), min, max});
}

// Returns false when the value is null, in which case buffer must not be relied on. A null buffer
// asks only whether a value exists, which is how IsNull works. Otherwise buffer needs room for
// DataSize() bytes in the field's native form.
bool TField::GetData(void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  if (validating_) {
    // While OnValidate runs, a null value buffer means that the field is being cleared, so the
    // handler sees a null field.
    if (valueBuffer_ == nullptr) return false;
    if (buffer != nullptr) std::memcpy(buffer, valueBuffer_, static_cast<size_t>(DataSize()));
    return true;
  }
  return dataSet_->GetFieldData(this, buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  dataSet_->SetFieldData(this, buffer);
}

// Runs the handler against a value that is not stored yet. The handler refuses the value by
// throwing, and the exception passes on to the caller.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // Reading the field inside the handler gives the value being stored.
  bool wasValidating = validating_;
  // The previous state is saved, not just reset, so a validation started from inside the handler
  // hands back the outer one's buffer when it ends.
  const void* oldBuffer = valueBuffer_;
  validating_ = true;
  valueBuffer_ = buffer;
  try {
    OnValidate(this);
  } catch (...) {
    // The state has to be restored before the exception leaves; otherwise later reads would still
    // use the caller's buffer, which may be gone by then.
    validating_ = wasValidating;
    valueBuffer_ = oldBuffer;
    throw;
  }
  validating_ = wasValidating;
  valueBuffer_ = oldBuffer;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

bool TField::IsNull() { return !GetData(nullptr); }

// A data field follows its dataset. A lookup field can be modified when its key fields all can,
// since its value is chosen through them. The remaining kinds accept input only while a search key
// is being entered.
bool TField::CanModify() const {
  if (readOnly_ || dataSet_ == nullptr) return false;
  if (fieldKind_ == fkLookup) {
    for (TField* key : dataSet_->GetFieldList(keyFields_))
      if (!key->CanModify()) return false;
    // With no key fields there was nothing in the loop to refuse the change, so that case is
    // refused here.
    return !keyFields_.empty();
  }
  if (fieldKind_ != fkData) return dataSet_->State() == dsSetKey;
  return dataSet_->CanModify();
}

void TField::FocusControl() {
  if (dataSet_ == nullptr || !dataSet_->Active()) return;
  TField* field = this;
  // The event carries the address of a local pointer to the field, valid only until DataEvent
  // returns, so a receiver must not keep it.
  dataSet_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

// The cast matters where char is signed: an accented letter such as 0xE9 would be -23 and fail the
// test, while as unsigned it is 233 and passes.
bool TField::IsValidChar(char c) const { return static_cast<unsigned char>(c) >= ' ' || c == '\t'; }

// A null source clears the field. Another field is copied through a Variant, so a null value stays
// null and this field's class does the type conversion. Other sources are left to TComponent.
void TField::Assign(TPersistent* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (auto* other = dynamic_cast<TField*>(source)) {
    SetAsVariant(other->AsVariant());
    return;
  }
  TComponent::Assign(source);
}

// Null and empty variants end in Clear here, so the SetVarValue overrides deal with real values
// when called this way.
void TField::SetAsVariant(const Variant& v) {
  if (VarIsNull(v) || VarIsEmpty(v)) Clear();
  else SetVarValue(v);
}

// These state values live in the dataset, not in the field, so the four accessors need a field
// that is attached to one.
Variant TField::OldValue() { return dataSet_->GetStateFieldValue(dsOldValue, this); }
Variant TField::NewValue() { return dataSet_->GetStateFieldValue(dsNewValue, this); }
void TField::SetNewValue(const Variant& v) { dataSet_->SetStateFieldValue(dsNewValue, this, v); }
Variant TField::CurValue() { return dataSet_->GetStateFieldValue(dsCurValue, this); }

// Gives the text for editing, DisplayText the one for showing; the last argument tells the two
// apart. A handler replaces GetText completely, so one that assigns nothing produces an empty
// text.
std::string TField::Text() {
  std::string text;
  if (OnGetText) OnGetText(this, text, false);
  else GetText(text, false);
  return text;
}

std::string TField::DisplayText() {
  std::string text;
  if (OnGetText) OnGetText(this, text, true);
  else GetText(text, true);
  return text;
}

void TField::SetText(const std::string& text) {
  if (OnSetText) OnSetText(this, text);
  else SetTextValue(text);
}

void TField::GetText(std::string& text, bool) { text = GetAsString(); }
void TField::SetTextValue(const std::string& text) { SetAsStringValue(text); }

// The base accessors refuse, and a descendant overrides those its data can serve. They need no
// return statement because AccessError ends in DatabaseErrorFmt, which does not return.
std::string TField::GetAsString() { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
double TField::GetAsFloat() { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
// Currency goes through the float accessors by default, so a class that overrides just those gets
// currency access too, with the precision of a double.
Currency TField::GetAsCurrency() { return dbtext::DoubleToCurr(GetAsFloat()); }
void TField::SetAsCurrencyValue(Currency v) { SetAsFloatValue(v.ToDouble()); }
bool TField::GetAsBoolean() { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
Variant TField::GetAsVariant() { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

// ------------------------------------------------------------- TStringField

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  TField::SetSize(20);
}

// A null field gives an empty string, the same as a stored empty text; IsNull tells them apart.
std::string TStringField::GetAsString() {
  // One byte beyond DataSize() stays zero, so even a value that fills the whole buffer is
  // terminated.
  std::vector<char> buffer(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!GetData(buffer.data())) return {};
  return std::string(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(DataSize())));
}

// Text longer than Size() is cut without an error: with a size of 5, "Johnson" is stored as
// "Johns". An empty text is stored as such and does not make the field null. DataSize() must be at
// least Size() for the copy to fit.
void TStringField::SetAsStringValue(const std::string& v) {
  // Most fields' text fits the room on the stack; a longer field's takes the heap.
  const size_t size = static_cast<size_t>(DataSize());
  char room[256];
  std::vector<char> heap;
  char* buffer = room;
  if (size > sizeof room) {
    heap.resize(size);
    buffer = heap.data();
  }
  // Clearing the whole buffer ends the text for GetAsString and keeps leftover stack bytes out of
  // the record.
  std::memset(buffer, 0, size);
  size_t n = std::min(v.size(), static_cast<size_t>(Size()));
  std::memcpy(buffer, v.data(), n);
  SetData(buffer);
}

int32_t TStringField::GetAsInteger() {
  std::string s = GetAsString();
  int64_t v;
  // Parsing into 64 bits lets a number such as 3000000000 be rejected instead of wrapping. The
  // range is looked at only after a successful parse, when v has a value.
  if (!dbtext::TryParseInt(s, v) || v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(Quote(s) + " is not a valid integer value");
  return static_cast<int32_t>(v);
}

void TStringField::SetAsIntegerValue(int32_t v) { SetAsStringValue(dbtext::IntText(v)); }
double TStringField::GetAsFloat() { return dbtext::ParseFloat(GetAsString()); }
void TStringField::SetAsFloatValue(double v) { SetAsStringValue(dbtext::FloatText(v)); }

// Looks at the first character alone, so "Yes" and "true" are true. Other text, an empty or null
// value and "1" included, is false without an error.
bool TStringField::GetAsBoolean() {
  std::string s = GetAsString();
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBooleanValue(bool v) { SetAsStringValue(v ? "T" : "F"); }
TDateTime TStringField::GetAsDateTime() { return dbtext::ParseDateTime(GetAsString()); }
void TStringField::SetAsDateTimeValue(TDateTime v) { SetAsStringValue(dbtext::DateTimeText(v)); }

Variant TStringField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsString());
}

void TStringField::SetVarValue(const Variant& v) { SetAsStringValue(v.AsString()); }

// ------------------------------------------------------------ numeric fields

TNumericField::TNumericField(TComponent* owner) : TField(owner) { SetAlignment(taRightJustify); }

// Formats change the shown text but not the stored value or the column layout, hence the false
// passed on. Equal formats return early to spare attached controls a redraw.
void TNumericField::SetDisplayFormat(const std::string& f) {
  if (f == displayFormat_) return;
  displayFormat_ = f;
  PropertyChanged(false);
}

void TNumericField::SetEditFormat(const std::string& f) {
  if (f == editFormat_) return;
  editFormat_ = f;
  PropertyChanged(false);
}

TIntegerField::TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger, INT32_MIN, INT32_MAX) {}

// Shared by the integer types. The range given here is the one the native storage can hold, and
// SetAsIntegerValue depends on it before narrowing to 16 bits.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int32_t minRange, int32_t maxRange)
    : TNumericField(owner), minRange_(minRange), maxRange_(maxRange) {
  SetDataType(type);
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint, -32768, 32767) {}
TWordField::TWordField(TComponent* owner) : TIntegerField(owner, ftWord, 0, 65535) {}
TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc, INT32_MIN, INT32_MAX) {}

bool TIntegerField::IsValidChar(char c) const { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }

// Reads the value in its native width and widens it to 32 bits. The local variable has to match
// the stored size, since the dataset writes straight into it. Returns false and leaves value
// untouched when the field is null.
bool TIntegerField::GetValue(int32_t& value) {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case ftWord: {
      // Read as unsigned, so a stored 65535 stays 65535 instead of becoming -1.
      uint16_t v;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    default: {
      int32_t v;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
  }
}

std::string TIntegerField::GetAsString() {
  int32_t v;
  return GetValue(v) ? dbtext::IntText(v) : std::string();
}

void TIntegerField::SetAsStringValue(const std::string& v) {
  std::string s = v;
  // Empty or all-blank text means no value, so the field becomes null, not zero.
  if (s.find_first_not_of(' ') == std::string::npos) {
    Clear();
    return;
  }
  int64_t n;
  if (!dbtext::TryParseInt(s, n)) DatabaseErrorFmt(SInvalidIntegerValue, {s, DisplayName()});
  // Catches values that the cast below would wrap. The narrower limits of smallint and word
  // fields, and those set by the user, are checked in SetAsIntegerValue.
  if (n < INT32_MIN || n > INT32_MAX) RangeError(s, dbtext::IntText(minRange_), dbtext::IntText(maxRange_));
  SetAsIntegerValue(static_cast<int32_t>(n));
}

int32_t TIntegerField::GetAsInteger() {
  int32_t v;
  return GetValue(v) ? v : 0;
}

// The other setters end here, so this is where the limits are enforced before the value is
// narrowed and stored.
void TIntegerField::SetAsIntegerValue(int32_t v) {
  int32_t lo = minRange_, hi = maxRange_;
  // Both limits at zero mean that none are set. Once one is set, both apply: a maximum of 100 with
  // the minimum left at 0 also rejects -5. They can narrow the type's range but not widen it, so a
  // smallint with a maximum of 100000 still stops at 32767.
  if (minValue_ != 0 || maxValue_ != 0) {
    lo = std::max(lo, minValue_);
    hi = std::min(hi, maxValue_);
  }
  if (v < lo || v > hi) RangeError(dbtext::IntText(v), dbtext::IntText(lo), dbtext::IntText(hi));
  switch (DataType()) {
    case ftSmallint: {
      int16_t s = static_cast<int16_t>(v);
      SetData(&s);
      break;
    }
    case ftWord: {
      uint16_t w = static_cast<uint16_t>(v);
      SetData(&w);
      break;
    }
    default:
      SetData(&v);
      break;
  }
}

double TIntegerField::GetAsFloat() { return GetAsInteger(); }

void TIntegerField::SetAsFloatValue(double v) {
  // Rounds by the current floating point mode, by default to the even neighbour on a tie: 2.5
  // becomes 2 and 3.5 becomes 4.
  double r = std::nearbyint(v);
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected before
  // the cast.
  if (!(r >= INT32_MIN && r <= INT32_MAX)) RangeError(dbtext::FloatText(v), dbtext::IntText(minRange_), dbtext::IntText(maxRange_));
  SetAsIntegerValue(static_cast<int32_t>(r));
}

// Scales the integer directly in 64 bits, so the result is exact and does not pass through a
// double.
Currency TIntegerField::GetAsCurrency() { return Currency::FromRaw(int64_t{GetAsInteger()} * Currency::kScale); }
void TIntegerField::SetAsCurrencyValue(Currency v) { SetAsFloatValue(v.ToDouble()); }

Variant TIntegerField::GetAsVariant() {
  int32_t v;
  if (!GetValue(v)) return Variant::Null();
  return Variant(v);
}

// Strings take the parsing path, where blank text clears the field. Other variants pass through a
// double, which holds 32-bit integers exactly, and are rounded and range-checked there.
void TIntegerField::SetVarValue(const Variant& v) {
  if (v.IsString()) SetAsStringValue(v.AsString());
  else SetAsFloatValue(v.AsFloat());
}

void TIntegerField::GetText(std::string& text, bool displayText) {
  int32_t v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  // Without an edit format, editing falls back to the display format. With neither, the plain
  // number is shown.
  const std::string& picture = displayText || editFormat_.empty() ? displayFormat_ : editFormat_;
  text = picture.empty() ? dbtext::IntText(v) : PictureText(picture, v);
}

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

// Still stores a double like its base class; the type and the currency flag are what differ, and
// the flag affects only GetText.
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  SetDataType(ftCurrency);
  currency_ = true;
}

void TFloatField::SetCurrency(bool v) {
  if (v == currency_) return;
  currency_ = v;
  PropertyChanged(false);
}

// Values are brought into 2 to 15 before the comparison, so asking for 20 when 15 is already set
// changes nothing. Fifteen significant digits are what a double can hold for certain.
void TFloatField::SetPrecision(int v) {
  if (v < 2) v = 2;
  if (v > 15) v = 15;
  if (v == precision_) return;
  precision_ = v;
  PropertyChanged(false);
}

bool TFloatField::IsValidChar(char c) const {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

std::string TFloatField::GetAsString() {
  double v;
  return GetData(&v) ? dbtext::FloatText(v) : std::string();
}

void TFloatField::SetAsStringValue(const std::string& v) {
  if (v.find_first_not_of(' ') == std::string::npos) {
    Clear();
    return;
  }
  double d;
  if (!dbtext::TryParseFloat(v, d)) DatabaseErrorFmt(SInvalidFloatValue, {v, DisplayName()});
  SetAsFloatValue(d);
}

int32_t TFloatField::GetAsInteger() {
  double v = GetAsFloat();
  double r = std::nearbyint(v);
  // NaN and values beyond 32 bits end here instead of in an undefined cast.
  if (!(r >= INT32_MIN && r <= INT32_MAX)) throw EConvertError("Integer overflow");
  return static_cast<int32_t>(r);
}

void TFloatField::SetAsIntegerValue(int32_t v) { SetAsFloatValue(v); }

// A null field reads as 0.0; callers that must tell null from zero use IsNull or the variant.
double TFloatField::GetAsFloat() {
  double v;
  return GetData(&v) ? v : 0.0;
}

void TFloatField::SetAsFloatValue(double v) {
  // Both limits at zero switch the check off; otherwise both apply and are inclusive, so with
  // limits 0 and 10 the value 10 is accepted.
  if ((minValue_ != 0 || maxValue_ != 0) && (v < minValue_ || v > maxValue_))
    RangeError(dbtext::FloatText(v), dbtext::FloatText(minValue_), dbtext::FloatText(maxValue_));
  SetData(&v);
}

::Currency TFloatField::GetAsCurrency() { return dbtext::DoubleToCurr(GetAsFloat()); }
void TFloatField::SetAsCurrencyValue(::Currency v) { SetAsFloatValue(v.ToDouble()); }

Variant TFloatField::GetAsVariant() {
  double v;
  if (!GetData(&v)) return Variant::Null();
  return Variant(v);
}

void TFloatField::SetVarValue(const Variant& v) {
  if (v.IsString()) SetAsStringValue(v.AsString());
  else SetAsFloatValue(v.AsFloat());
}

void TFloatField::GetText(std::string& text, bool displayText) {
  double v;
  if (!GetData(&v)) {
    text.clear();
    return;
  }
  // A format wins over the currency flag, and the flag wins over the general form with precision_
  // digits. For a currency value the display gets the money form, while editing gets plain digits
  // with the same number of decimals.
  const std::string& picture = displayText || editFormat_.empty() ? displayFormat_ : editFormat_;
  if (!picture.empty()) text = PictureText(picture, v);
  else if (currency_) text = displayText ? MoneyText(v) : dbtext::FixedText(v, FormatSettings.CurrencyDecimals);
  else text = FloatToStrF(v, ffGeneral, precision_, 0);
}

// For this type Size() is passed to CurrToBCD along with the precision as part of the target's
// shape; it is not a byte count.
TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
  SetDataType(ftBCD);
  TField::SetSize(4);
}

void TBCDField::SetCurrency(bool v) {
  if (v == currency_) return;
  currency_ = v;
  PropertyChanged(false);
}

bool TBCDField::IsValidChar(char c) const { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Reads the BCD and lets the dataset turn it into Currency, the form the other getters build on.
// Returns false for a null field and raises when the conversion fails, so failure is not mistaken
// for null.
bool TBCDField::GetValue(::Currency& value) {
  TBcd bcd;
  // Zeroed first, so that any bytes the dataset leaves unwritten have a defined value for the
  // conversion.
  std::memset(&bcd, 0, sizeof bcd);
  if (!GetData(&bcd)) return false;
  if (!DataSet()->BCDToCurr(&bcd, value)) DatabaseErrorFmt(SFieldUnsupportedType, {DisplayName()});
  return true;
}

std::string TBCDField::GetAsString() {
  ::Currency v;
  return GetValue(v) ? dbtext::CurrText(v) : std::string();
}

void TBCDField::SetAsStringValue(const std::string& v) {
  if (v.find_first_not_of(' ') == std::string::npos) {
    Clear();
    return;
  }
  double d;
  // This parse is a check whose result is dropped: it lets bad text raise a message that names the
  // field. The value stored comes from ParseCurr below, which avoids a detour through the double.
  if (!dbtext::TryParseFloat(v, d)) DatabaseErrorFmt(SInvalidFloatValue, {v, DisplayName()});
  SetAsCurrencyValue(dbtext::ParseCurr(v));
}

int32_t TBCDField::GetAsInteger() { return static_cast<int32_t>(std::nearbyint(GetAsCurrency().ToDouble())); }
// Integer scaling keeps the value exact, as in TIntegerField::GetAsCurrency.
void TBCDField::SetAsIntegerValue(int32_t v) { SetAsCurrencyValue(::Currency::FromRaw(int64_t{v} * ::Currency::kScale)); }
double TBCDField::GetAsFloat() { return GetAsCurrency().ToDouble(); }
void TBCDField::SetAsFloatValue(double v) { SetAsCurrencyValue(dbtext::DoubleToCurr(v)); }

::Currency TBCDField::GetAsCurrency() {
  ::Currency v;
  return GetValue(v) ? v : ::Currency{};
}

void TBCDField::SetAsCurrencyValue(::Currency v) {
  TBcd bcd;
  // A false result means that the value does not fit the precision and size. The limits in the
  // message are rows of nines: a precision of 5 gives -99999 and 99999. std::max keeps at least
  // one nine and prevents a negative precision from becoming a huge length.
  if (!DataSet()->CurrToBCD(v, &bcd, precision_, Size()))
    RangeError(dbtext::CurrText(v), "-" + std::string(static_cast<size_t>(std::max(precision_, 1)), '9'),
               std::string(static_cast<size_t>(std::max(precision_, 1)), '9'));
  SetData(&bcd);
}

Variant TBCDField::GetAsVariant() {
  ::Currency v;
  if (!GetValue(v)) return Variant::Null();
  return Variant(v);
}

void TBCDField::SetVarValue(const Variant& v) { SetAsCurrencyValue(v.AsCurrency()); }

void TBCDField::GetText(std::string& text, bool displayText) {
  ::Currency v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  // Chooses the text in the same order as TFloatField, except that the last case prints the
  // Currency itself and does not apply precision_.
  const std::string& picture = displayText || editFormat_.empty() ? displayFormat_ : editFormat_;
  if (!picture.empty()) text = PictureText(picture, v.ToDouble());
  else if (currency_) text = displayText ? MoneyText(v.ToDouble()) : dbtext::FixedText(v.ToDouble(), FormatSettings.CurrencyDecimals);
  else text = dbtext::CurrText(v);
}

// ------------------------------------------------------------ TBooleanField

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

// Splits at the first semicolon: "Yes;No" gives both texts, while "Yes" alone leaves the false
// text empty. If both parts are empty, True and False are used, though displayValues_ keeps the
// text as given. The layout is reported as changed because the default width follows the longer
// text.
void TBooleanField::SetDisplayValues(const std::string& v) {
  size_t semi = v.find(';');
  std::string t = semi == std::string::npos ? v : v.substr(0, semi);
  std::string f = semi == std::string::npos ? std::string() : v.substr(semi + 1);
  if (t.empty() && f.empty()) {
    t = "True";
    f = "False";
  }
  displayValues_ = v;
  trueText_ = t;
  falseText_ = f;
  PropertyChanged(true);
}

int TBooleanField::GetDefaultWidth() const {
  return static_cast<int>(std::max(trueText_.size(), falseText_.size()));
}

// Booleans are stored as 16-bit words, and any non-zero word counts as true.
std::string TBooleanField::GetAsString() {
  uint16_t v;
  if (!GetData(&v)) return {};
  return v != 0 ? trueText_ : falseText_;
}

// Accepts any leading part of the two texts, in any letter case: with "Yes;No", "y" stores true.
// Empty input clears the field, but blanks are not trimmed.
void TBooleanField::SetAsStringValue(const std::string& v) {
  size_t n = v.size();
  if (n == 0) {
    Clear();
    return;
  }
  // The false text is tried first, so input that begins both texts is taken as false. An empty
  // false text cannot match, because v is not empty here.
  if (dbtext::SameText(v, std::string_view(falseText_).substr(0, n))) SetAsBooleanValue(false);
  else if (dbtext::SameText(v, std::string_view(trueText_).substr(0, n))) SetAsBooleanValue(true);
  else DatabaseErrorFmt(SInvalidBoolValue, {v, DisplayName()});
}

bool TBooleanField::GetAsBoolean() {
  uint16_t v;
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBooleanValue(bool v) {
  uint16_t w = v ? 1 : 0;
  SetData(&w);
}

Variant TBooleanField::GetAsVariant() {
  uint16_t v;
  if (!GetData(&v)) return Variant::Null();
  return Variant(v != 0);
}

void TBooleanField::SetVarValue(const Variant& v) {
  if (v.IsString()) SetAsStringValue(v.AsString());
  else SetAsBooleanValue(v.AsBoolean());
}

// ------------------------------------------------------ date and time fields

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

void TDateTimeField::SetDisplayFormat(const std::string& f) {
  if (f == displayFormat_) return;
  displayFormat_ = f;
  PropertyChanged(false);
}

// Converts from the native form, which depends on the type: a 32-bit day number, 32-bit
// milliseconds since midnight, or a double counting milliseconds for both together. Day 693595
// with no time becomes 1.0.
bool TDateTimeField::GetValue(TDateTime& value) {
  switch (DataType()) {
    case ftDate: {
      int32_t day;
      if (!GetData(&day)) return false;
      value = TimeStampToDateTime(TTimeStamp{0, day});
      return true;
    }
    case ftTime: {
      int32_t ms;
      if (!GetData(&ms)) return false;
      value = static_cast<double>(ms) / kMSecsPerDay;
      return true;
    }
    default: {
      double ms;
      if (!GetData(&ms)) return false;
      value = TimeStampToDateTime(MSecsToTimeStamp(ms));
      return true;
    }
  }
}

// FormatValue and ParseValue are the pair by which date, time and combined fields differ as text.
// Whatever FormatValue prints for editing, ParseValue of the same class has to read back.
std::string TDateTimeField::FormatValue(TDateTime v) const { return dbtext::DateTimeText(v); }
TDateTime TDateTimeField::ParseValue(const std::string& s) const { return dbtext::ParseDateTime(s); }
std::string TDateField::FormatValue(TDateTime v) const { return dbtext::DateText(v); }
TDateTime TDateField::ParseValue(const std::string& s) const { return dbtext::ParseDate(s); }
std::string TTimeField::FormatValue(TDateTime v) const { return dbtext::TimeText(v); }
TDateTime TTimeField::ParseValue(const std::string& s) const { return dbtext::ParseTime(s); }

std::string TDateTimeField::GetAsString() {
  TDateTime v;
  return GetValue(v) ? FormatValue(v) : std::string();
}

void TDateTimeField::SetAsStringValue(const std::string& v) {
  if (v.find_first_not_of(' ') == std::string::npos) {
    Clear();
    return;
  }
  TDateTime d;
  try {
    d = ParseValue(v);
  } catch (const EConvertError&) {
    DatabaseErrorFmt(SInvalidDateValue, {v, DisplayName()});
  }
  SetAsDateTimeValue(d);
}

double TDateTimeField::GetAsFloat() { return GetAsDateTime(); }
void TDateTimeField::SetAsFloatValue(double v) { SetAsDateTimeValue(v); }

TDateTime TDateTimeField::GetAsDateTime() {
  TDateTime v;
  return GetValue(v) ? v : 0.0;
}

// Stores only the part the type keeps. For 1.5, a date field stores day 693595, a time field
// 43200000 ms, and a combined field 59926651200000. The dropped part is lost without an error.
void TDateTimeField::SetAsDateTimeValue(TDateTime v) {
  TTimeStamp ts = DateTimeToTimeStamp(v);
  switch (DataType()) {
    case ftDate: {
      int32_t day = ts.Date;
      SetData(&day);
      break;
    }
    case ftTime: {
      int32_t ms = ts.Time;
      SetData(&ms);
      break;
    }
    default: {
      double ms = TimeStampToMSecs(ts);
      SetData(&ms);
      break;
    }
  }
}

Variant TDateTimeField::GetAsVariant() {
  TDateTime v;
  if (!GetValue(v)) return Variant::Null();
  return Variant::FromDateTime(v);
}

void TDateTimeField::SetVarValue(const Variant& v) {
  if (v.IsString()) SetAsStringValue(v.AsString());
  else SetAsDateTimeValue(v.AsDateTime());
}

void TDateTimeField::GetText(std::string& text, bool displayText) {
  TDateTime v;
  if (!GetValue(v)) {
    text.clear();
    return;
  }
  // The display format is used for showing only. Editing gets FormatValue's text, since
  // SetAsStringValue could not be expected to parse an arbitrary format.
  text = displayText && !displayFormat_.empty() ? FormatDateTime(displayFormat_, v) : FormatValue(v);
}

// ------------------------------------------------------------ binary fields

TBinaryField::TBinaryField(TComponent* owner) : TField(owner) {}
TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner) {
  SetDataType(ftBytes);
  TField::SetSize(16);
}
TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner) {
  SetDataType(ftVarBytes);
  TField::SetSize(16);
}

// Returns the full DataSize() bytes, padding included, or an empty vector for a null field.
std::vector<uint8_t> TBinaryField::GetBytes() {
  std::vector<uint8_t> b(static_cast<size_t>(DataSize()));
  if (!GetData(b.data())) return {};
  return b;
}

void TBinaryField::SetBytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> b(static_cast<size_t>(DataSize()), 0);
  // Longer input is cut to the field's size; shorter input keeps the zeros from the line above as
  // padding.
  std::memcpy(b.data(), bytes.data(), std::min(bytes.size(), b.size()));
  SetData(b.data());
}

// The native form is a 16-bit length followed by the data, so DataSize() must be at least Size()
// plus 2. Only the counted bytes are returned, without the prefix.
std::vector<uint8_t> TVarBytesField::GetBytes() {
  std::vector<uint8_t> b(static_cast<size_t>(DataSize()));
  if (!GetData(b.data())) return {};
  uint16_t len;
  std::memcpy(&len, b.data(), 2);
  // A stored length larger than the field is cut to Size(), so the copy below stays inside the
  // buffer.
  len = static_cast<uint16_t>(std::min<int>(len, Size()));
  return std::vector<uint8_t>(b.begin() + 2, b.begin() + 2 + len);
}

// Writes the length prefix before the data: three bytes give a length of 3, the bytes themselves
// and zeros up to the end. Input beyond Size() is cut, and the prefix holds the shortened length.
void TVarBytesField::SetBytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> b(static_cast<size_t>(DataSize()), 0);
  uint16_t len = static_cast<uint16_t>(std::min<size_t>(bytes.size(), static_cast<size_t>(Size())));
  std::memcpy(b.data(), &len, 2);
  std::memcpy(b.data() + 2, bytes.data(), len);
  SetData(b.data());
}

// Bytes become characters one for one, zero bytes included, without hex or character set
// conversion.
std::string TBinaryField::GetAsString() {
  std::vector<uint8_t> b = GetBytes();
  return std::string(b.begin(), b.end());
}

void TBinaryField::SetAsStringValue(const std::string& v) { SetBytes(std::vector<uint8_t>(v.begin(), v.end())); }

Variant TBinaryField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetBytes());
}

void TBinaryField::SetVarValue(const Variant& v) { SetBytes(v.AsBytes()); }

// Shows a fixed mark instead of the data, for null fields as well.
void TBinaryField::GetText(std::string& text, bool) {
  text = DataType() == ftVarBytes ? "(VarBytes)" : "(Bytes)";
}

// -------------------------------------------------------------- blob fields

TBlobField::TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}
TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }
TMemoField::TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}

// A dataset that supplies no stream counts as an empty blob, here and in the other reading
// methods.
int64_t TBlobField::BlobSize() {
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmRead);
  return s ? s->Size() : 0;
}

// Asks the dataset to drop its copy of the blob only if this field changed it. Resetting the flag
// makes a second call harmless.
void TBlobField::FreeBuffers() {
  if (modified_ && DataSet() != nullptr) DataSet()->CloseBlob(this);
  modified_ = false;
}

void TBlobField::LoadFromStream(TStream& stream) {
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  if (!s) DatabaseErrorFmt(SNotBlobField, {DisplayName()});
  s->CopyFrom(stream, 0);
}

// Reads the blob from its start but writes at the target's current position, so earlier content
// there is kept. An empty blob leaves the target untouched.
void TBlobField::SaveToStream(TStream& stream) {
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmRead);
  if (!s) return;
  s->SetPosition(0);
  int64_t size = s->Size();
  if (size > 0) stream.CopyFrom(*s, size);
}

std::string TBlobField::GetAsString() {
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmRead);
  if (!s) return {};
  s->SetPosition(0);
  return s->ReadAllText();
}

void TBlobField::SetAsStringValue(const std::string& v) {
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  if (!s) DatabaseErrorFmt(SNotBlobField, {DisplayName()});
  s->WriteText(v);
}

Variant TBlobField::GetAsVariant() {
  // Separates a null blob from one holding empty text, which GetAsString returns alike.
  if (IsNull()) return Variant::Null();
  return Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& v) { SetAsStringValue(v.AsString()); }

void TBlobField::GetText(std::string& text, bool) {
  switch (DataType()) {
    case ftMemo: text = "(Memo)"; break;
    case ftFmtMemo: text = "(FmtMemo)"; break;
    case ftGraphic: text = "(Graphic)"; break;
    default: text = "(Blob)"; break;
  }
  // Letter case shows whether there is content: a null memo reads "(Memo)", a filled one "(MEMO)".
  if (!IsNull()) text = dbtext::UpperCase(text);
}

// String lists and other blobs are copied as raw text, so a null blob source is written as empty
// text instead of clearing this one. A null source pointer fails both casts and reaches
// TField::Assign, which clears the field.
void TBlobField::Assign(TPersistent* source) {
  if (auto* strings = dynamic_cast<TStrings*>(source)) {
    SetAsStringValue(strings->Text());
    return;
  }
  if (auto* blob = dynamic_cast<TBlobField*>(source)) {
    SetAsStringValue(blob->GetAsString());
    return;
  }
  TField::Assign(source);
}

// ------------------------------------------------------------------ TFields

TField* TFields::Fields(int index) const {
  // A bad index raises EListError, not EDatabaseError, so handlers for database errors do not
  // catch it.
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return list_[static_cast<size_t>(index)];
}

// Searches in list order without regard to letter case and returns the first match, or nullptr.
// FieldByName is the variant that raises.
TField* TFields::FindField(std::string_view name) const {
  for (TField* f : list_)
    if (dbtext::SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, {name});
  return f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : list_)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// Appends without looking for duplicates; TField::SetDataSet has done that by then.
void TFields::Add(TField* field) {
  list_.push_back(field);
  // No event is sent while the dataset is being destroyed, because receivers could otherwise call
  // back into a half-destroyed object.
  if (dataSet_ != nullptr && !dataSet_->IsDestroying()) dataSet_->DataEvent(deFieldListChange, 0);
}

void TFields::Remove(TField* field) {
  list_.erase(std::remove(list_.begin(), list_.end(), field), list_.end());
  if (dataSet_ != nullptr && !dataSet_->IsDestroying()) dataSet_->DataEvent(deFieldListChange, 0);
}

// The index is the field's final position, brought into the valid range first. With A, B, C, D,
// moving A to 2 erases it and inserts it into B, C, D, giving B, C, A, D. A field not in the list
// is ignored.
void TFields::SetFieldIndex(TField* field, int index) {
  int cur = IndexOf(field);
  if (cur < 0) return;
  index = std::clamp(index, 0, Count() - 1);
  if (index == cur) return;
  list_.erase(list_.begin() + cur);
  list_.insert(list_.begin() + index, field);
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange, 0);
}
