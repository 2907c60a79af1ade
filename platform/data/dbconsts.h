// Message texts of datasets, fields, data sources and definitions, and the
// helpers that raise them as EDatabaseError. "%s" and "%d" take the
// arguments in order.
#ifndef QN_PLATFORM_DATA_DBCONSTS_H
#define QN_PLATFORM_DATA_DBCONSTS_H

#include <initializer_list>
#include <string>
#include <string_view>

// Raised by TFields::FieldByName; FindField returns nullptr for the same miss. The placeholders
// here are filled by position, so rewording a text must keep their order or change the callers
// with it.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SNotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SNoFieldIndexes = "No index currently active";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field '%s'";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
// Raised when a field joins a dataset or is renamed, before anything is changed, so the field
// keeps its old dataset or name.
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// Takes the field and then the requested type. TField's base accessors raise it, so it marks a
// conversion the field's class does not override.
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// The rejected value comes before the field name, then the two limits: storing 40000 in a smallint
// field reports the range -32768 to 32767.
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
// The offending text comes first and the field second, as in the three messages below.
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
// Date-only and time-only fields raise this text too, in place of the EConvertError their parser
// throws.
inline constexpr const char* SInvalidDateValue = "'%s' is not a valid date and time for field '%s'";
// Raised by TField::GetData and SetData, which have no record buffer to work on without a dataset.
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SInvalidFieldKind = "Invalid FieldKind";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
// Raised when a field's lookup dataset would be the dataset the field itself belongs to.
inline constexpr const char* SCircularReference = "Circular reference";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found";
inline constexpr const char* SInvalidBookmark = "Invalid bookmark";
inline constexpr const char* SNoDataSet = "Missing DataSet property";
inline constexpr const char* SNoRecord = "No current record";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
// Also covers a BCD value that the dataset fails to convert to Currency.
inline constexpr const char* SFieldUnsupportedType = "Field '%s' is of an unsupported type";
// Raised when the dataset supplies no stream for writing a blob; reading in that case gives an
// empty result instead.
inline constexpr const char* SNotBlobField = "Field '%s' is not a blob field";
inline constexpr const char* SDataSourceChange = "DataSource cannot be changed";

// Raises EDatabaseError with the message.
[[noreturn]] void DatabaseError(const std::string& message);
// Raises EDatabaseError with format's %s / %d replaced by args in order.
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args);
// The formatted text alone.
std::string DbFmt(std::string_view format, std::initializer_list<std::string_view> args);

#endif  // QN_PLATFORM_DATA_DBCONSTS_H
