// Engine error codes, their messages and the single raise path of the engine.
//
// Every engine failure is an unsigned 16-bit code. EngineError records the
// names that complete the message (data file, field, index, extra text) in
// the current engine session and throws EQdbEngineError, whose message is
// "QDB Engine Error # " + code + " " + the engine's text for the code, and
// for a failure of a file what the system said of it (FileEngineError).
#ifndef QN_ENGINE_ENGINE_ERROR_H
#define QN_ENGINE_ENGINE_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/exceptions.h"

// The codes fall in groups by their high byte: 0x22 cursor positions, 0x23
// corrupt buffers, 0x24 input and output, 0x25 limits, 0x26 integrity checks,
// 0x27 invalid requests, 0x28 locks, 0x29 rights, 0x2A blobs and start-up,
// 0x2B operating system, 0x2E SQL, 0x2F version, 0x30 index field types,
// 0x3E language drivers.
enum : uint16_t {
  qeBeginningOfFile = 8705,
  qeEndOfFile = 8706,
  qeKeyNotFound = 8708,
  qeRecordNotFound = 8710,
  qeEndOfBlob = 8711,
  qeHeaderCorrupt = 8961,
  qeRecordBuffersCorrupt = 8962,
  qeBlobBuffersCorrupt = 8963,
  qeIndexBuffersCorrupt = 8965,
  qeReadError = 9217,
  qeWriteError = 9218,
  qeDeleteError = 9220,
  qeHeaderAccessError = 9221,
  qeMaxRecordSize = 9477,
  qeDataFileFull = 9479,
  qeTooManyFilters = 9482,
  qeIndexLimits = 9487,
  qeFieldLimits = 9492,
  qeTooManyBlobs = 9494,
  qeBlobFieldLimits = 9498,
  qeDuplicateKey = 9729,
  qeBelowMinimum = 9730,
  qeAboveMaximum = 9731,
  qeValueRequired = 9732,
  qeInvalidField = 9985,
  qePrimaryIndexExists = 9993,
  qeInvalidBlobOffset = 9998,
  qeInvalidFieldDefinition = 10000,
  qeInvalidValidityCheck = 10006,
  qeIndexNameMissing = 10010,
  qeInvalidPassword = 10015,
  qeInvalidIndexName = 10022,
  qeInvalidIndexField = 10023,
  qeInvalidKeySize = 10026,
  qeIndexExists = 10027,
  qeInvalidBlobLength = 10029,
  qeInvalidBlobHandle = 10030,
  qeFileInUse = 10031,
  qeInvalidFieldName = 10038,
  qeInvalidFilterHandle = 10050,
  qeInvalidFilter = 10051,
  qePrimaryIndexRemove = 10055,
  qeTableLocked = 10241,
  qeCannotUnlock = 10242,
  qeLockFailure = 10249,
  qeNeedsExclusive = 10253,
  qeRecordLocked = 10258,
  qePasswordRequired = 10498,
  qeInvalidBlobField = 10753,
  qeNotInitialized = 10758,
  qeInvalidPath = 11010,
  qeTooManyOpenFiles = 11012,
  qeAccessDenied = 11013,
  qeInvalidFileHandle = 11014,
  qeOutOfMemory = 11016,
  qeInvalidMemoryLength = 11017,
  qeDeviceAccessDenied = 11023,
  qeFileMoved = 11025,
  qeUnknownOSError = 11047,
  qeSQLError = 11949,
  qeWrongVersion = 12035,
  qeInvalidIndexFieldType = 12292,
  qeNoLanguageDriver = 15878,
};

// The names that complete a message, as the current session keeps them.
struct TEngineErrorContext {
  uint16_t OSError = 0;      // shown by 11047
  std::string DataFileName;
  std::string FieldName;
  std::string IndexName;
  std::string ExtraText;
};

// The engine's text for a code with the given names, at most 127 characters.
std::string ComposeEngineErrorMessage(uint16_t code, const TEngineErrorContext& context);

// The engine's text for a code with the current session's names (no names
// while the engine is not started). At most 127 characters.
std::string EngineErrorMessage(uint16_t code);

// One entry of an engine exception's error list.
struct TQdbError {
  int32_t ErrorCode = 0;
  std::string Message;
};

// How an engine failure reaches the application.
class EQdbEngineError : public EDatabaseError {
 public:
  // The message from the code and the current session's names.
  explicit EQdbEngineError(uint16_t code);
  // The message from the code and the given engine text.
  EQdbEngineError(uint16_t code, std::string_view engineText);

  int ErrorCode;
  // The errors behind the exception, the raised one first.
  std::vector<TQdbError> Errors;
  // The table file (data, index or blob) whose bytes or handle the error
  // comes from, when it comes from one; empty otherwise. The message may
  // name another file: the engine's texts name the data file for an index
  // error.
  std::string FileName;
  // Whether a write found the disk full (no room left, or the user's quota
  // used up): the message says so.
  bool DiskFull = false;
};

// The single raise path of the engine: clears the current session's error
// context, stores the code and the given names (each cut to 255 characters;
// pass empty texts for what does not apply) and throws EQdbEngineError.
// Code 10758 leaves the context untouched (there may be no session). The
// operating-system error recorded just before by the file handler's error
// mapping is kept for the operating-system codes (high byte 0x2B) and cleared
// for every other code.
[[noreturn]] void EngineError(uint16_t code, std::string_view dataFileName = {},
                              std::string_view fieldName = {}, std::string_view indexName = {},
                              std::string_view extraText = {});

// EngineError for an error that comes from the table file `file`, which
// becomes the exception's FileName.
//
// An input or output error (high byte 0x24) or an operating-system error
// (0x2B) that the file handler's error mapping recorded the system's words
// for says them after the engine's text: "Access denied to data file
// T.DAT: Read-only file system"; a write that found no room says "...: the
// disk is full (No space left on device)" and sets DiskFull. The engine's
// text itself stays the code's (Errors).
[[noreturn]] void FileEngineError(std::string_view file, uint16_t code, std::string_view dataFileName,
                                  std::string_view fieldName = {}, std::string_view indexName = {});

// Raises code for the data file, the exception's FileName being `file`,
// with `because` after the engine's text (": " because): what the code's
// own text cannot say, such as which of the table's other files failed.
[[noreturn]] void EngineErrorBecause(uint16_t code, std::string_view dataFileName, std::string_view because,
                                     std::string_view file = {}, bool diskFull = false,
                                     std::string_view indexName = {});
// What a failed write of a plain handle (the journal's) says after the
// engine's text: "the disk is full (No space left on device)" for
// ERROR_DISK_FULL, else the system's words for its failure; sets diskFull.
std::string WriteFailureReason(uint32_t osError, bool& diskFull);

// What an error says of a damaged table: what is wrong, and in which of
// its files when the error comes from one. A table is damaged when the
// bytes of a file break the format (a corrupt or foreign header, page,
// record or blob block, a file cut short); every other error (a lock, a
// refused access, a missing file) answers an empty What.
struct TFileDamage {
  std::string File;  // the damaged file; empty when not known
  std::string Kind;  // "data", "index" or "blob", from its extension
  std::string What;  // what is wrong, e.g. "its header is corrupt"
  bool Damaged() const { return !What.empty(); }
};
TFileDamage FileDamageOf(const EQdbEngineError& e);
// The same for an error code that came from the table file `file`.
TFileDamage FileDamageOf(int code, const std::string& file);

// Throws EQdbEngineError for the code with the current session's names.
[[noreturn]] void RaiseEngineError(uint16_t code);
// Raises through RaiseEngineError when code is not 0; returns 0 otherwise.
int CheckEngineResult(int code);

#endif  // QN_ENGINE_ENGINE_ERROR_H
