// The data file as its compiled record filters see it: columns bound to the
// table's fields, records read through the record cache, and constants
// turned into key parts exactly as BuildKey turns field values into them,
// so that a key range of an index selects the records a scan would.
#include "engine/data_file.h"
#include "engine/conversions.h"
#include "engine/engine_error.h"
#include "platform/core/strings.h"

#include <algorithm>
#include <cstring>
#include <vector>

void TDataFile::BindFilterColumn(const std::string& name, TExpressionNode& column) {
  // A stored field binds by its stored number, the numbering the indexes
  // use, whatever working set is on the file (a query result hides its
  // first field; a live result shows its own columns). A field only the
  // working set has (a computed one) binds by its negated working number:
  // no index ever answers for it.
  const TFieldDescriptor* d = nullptr;
  int number = 0;
  for (int n = 1; n <= StoredFieldCount(); ++n) {
    const TFieldDescriptor& stored = StoredDescriptor(n);
    if (!stored.Computed() && SameText(stored.FieldName(), name)) {
      d = &stored;
      number = n;
      break;
    }
  }
  if (d == nullptr) {
    const int working = FieldNumberByName(name);  // the field error when there is none
    d = &WorkingDescriptor(working);
    number = -working;
  }
  column.FieldNo = static_cast<int16_t>(number);
  column.DataType = d->FieldType();
  column.SubType = d->Subtype();
  column.Size = static_cast<uint8_t>(std::min<int>(d->DataSize(), kExprValueSize));
  column.Scale = d->Scale();
}

TFilterRead TDataFile::ReadFilterRecord(uint32_t record, const uint8_t*& buffer) {
  // Slots beyond the table (a filter sized for more records than another
  // program left) hold no record; fetching there would append one.
  if (record == 0 || record > RecordSlots()) return TFilterRead::Deleted;
  // A scan that goes on from the record before reads the records after
  // this one with it.
  const bool sequential = record == FLastFilterRecord + 1;
  FLastFilterRecord = record;
  TRecord* fetched = FetchRecord(record, sequential);
  if (fetched == nullptr) return TFilterRead::Restart;
  // The buffer stays in the cache until the next fetch; the filter reads
  // nothing else in between, so no pin needs to outlive this call.
  fetched->Unpin();
  buffer = fetched->Buffer();
  return fetched->Deleted() ? TFilterRead::Deleted : TFilterRead::Ok;
}

void TDataFile::FetchFilterColumn(const uint8_t* buffer, TExpressionNode& column) {
  std::memset(column.Value, 0, sizeof column.Value);
  const bool stored = column.FieldNo > 0;
  const int number = stored ? column.FieldNo : -column.FieldNo;
  const TFieldDescriptor& d = stored ? StoredDescriptor(number) : WorkingDescriptor(number);
  std::vector<uint8_t> value(static_cast<size_t>(std::max<int>(d.DataSize(), kExprValueSize)) + 1, 0);
  column.IsNull = GetField(number, buffer, value.data(), stored) ? 1 : 0;
  std::memcpy(column.Value, value.data(), std::min<size_t>(d.DataSize(), sizeof column.Value));
  // A String value always ends inside the node, even at the longest size.
  if (d.FieldType() == fldString) column.Value[kExprValueSize - 1] = 0;
}

void TDataFile::BuildFilterKeyPart(int slot, const TExpressionNode& column, const TExpressionNode& constant,
                                   uint8_t* key) {
  const TIndexDescriptor index = FIndexFile->DescriptorOf(slot);
  const int number = column.FieldNo;
  if (number < 1 || number > StoredFieldCount()) Fail(qeIndexBuffersCorrupt);
  const TFieldDescriptor& field = StoredDescriptor(number);
  int position = 0;
  while (position < index.FieldCount && position < kMaxKeyFields && index.FieldNumbers[position] != number) {
    ++position;
  }
  if (position >= index.FieldCount || position >= kMaxKeyFields) Fail(qeIndexBuffersCorrupt);

  // A record holding the constant in the field, present, its bytes taken
  // as they are (a stored String is never written with trailing blanks,
  // but a constant keeps what it was given).
  std::vector<uint8_t> record(static_cast<size_t>(RecordBufferSize()), 0);
  const size_t size = std::min<size_t>(field.DataSize(), sizeof constant.Value);
  if (field.IsAutoInc()) {
    std::memcpy(record.data() + kAutoIncOffset, constant.Value, 4);
  } else {
    if (field.Offset() + 1 + size > record.size()) Fail(qeIndexBuffersCorrupt);
    record[field.Offset()] = 1;
    std::memcpy(record.data() + field.Offset() + 1, constant.Value, size);
  }

  const bool locale = FHeader.Locale() != 0;
  TKeyPartOptions options;
  options.UpperCase = index.CaseInsensitive;
  options.Descending = !locale && !index.Descending && index.FieldDescending[position] != 0;
  // As the index's own keys: only a case-insensitive index maps the text.
  if (locale && field.FieldType() == fldString && index.CaseInsensitive) {
    const uint16_t language = FHeader.Locale();
    const uint16_t sortId = FHeader.SortId();
    options.MapText = [=](const std::string& text) { return UpperText(language, sortId, text); };
  }
  BuildKeyPart(field, record.data(), key, options);
}

uint16_t TDataFile::FilterSortId() const { return FHeader.SortId(); }
