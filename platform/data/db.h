// The dataset family: TDataSet with its record window, states and events;
// TField and its typed descendants; field and index definitions; TDataSource
// and the data links through which controls follow a dataset.
//
// How the pieces meet:
// - A descendant of TDataSet supplies a cursor by overriding the protected
//   buffer, navigation, bookmark and field-data operations (the pure
//   virtual ones below). TDataSet keeps the record window: BufferCount
//   record buffers, of which RecordCount hold consecutive records and
//   ActiveRecord is the current one, plus one spare slot (TempBuffer) into
//   which the next or prior record is read.
// - Fields never hold values. Reading or writing a field asks the dataset
//   (GetFieldData / SetFieldData), and the dataset's State decides which
//   buffer that touches (ActiveRecordBuffer): the active buffer, the
//   calculated-fields buffer, the filter buffer, the key buffer, ...
// - Every change a control must see goes through DataEvent, which passes it
//   to each TDataSource and from there to each TDataLink, unless controls
//   are disabled (DisableControls) or a temporary state is in effect.
//
// Native data forms (what GetFieldData fills and SetFieldData takes):
//   ftString          Size + 1 bytes, NUL-terminated
//   ftSmallint        int16          ftWord      uint16
//   ftInteger/AutoInc int32          ftBoolean   uint16, 0 or 1
//   ftFloat/Currency  double         ftBCD       TBcd (34 bytes)
//   ftDate            int32 day number (1 January of year 1 is day 1)
//   ftTime            int32 milliseconds since midnight
//   ftDateTime        double: day number * 86400000 + milliseconds
//   ftBytes           Size bytes     ftVarBytes  uint16 length + Size bytes
//   blobs             none: read and written through CreateBlobStream
#ifndef QN_PLATFORM_DATA_DB_H
#define QN_PLATFORM_DATA_DB_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/streams.h"
#include "platform/core/types.h"
#include "platform/data/dbconsts.h"
#include "platform/data/variants.h"

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFieldDefs;

enum TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
  ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
  ftTypedBinary, ftCursor
};
// "String", "Integer", ... as messages name the types.
std::string FieldTypeName(TFieldType type);

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue, dsCurValue
};
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord, deUpdateState,
  deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl
};
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum TDataAction { daFail, daAbort, daRetry };
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression };
using TIndexOptions = TSet<TIndexOption>;
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

using TRecordBuffer = char*;
// A bookmark handed out by GetBookmark: BookmarkSize bytes, freed with
// FreeBookmark.
using TBookmark = void*;
// A bookmark as bytes in a string ("" for none); what Bookmark reads.
using TBookmarkStr = std::string;

// The class library's packed decimal: Precision digits, the sign in bit 7 of
// SignSpecialPlaces and the decimal places in its low 6 bits, the digits as
// nibbles (high nibble first) in Fraction.
struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;
using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TFieldGetTextEvent = std::function<void(TField* Sender, std::string& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const std::string& Text)>;

// ------------------------------------------------------------------ fields

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner);
  ~TField() override;
  std::string ClassName() const override { return "TField"; }

  TDataSet* DataSet() const { return dataSet_; }
  // Moves the field into dataset's Fields (removing it from its former
  // one). Both datasets must be closed.
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  // The data field's number in the cursor (1-based); 0 or below for
  // calculated and lookup fields.
  int FieldNo() const { return fieldNo_; }
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  int Size() const { return size_; }
  virtual void SetSize(int size);
  // Bytes of the native data form.
  int DataSize() const { return GetDataSize(); }
  // Position in the calculated-fields part of a record buffer (calculated
  // and lookup fields; set by BindFields).
  int Offset() const { return offset_; }
  int Index() const;
  void SetIndex(int index);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  void SetCalculated(bool v) { SetFieldKind(v ? fkCalculated : fkData); }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  void SetLookup(bool v) { SetFieldKind(v ? fkLookup : fkData); }
  bool IsBlob() const;

  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  // DisplayLabel reads the field name while no label is set.
  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& label);
  std::string DisplayName() const { return DisplayLabel(); }
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : GetDefaultWidth(); }
  void SetDisplayWidth(int width);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(const std::string& mask) { editMask_ = mask; }
  // Lookup fields: this dataset's KeyFields are matched with the
  // LookupDataSet's LookupKeyFields; the value is its LookupResultField.
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(const std::string& v) { keyFields_ = v; }
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* ds);
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& v) { lookupKeyFields_ = v; }
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const std::string& v) { lookupResultField_ = v; }

  // Values. Reading a field without a value gives "", 0, false; the setters
  // need the dataset in a writing state (else "Dataset not in edit or
  // insert mode" from the dataset). A type a field cannot take raises
  // "Cannot access field '%s' as type %s".
  std::string AsString() { return GetAsString(); }
  void SetAsString(const std::string& v) { SetAsStringValue(v); }
  int32_t AsInteger() { return GetAsInteger(); }
  void SetAsInteger(int32_t v) { SetAsIntegerValue(v); }
  double AsFloat() { return GetAsFloat(); }
  void SetAsFloat(double v) { SetAsFloatValue(v); }
  Currency AsCurrency() { return GetAsCurrency(); }
  void SetAsCurrency(Currency v) { SetAsCurrencyValue(v); }
  bool AsBoolean() { return GetAsBoolean(); }
  void SetAsBoolean(bool v) { SetAsBooleanValue(v); }
  TDateTime AsDateTime() { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime v) { SetAsDateTimeValue(v); }
  // Null for a field without a value.
  Variant AsVariant() { return GetAsVariant(); }
  void SetAsVariant(const Variant& v);
  Variant Value() { return GetAsVariant(); }
  void SetValue(const Variant& v) { SetAsVariant(v); }
  // The stored value during an edit, the edited one, the value now stored.
  Variant OldValue();
  Variant NewValue();
  void SetNewValue(const Variant& v);
  Variant CurValue();
  bool IsNull();
  void Clear() { SetData(nullptr); }

  // Text for editing, and for showing (OnGetText decides when assigned).
  std::string Text();
  void SetText(const std::string& text);
  std::string DisplayText();
  // Whether c may be typed into the field.
  virtual bool IsValidChar(char c) const;
  bool CanModify() const;
  // Asks the control showing this field to take the focus.
  void FocusControl();

  // The native form (see the top of this file). GetData answers whether
  // the field has a value; buffer may be nullptr to ask only that.
  bool GetData(void* buffer);
  // nullptr makes the field null.
  void SetData(const void* buffer);
  // Runs OnValidate with buffer as the field's value (reading the field
  // inside the handler gives that value). Datasets call it before storing.
  virtual void Validate(const void* buffer);
  // Calls OnChange; the dataset calls it after storing a value.
  virtual void Change();
  // Drops per-edit state (a blob's modified flag) after post or cancel.
  virtual void FreeBuffers() {}
  void Assign(TPersistent* source) override;

  TFieldNotifyEvent OnChange;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;
  TFieldNotifyEvent OnValidate;

 protected:
  friend class TDataSet;
  friend class TFieldDef;
  virtual int GetDataSize() const { return 0; }
  virtual int GetDefaultWidth() const { return 10; }
  virtual std::string GetAsString();
  virtual void SetAsStringValue(const std::string& v);
  virtual int32_t GetAsInteger();
  virtual void SetAsIntegerValue(int32_t v);
  virtual double GetAsFloat();
  virtual void SetAsFloatValue(double v);
  virtual Currency GetAsCurrency();
  virtual void SetAsCurrencyValue(Currency v);
  virtual bool GetAsBoolean();
  virtual void SetAsBooleanValue(bool v);
  virtual TDateTime GetAsDateTime();
  virtual void SetAsDateTimeValue(TDateTime v);
  virtual Variant GetAsVariant();
  // Stores a non-null variant.
  virtual void SetVarValue(const Variant& v);
  virtual void GetText(std::string& text, bool displayText);
  virtual void SetTextValue(const std::string& text);
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min, const std::string& max) const;
  void SetDataType(TFieldType t) { dataType_ = t; }
  void CheckInactive() const;
  void PropertyChanged(bool layoutAffected);

 private:
  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  int fieldNo_ = 0;
  TFieldType dataType_ = ftUnknown;
  TFieldKind fieldKind_ = fkData;
  int size_ = 0;
  int offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  std::string displayLabel_;
  int displayWidth_ = 0;
  TAlignment alignment_ = taLeftJustify;
  std::string editMask_;
  std::string keyFields_;
  TDataSet* lookupDataSet_ = nullptr;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  bool validating_ = false;
  const void* valueBuffer_ = nullptr;
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner);
  std::string ClassName() const override { return "TStringField"; }

 protected:
  int GetDataSize() const override { return Size() + 1; }
  int GetDefaultWidth() const override { return Size(); }
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t v) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double v) override;
  bool GetAsBoolean() override;
  void SetAsBooleanValue(bool v) override;
  TDateTime GetAsDateTime() override;
  void SetAsDateTimeValue(TDateTime v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;
};

// Numbers: right-aligned; DisplayFormat and EditFormat are FormatFloat
// pictures used by DisplayText and Text when set.
class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* owner);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& f);
  const std::string& EditFormat() const { return editFormat_; }
  void SetEditFormat(const std::string& f);

 protected:
  std::string displayFormat_;
  std::string editFormat_;
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner);
  std::string ClassName() const override { return "TIntegerField"; }
  // 0 for both means no range check beyond the type's own.
  int32_t MinValue() const { return minValue_; }
  void SetMinValue(int32_t v) { minValue_ = v; }
  int32_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int32_t v) { maxValue_ = v; }
  bool IsValidChar(char c) const override;

 protected:
  TIntegerField(TComponent* owner, TFieldType type, int32_t minRange, int32_t maxRange);
  int GetDataSize() const override { return 4; }
  int GetDefaultWidth() const override { return 11; }
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t v) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double v) override;
  Currency GetAsCurrency() override;
  void SetAsCurrencyValue(Currency v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;
  void GetText(std::string& text, bool displayText) override;
  // The value as stored, or false when null.
  bool GetValue(int32_t& value);

 private:
  int32_t minRange_;
  int32_t maxRange_;
  int32_t minValue_ = 0;
  int32_t maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner);
  std::string ClassName() const override { return "TSmallintField"; }

 protected:
  int GetDataSize() const override { return 2; }
  int GetDefaultWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner);
  std::string ClassName() const override { return "TWordField"; }

 protected:
  int GetDataSize() const override { return 2; }
  int GetDefaultWidth() const override { return 6; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner);
  std::string ClassName() const override { return "TAutoIncField"; }
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner);
  std::string ClassName() const override { return "TFloatField"; }
  // Shows the value as money (DisplayText) and with fixed decimals (Text).
  bool IsCurrency() const { return currency_; }
  void SetCurrency(bool v);
  int Precision() const { return precision_; }
  void SetPrecision(int v);
  double MinValue() const { return minValue_; }
  void SetMinValue(double v) { minValue_ = v; }
  double MaxValue() const { return maxValue_; }
  void SetMaxValue(double v) { maxValue_ = v; }
  bool IsValidChar(char c) const override;

 protected:
  int GetDataSize() const override { return 8; }
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t v) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double v) override;
  ::Currency GetAsCurrency() override;
  void SetAsCurrencyValue(::Currency v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;
  void GetText(std::string& text, bool displayText) override;

  bool currency_ = false;

 private:
  int precision_ = 15;
  double minValue_ = 0;
  double maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner);
  std::string ClassName() const override { return "TCurrencyField"; }
};

// A fixed-point value in the dataset's BCD form, read and written as
// Currency through the dataset's BCDToCurr and CurrToBCD. Size is the number
// of decimals.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner);
  std::string ClassName() const override { return "TBCDField"; }
  bool IsCurrency() const { return currency_; }
  void SetCurrency(bool v);
  int Precision() const { return precision_; }
  void SetPrecision(int v) { precision_ = v; }
  bool IsValidChar(char c) const override;

 protected:
  int GetDataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  int32_t GetAsInteger() override;
  void SetAsIntegerValue(int32_t v) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double v) override;
  ::Currency GetAsCurrency() override;
  void SetAsCurrencyValue(::Currency v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;
  void GetText(std::string& text, bool displayText) override;
  bool GetValue(::Currency& value);

 private:
  bool currency_ = false;
  int precision_ = 0;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  std::string ClassName() const override { return "TBooleanField"; }
  // "True text;False text"; default "True;False".
  const std::string& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const std::string& v);

 protected:
  int GetDataSize() const override { return 2; }
  int GetDefaultWidth() const override;
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  bool GetAsBoolean() override;
  void SetAsBooleanValue(bool v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;

 private:
  std::string displayValues_ = "True;False";
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner);
  std::string ClassName() const override { return "TDateTimeField"; }
  // A FormatDateTime picture for DisplayText; empty: the default texts.
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& f);

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
  int GetDataSize() const override { return 8; }
  int GetDefaultWidth() const override { return 18; }
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  double GetAsFloat() override;
  void SetAsFloatValue(double v) override;
  TDateTime GetAsDateTime() override;
  void SetAsDateTimeValue(TDateTime v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;
  void GetText(std::string& text, bool displayText) override;
  bool GetValue(TDateTime& value);
  virtual std::string FormatValue(TDateTime v) const;
  virtual TDateTime ParseValue(const std::string& s) const;

 private:
  std::string displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner);
  std::string ClassName() const override { return "TDateField"; }

 protected:
  int GetDataSize() const override { return 4; }
  int GetDefaultWidth() const override { return 10; }
  std::string FormatValue(TDateTime v) const override;
  TDateTime ParseValue(const std::string& s) const override;
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner);
  std::string ClassName() const override { return "TTimeField"; }

 protected:
  int GetDataSize() const override { return 4; }
  int GetDefaultWidth() const override { return 10; }
  std::string FormatValue(TDateTime v) const override;
  TDateTime ParseValue(const std::string& s) const override;
};

// Fixed (TBytesField) or counted (TVarBytesField) byte strings. AsString
// gives the bytes; the texts are "(Bytes)" / "(VarBytes)".
class TBinaryField : public TField {
 public:
  explicit TBinaryField(TComponent* owner);

 protected:
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;
  void GetText(std::string& text, bool displayText) override;
  virtual std::vector<uint8_t> GetBytes();
  virtual void SetBytes(const std::vector<uint8_t>& bytes);
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner);
  std::string ClassName() const override { return "TBytesField"; }

 protected:
  int GetDataSize() const override { return Size(); }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner);
  std::string ClassName() const override { return "TVarBytesField"; }

 protected:
  int GetDataSize() const override { return Size() + 2; }
  std::vector<uint8_t> GetBytes() override;
  void SetBytes(const std::vector<uint8_t>& bytes) override;
};

// Blob fields are read and written through the dataset's blob streams.
// Modified tells that this edit changed the blob (set by blob streams that
// wrote; cleared after post or cancel).
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner);
  std::string ClassName() const override { return "TBlobField"; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType t) { SetDataType(t); }
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  int64_t BlobSize();
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  // Ends the edit's hold on the blob: a blob this edit changed is given
  // back to the dataset (CloseBlob).
  void FreeBuffers() override;
  // A TStrings source takes its Text; another blob field its bytes.
  void Assign(TPersistent* source) override;

 protected:
  TBlobField(TComponent* owner, TFieldType type);
  std::string GetAsString() override;
  void SetAsStringValue(const std::string& v) override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& v) override;
  void GetText(std::string& text, bool displayText) override;

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner);
  std::string ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner);
  std::string ClassName() const override { return "TGraphicField"; }
};

// The field class a type is shown with (ftMemo -> TMemoField, ...);
// nullptr for types without one. The new field belongs to owner.
TField* CreateFieldOfType(TFieldType type, TComponent* owner);

// The fields of a dataset in their order. Does not own them: fields are
// components of their owner, and a dataset frees its fields when it goes.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(list_.size()); }
  // Raises EListError for an index outside 0..Count-1.
  TField* Fields(int index) const;
  TField* operator[](int index) const { return Fields(index); }
  TField* FindField(std::string_view name) const;
  // Raises EDatabaseError "Field '%s' not found".
  TField* FieldByName(std::string_view name) const;
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;
  void Add(TField* field);
  void Remove(TField* field);
  void SetFieldIndex(TField* field, int index);
  TDataSet* DataSet() const { return dataSet_; }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  TDataSet* dataSet_;
  std::vector<TField*> list_;
};

// ------------------------------------------------------------- definitions

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int size, bool required, int fieldNo);
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  bool Required() const { return required_; }
  int FieldNo() const { return fieldNo_; }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool v) { internalCalcField_ = v; }
  int Index() const;
  // A field of the def's type for the dataset (owner: owner), named and
  // sized from the definition.
  TField* CreateField(TComponent* owner);

 private:
  TFieldDefs* owner_;
  std::string name_;
  TFieldType dataType_;
  int size_;
  bool required_;
  int fieldNo_;
  int precision_ = 0;
  bool internalCalcField_ = false;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef* Items(int index) const;
  TFieldDef* operator[](int index) const { return Items(index); }
  // fieldNo 0 numbers the definition Count + 1. A name already present
  // raises "Duplicate field name '%s'".
  TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false, int fieldNo = 0);
  void Clear();
  int IndexOf(std::string_view name) const;
  TFieldDef* Find(std::string_view name) const;  // raises "Field '%s' not found"
  // Reads the definitions from the dataset (its InitFieldDefs) when they
  // are not marked updated.
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }
  TDataSet* DataSet() const { return dataSet_; }

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
};

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}
  TIndexDef(const TIndexDef&) = delete;
  TIndexDef& operator=(const TIndexDef&) = delete;

  const std::string& Name() const { return name_; }
  // Field names joined by ";".
  const std::string& Fields() const { return fields_; }
  TIndexOptions Options() const { return options_; }
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& e) { expression_ = e; }

 private:
  std::string name_;
  std::string fields_;
  TIndexOptions options_;
  std::string expression_;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef* Items(int index) const;
  TIndexDef* operator[](int index) const { return Items(index); }
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Clear();
  int IndexOf(std::string_view name) const;
  // Raises "Index '%s' not found".
  TIndexDef* Find(std::string_view name) const;
  // The index to order by a field list: one that is neither descending nor
  // an expression index (and case-insensitive when asked) whose fields
  // equal the list without regard to case, else the first whose fields
  // begin with the list followed by ";". nullptr when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  // As GetIndexForFields, raising "No index for fields '%s'" when none.
  TIndexDef* FindIndexForFields(std::string_view fields) const;
  // Asks the dataset (UpdateIndexDefs) when not marked updated.
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
};

// ----------------------------------------------------------------- dataset

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  // REQUIRES: a descendant that overrides the buffer or cursor operations
  // calls Close() in its own destructor, while those overrides still run.
  ~TDataSet() override;
  std::string ClassName() const override { return "TDataSet"; }

  // ---- opening and state
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive; }
  // While loading only records the value; Loaded applies it.
  void SetActive(bool value);
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool IsEmpty() const { return recordCount_ == 0; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool CanModify() { return GetCanModify(); }
  bool DefaultFields() const { return defaultFields_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool v) { autoCalcFields_ = v; }

  // ---- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by distance records within the active order; returns the number
  // of records actually moved (with the sign of distance).
  int MoveBy(int distance);
  void Refresh();
  // Re-reads the record window around the cursor's record. rmExact: that
  // record must still exist ("Record not found"); rmCenter: it is placed in
  // the middle of the window.
  virtual void Resync(TResyncMode mode);
  // The record count of the active order (-1 when the dataset cannot tell).
  int RecordCount() { CheckActive(); return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoValue(value); }
  int RecordSize() { return GetRecordSize(); }
  virtual bool IsSequenced();

  // ---- bookmarks
  TBookmarkStr Bookmark();
  void SetBookmark(const TBookmarkStr& bookmark);
  TBookmark GetBookmark();
  void GotoBookmark(TBookmark bookmark);
  void FreeBookmark(TBookmark bookmark);
  // -1, 0 or 1 in the active order; a missing bookmark sorts first.
  virtual int CompareBookmarks(const void* bookmark1, const void* bookmark2);
  int CompareBookmarks(const TBookmarkStr& b1, const TBookmarkStr& b2);
  virtual bool BookmarkValid(const void* bookmark);
  int BookmarkSize() const { return bookmarkSize_; }

  // ---- editing
  void Append();
  void Insert();
  void Edit();
  virtual void Post();
  // Posts the record Append started and appends the next one in its place,
  // the dataset staying in insert state: neither the posted record nor the
  // records before it are read back, as Post's resync and Append's move to
  // the end would. For a run of appends that shows none of them (a load);
  // Post or Cancel ends the run. The events run as for Post, then Append.
  void PostAndAppend();
  virtual void Cancel();
  void Delete();
  void CheckBrowseMode();
  // Lets the controls write pending edits into the fields (deUpdateRecord).
  void UpdateRecord();
  // Appends or inserts a record with the values in field order (an empty
  // Variant leaves a field as initialised) and posts it.
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  void SetFields(const std::vector<Variant>& values);
  // Makes every field of the record in edit null (then OnNewRecord-style
  // defaults are the caller's).
  void ClearFields();

  // ---- fields
  TFields& Fields() { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  // One name: the field's value; "A;B": an array of the values.
  Variant FieldValues(std::string_view fieldNames);
  void SetFieldValues(std::string_view fieldNames, const Variant& value);
  // The fields named in "A;B" (each must exist).
  std::vector<TField*> GetFieldList(std::string_view fieldNames) const;
  void GetFieldNames(TStrings& list) const;
  // The value of field in a temporary state (dsOldValue, dsNewValue, ...).
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  // Reads the field definitions: from the open cursor, or by opening the
  // cursor for information only.
  virtual void InitFieldDefs();
  // Index definitions (the base has none).
  virtual void UpdateIndexDefs() {}

  // ---- field data (overridden by every cursor)
  // Copies the field's native form out of the buffer the state selects;
  // answers whether the field has a value. buffer may be nullptr.
  virtual bool GetFieldData(TField* field, void* buffer);
  // Stores a native form (nullptr: null) into the buffer the state selects
  // and sends deFieldChange. The base raises "Dataset not in edit or insert
  // mode".
  virtual void SetFieldData(TField* field, const void* buffer);
  // A stream over a blob field of the current record (caller owns it).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Gives up the blob field's open blob in the active buffer without
  // saving it; a blob field whose edit changed it calls this once the edit
  // ends (post, cancel, delete). The base keeps no blobs.
  virtual void CloseBlob(TField* /*field*/) {}
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  // TBcd <-> Currency; a cursor with its own BCD form overrides both.
  virtual bool BCDToCurr(const void* bcd, Currency& value);
  // Copies a NUL-terminated text into dest, converting the character set
  // when the cursor keeps another one (the base copies unchanged). Returns
  // the length.
  virtual int Translate(const char* src, char* dest, bool toOem);
  virtual bool CurrToBCD(Currency value, void* bcd, int precision, int decimals);

  // ---- search and filter
  // Moves to the first record whose key fields ("A;B") equal the values
  // (one value, or an array for several fields). loCaseInsensitive compares
  // texts without case; loPartialKey lets a text key match the start of
  // the field. The base scans the active order.
  virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  // The result fields' values ("A;B": an array) of the first matching
  // record, without moving; Null when none matches.
  virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  // Moves to the next record in the direction that passes the filter
  // (OnFilterRecord), whether or not Filtered is set.
  virtual bool FindRecord(bool restart, bool goForward);
  bool Found() const { return found_; }

  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions options);
  virtual void SetFilterText(const std::string& text);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& handler);

  // ---- controls
  bool ControlsDisabled() const { return disableCount_ != 0; }
  void DisableControls();
  void EnableControls();
  // Passes an event to the data sources (and so to the links). info: the
  // TField* for deFieldChange / deRecordChange, the scroll distance for
  // deDataSetScroll, a TField** for deFocusControl.
  virtual void DataEvent(TDataEvent event, intptr_t info);
  // The data source this dataset follows (a detail's master), if any.
  virtual TDataSource* GetDataSource() { return nullptr; }
  bool IsLinkedTo(TDataSource* source);

  // The buffer of the active record, and of the calculated fields.
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // Switches to a temporary state for its lifetime (with, for dsFilter, the
  // record field access reads; for dsCalcFields the buffer calculated).
  class TTempState {
   public:
    TTempState(TDataSet* dataSet, TDataSetState state, TRecordBuffer buffer = nullptr);
    ~TTempState();
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

   private:
    TDataSet* dataSet_;
    TDataSetState saved_;
    TRecordBuffer savedBuffer_;
  };

 protected:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;
  friend class TFieldDefs;

  // ---- the cursor contract
  // The base allocates RecordSize zero bytes with new[] and frees with
  // delete[]; a descendant overriding either overrides both.
  virtual TRecordBuffer AllocRecordBuffer();
  virtual void FreeRecordBuffer(TRecordBuffer& buffer);
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Reads the current, next or prior record into buffer. With doCheck a
  // failure other than BOF/EOF raises; without it answers grError.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InternalAddRecord(const void* buffer, bool append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalPost() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  // Called inside a catch block for an error that must not end the current
  // operation; the base hands it to the application's handler.
  virtual void InternalHandleException();
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNoValue(int) {}
  // InternalInitRecord, ClearCalcFields, bookmark flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}
  // Computes the calculated and lookup fields of buffer (dsCalcFields).
  virtual void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  // The buffer field access uses in the current state: browse: the active
  // buffer (none when empty); edit, insert, new value: the active buffer;
  // calculated fields: CalcBuffer; filter: FilterBuffer; others: none.
  virtual TRecordBuffer ActiveRecordBuffer();
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void DoOnNewRecord();
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

  // ---- services for descendants
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  // Creates default fields from FieldDefs (owner: this dataset).
  void CreateFields();
  void DestroyFields();
  // Binding gives data fields their field numbers (and checks their types
  // against FieldDefs) and calculated/lookup fields their Offset; unbinding
  // clears them.
  void BindFields(bool binding);
  int CalcFieldsSize() const { return calcFieldsSize_; }
  bool HasCalcFields() const;
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  TRecordBuffer FilterBuffer() const { return filterBuffer_; }
  // Runs OnFilterRecord for buffer in the filter state and answers Accept
  // (true without a handler). An exception in the handler passes on to the
  // caller: a record is never taken because its test failed.
  bool RecordFilterAccepts(TRecordBuffer buffer);
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  // The cursor is no longer known to stand on CurrentRecord.
  void CursorPosChanged() { currentRecord_ = -1; }
  // Puts the cursor on the active record when it is elsewhere.
  void UpdateCursorPos();
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  int CurrentRecord() const { return currentRecord_; }
  int WindowRecordCount() const { return recordCount_; }
  TRecordBuffer Buffers(int index) const { return buffers_[static_cast<size_t>(index)]; }
  // The spare buffer after the window's records.
  TRecordBuffer TempBuffer() const { return buffers_[static_cast<size_t>(recordCount_)]; }
  // Grows or shrinks the record window; the active record stays in it.
  virtual void SetBufferCount(int value);
  // The largest buffer count any link asks for (at least 1).
  void UpdateBufferCount();
  void ClearBuffers();
  void FreeFieldBuffers();
  void CheckRequiredFields();
  // Runs op, offering failures to errorEvent: daFail re-raises, daAbort
  // ends quietly (EAbort), daRetry runs op again.
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& errorEvent);
  // Scans the active order from the first record for key values; leaves
  // the cursor on the match. Field access inside reads TempBuffer.
  virtual bool LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  bool LocateMatches(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options);

 private:
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void FreeBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void GetNextRecords();
  void GetPriorRecords();
  void SetCurrentRecord(int index);
  void MoveBuffer(int curIndex, int newIndex);
  void BeginInsertAppend();
  void EndInsertAppend();
  void StartAppendWindow();
  void StoreEdited();
  void CalcLookupValue(TField* field);
  void DoInternalOpen();
  void CloseQuietly();

  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TDataSource*> dataSources_;
  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 while open
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  bool streamedActive_ = false;
  bool found_ = false;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  bool enableEventPending_ = false;
  int tempStateDepth_ = 0;
  std::vector<bool> tempModified_;
  bool filtered_ = false;
  std::string filterText_;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;
};

// ------------------------------------------------------ data source, links

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;
  std::string ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return dataSet_; }
  // Raises "Circular datalinks are not allowed" when dataSet follows this
  // source.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Controls may put the dataset into edit state by themselves.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // The dataset's state, dsInactive while disabled or without a dataset.
  TDataSetState State() const { return state_; }
  // Edit the dataset when AutoEdit allows and it is browsing.
  void Edit();
  bool IsLinkedTo(TDataSet* dataSet);
  int DataLinkCount() const { return static_cast<int>(dataLinks_.size()); }

  std::function<void(TObject* Sender, TField* Field)> OnDataChange;
  TNotifyEvent OnStateChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> dataLinks_;
};

// A control's view of a dataset through a data source: a window of
// BufferCount records (the dataset's window holds at least as many), of
// which ActiveRecord is the current one, and the notifications below.
class TDataLink : public TPersistent {
 public:
  TDataLink();
  ~TDataLink() override;
  std::string ClassName() const override { return "TDataLink"; }

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // The active record's index within this link's window. Setting it makes
  // another record of the window current for field access (a control
  // drawing each row), without moving the cursor.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // Records in this link's window (at most BufferCount).
  int RecordCount() const;
  bool Bof() const;
  bool Eof() const;
  // Puts the dataset into edit state when allowed; answers Editing.
  bool Edit();
  // Calls UpdateData (once; a nested call does nothing).
  void UpdateRecord();

 protected:
  friend class TDataSource;
  friend class TDataSet;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // distance: how many records this link's window moved (positive when it
  // moved towards the end).
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  // A control owning *field takes the focus and sets *field to nullptr.
  virtual void FocusControl(TField** /*field*/) {}
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
};

// The link of a control that shows one field.
class TFieldDataLink : public TDataLink {
 public:
  std::string ClassName() const override { return "TFieldDataLink"; }
  const std::string& FieldName() const { return fieldName_; }
  // Binds to the dataset's field of that name (a missing one raises "Field
  // '%s' not found" while the link is active).
  void SetFieldName(const std::string& name);
  TField* Field() const { return field_; }
  TComponent* Control() const { return control_; }
  void SetControl(TComponent* control) { control_ = control; }
  // The field can be written: the link is not read-only and the field
  // allows it.
  bool CanModify() const;
  // The dataset is editing and this field can be written (hides the
  // record-level Editing of TDataLink).
  bool Editing() const { return fieldEditing_; }
  bool Edit();
  // The control changed its text; UpdateData will be asked for it.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Drops the control's pending text (shows the field's value again).
  void Reset();

  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;
  // Asked to focus the control (FocusControl on this field).
  TNotifyEvent OnFocusRequest;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField** field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void SetField(TField* field);

  std::string fieldName_;
  TField* field_ = nullptr;
  TComponent* control_ = nullptr;
  bool modified_ = false;
  bool fieldEditing_ = false;
};

#endif  // QN_PLATFORM_DATA_DB_H
