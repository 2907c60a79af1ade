/*
 * Turns engine codes into message texts and throws them as EQdbEngineError. EngineError,
 * FileEngineError and EngineErrorBecause all funnel into Raise, which rewrites the error context
 * of the current file session, composes the text and throws. RaiseEngineError and
 * CheckEngineResult take the other way in: they leave the session as it is and build the text from
 * the names it already holds. Both ways share ComposeEngineErrorMessage, which works from its
 * arguments alone. FileDamageOf goes in the opposite direction, from a caught error to a
 * description of the damaged file.
 */
#include "engine/engine_error.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"

namespace {

// Limits the engine's own text only. The "QDB Engine Error # " prefix and a reason added by Raise
// come on top, so the message of an exception can be longer than this.
constexpr size_t kMaxMessage = 127;
constexpr size_t kMaxName = 255;

// Copies the text, cut to its first 255 bytes; a shorter text comes back whole.
std::string ShortString(std::string_view text) { return std::string(text.substr(0, kMaxName)); }

}  // namespace

// Builds the text from the given context without looking at the session, so Raise can use it even
// when there is none. OSError matters for 11047 only and ExtraText for 11949 only; names a code
// has no use for are ignored.
std::string ComposeEngineErrorMessage(uint16_t code, const TEngineErrorContext& c) {
  const std::string& d = c.DataFileName;
  const std::string& f = c.FieldName;
  const std::string& i = c.IndexName;
  std::string m;
  // The cases are the numeric values of the qe constants in the header. A code added there without
  // a case here gets the default text, which still names the data file.
  switch (code) {
    case 8705: m = "Beginning of file encountered in data file " + d; break;
    case 8706: m = "End of file encountered in data file " + d; break;
    case 8708: m = "Key not found in index " + i + " of data file " + d; break;
    case 8710: m = "Record not found in data file " + d; break;
    case 8711: m = "End of blob data in data file " + d + " reached prematurely"; break;
    case 8961: m = "Header information corrupt in data file " + d; break;
    case 8962: m = "Data record buffers corrupt in data file " + d; break;
    case 8963: m = "BLOB block buffers corrupt in data file " + d; break;
    case 8965: m = "Index page buffers corrupt in data file " + d; break;
    case 9217: m = "Error reading from data file " + d; break;
    case 9218: m = "Error writing to data file " + d; break;
    case 9220: m = "Cannot delete data file " + d; break;
    case 9221: m = "Error accessing file header information for data file " + d; break;
    case 9477: m = "Maximum record size exceeded in data file " + d; break;
    case 9479: m = "The data file " + d + " is full and cannot contain any more data"; break;
    case 9482: m = "Too many filters defined for data file " + d; break;
    case 9487:
      m = "Maximum or minimum limits on number of indexes or fields in an index exceeded in data file " + d;
      break;
    case 9492:
      m = "Maximum or minimum limits on number of fields or field size exceeded in data file " + d;
      break;
    case 9494: m = "Too many blobs opened in data file " + d; break;
    case 9498:
      m = "Too many blob fields or invalid blob block size specified for data file " + d;
      break;
    case 9729: m = "Duplicate key found in index " + i + " of data file " + d; break;
    case 9730:
      m = "The value for the field " + f + " in data file " + d + " is below the minimum allowable value";
      break;
    case 9731:
      m = "The value for the field " + f + " in data file " + d + " is above the maximum allowable value";
      break;
    case 9732: m = "A value must be provided for the field " + f + " in data file " + d; break;
    case 9985: m = "Invalid field number or name " + f + " specified for data file " + d; break;
    case 9993:
      m = "A primary index is already defined for data file " + d + " and cannot be added again";
      break;
    case 9998: m = "Invalid blob offset into data file " + d + " specified"; break;
    case 10000:
      m = "Invalid field definition specified for the field " + f + " in data file " + d;
      break;
    case 10006:
      m = "Invalid default, min or max validity check, or expression specified for " + f +
          " in data file " + d;
      break;
    case 10010: m = "The secondary index name is missing or not specified for data file " + d; break;
    case 10015: m = "Password provided for data file " + d + " is invalid"; break;
    case 10022: m = "Invalid secondary index name " + i + " specified for data file " + d; break;
    case 10023:
      m = "Invalid field number " + f + " specified in index " + i + " for data file " + d;
      break;
    case 10026: m = "Invalid key size specified in index " + i + " for data file " + d; break;
    case 10027: m = "The secondary index " + i + " already exists for data file " + d; break;
    case 10029: m = "Invalid blob length in data file " + d; break;
    case 10030: m = "Invalid blob handle for data file " + d + " specified"; break;
    case 10031: m = "Data file " + d + " is already in use"; break;
    case 10038: m = "Invalid or duplicate field name " + f + " specified for data file " + d; break;
    case 10050: m = "Invalid filter handle specified for data file " + d; break;
    case 10051: m = "Invalid filter expression specified for data file " + d; break;
    case 10055: m = "The primary index cannot be removed from data file " + d; break;
    case 10241: m = "The data file " + d + " is already locked by another user"; break;
    case 10242: m = "Cannot unlock data file or record in data file " + d; break;
    case 10249: m = "General lock failure with data file " + d; break;
    case 10253: m = "Data file " + d + " must be opened exclusively"; break;
    case 10258: m = "Record in data file " + d + " is in use by another user"; break;
    case 10498: m = "Insufficient rights to data file " + d + ", a password is required"; break;
    case 10753: m = "Invalid blob field " + f + " specified for data file " + d; break;
    case 10758: m = "QDB engine not initialized"; break;
    case 11010: m = "Invalid path or file name for data file " + d; break;
    case 11012: m = "Too many files open while attempting to open data file " + d; break;
    case 11013: m = "Access denied to data file " + d; break;
    case 11014: m = "Invalid file handle for data file " + d; break;
    case 11016:
      m = "There is insufficient operating system memory available for the current operation";
      break;
    case 11017: m = "Invalid length for in-memory data file " + d; break;
    case 11023: m = "Access denied to logical operating system device for data file " + d; break;
    case 11025: m = "Data file " + d + " has been moved"; break;
    case 11047:
      m = "An unknown operating system error #" + std::to_string(c.OSError) +
          " occurred with data file " + d;
      break;
    case 11949: m = "SQL - " + c.ExtraText; break;
    case 12035: m = "Data file " + d + " is not the correct version"; break;
    case 12292: m = "Invalid field type specified for index " + i + " in data file " + d; break;
    case 15878:
      m = "The language driver for data file " + d + " is not available or installed";
      break;
    default: m = "Unknown error occurred with data file " + d; break;
  }
  // The cut takes the end of the text, so a long name can push out the words that say what
  // happened. For 10031 with a name of 255 characters, "Data file " takes 10, the name fills the
  // other 117, and " is already in use" is lost.
  if (m.size() > kMaxMessage) m.resize(kMaxMessage);
  return m;
}

// Without a session the context keeps its defaults, so the text is composed with empty names and
// system error 0.
std::string EngineErrorMessage(uint16_t code) {
  TEngineErrorContext context;
  if (const TFileSession* s = CurrentFileSessionOrNull()) {
    context.OSError = s->OSError;
    context.DataFileName = s->DataFileName;
    context.FieldName = s->FieldName;
    context.IndexName = s->IndexName;
    context.ExtraText = s->ExtraText;
  }
  return ComposeEngineErrorMessage(code, context);
}

EQdbEngineError::EQdbEngineError(uint16_t code) : EQdbEngineError(code, EngineErrorMessage(code)) {}

// The base class gets the prefixed message while Errors gets the bare engine text. Code 9217 thus
// reads "QDB Engine Error # 9217 Error reading from data file ..." in the message, and starts at
// "Error reading" in the list.
EQdbEngineError::EQdbEngineError(uint16_t code, std::string_view engineText)
    : EDatabaseError("QDB Engine Error # " + std::to_string(code) + " " + std::string(engineText)),
      ErrorCode(code) {
  Errors.push_back({code, std::string(engineText)});
}

namespace {

// Leaves out the parentheses when the system gave no words.
std::string DiskFullWords(const std::string& words) {
  return words.empty() ? "the disk is full" : "the disk is full (" + words + ")";
}

// The single raise: the context stored, the message composed from the
// code's text, the system's words for the failure and what the raiser adds.
[[noreturn]] void Raise(uint16_t code, std::string_view dataFileName, std::string_view fieldName,
                        std::string_view indexName, std::string_view extraText, std::string_view file,
                        std::string_view because, bool diskFull) {
  // The names are copied before the session's context is cleared further down, so a name passed as
  // a view into the session's own strings would still be intact.
  TEngineErrorContext context;
  context.DataFileName = ShortString(dataFileName);
  context.FieldName = ShortString(fieldName);
  context.IndexName = ShortString(indexName);
  context.ExtraText = ShortString(extraText);
  std::string reason(because);
  TFileSession* session = CurrentFileSessionOrNull();
  if (session != nullptr && code != qeNotInitialized) {
    // The file handler records the system's error number just before it
    // raises one of the operating-system codes; every other raise starts
    // from an empty context so no name of an earlier error is left over.
    const uint16_t group = code >> 8;
    // The high byte picks the group: 11047 >> 8 is 0x2B and keeps the number, 9218 >> 8 is 0x24
    // and stores 0.
    uint16_t osError = group == 0x2B ? session->OSError : 0;
    // A reason given by the caller wins, and its diskFull then stands as passed. Otherwise the
    // session's recorded failure supplies both. This has to run before the clear, and it tests the
    // session's number rather than osError, which is already 0 for the 0x24 codes.
    if (reason.empty() && (group == 0x24 || group == 0x2B) && session->OSError != 0) {
      diskFull = session->OSError == ERROR_DISK_FULL;
      reason = diskFull ? DiskFullWords(session->OSReason) : session->OSReason;
    }
    session->ClearErrorContext();
    session->ErrorCode = code;
    session->OSError = osError;
    session->DataFileName = context.DataFileName;
    session->FieldName = context.FieldName;
    session->IndexName = context.IndexName;
    session->ExtraText = context.ExtraText;
    // Lets the text of 11047 show the number.
    context.OSError = osError;
  }
  const std::string text = ComposeEngineErrorMessage(code, context);
  EQdbEngineError error(code, text);
  // Added after the engine text was cut to its limit, so the reason is kept whole, and the entry
  // in Errors stays without it.
  if (!reason.empty()) error.SetMessage(error.Message() + ": " + reason);
  error.FileName = std::string(file);
  error.DiskFull = diskFull;
  throw error;
}

}  // namespace

// osError only decides whether the disk-full wording is used; the system's words come from
// LastFileErrorReason. diskFull is set in both cases, so an earlier true does not survive.
std::string WriteFailureReason(uint32_t osError, bool& diskFull) {
  diskFull = osError == ERROR_DISK_FULL;
  return diskFull ? DiskFullWords(LastFileErrorReason()) : LastFileErrorReason();
}

// Leaves FileName empty, but Raise can still add the system's recorded words for a 0x24 or 0x2B
// code.
void EngineError(uint16_t code, std::string_view dataFileName, std::string_view fieldName,
                 std::string_view indexName, std::string_view extraText) {
  Raise(code, dataFileName, fieldName, indexName, extraText, {}, {}, false);
}

void FileEngineError(std::string_view file, uint16_t code, std::string_view dataFileName,
                     std::string_view fieldName, std::string_view indexName) {
  Raise(code, dataFileName, fieldName, indexName, {}, file, {}, false);
}

// An empty because falls back to the failure recorded in the session, which may then replace
// diskFull.
void EngineErrorBecause(uint16_t code, std::string_view dataFileName, std::string_view because,
                        std::string_view file, bool diskFull, std::string_view indexName) {
  Raise(code, dataFileName, {}, indexName, {}, file, because, diskFull);
}

TFileDamage FileDamageOf(const EQdbEngineError& e) { return FileDamageOf(e.ErrorCode, e.FileName); }

TFileDamage FileDamageOf(int code, const std::string& file) {
  TFileDamage damage;
  switch (code) {
    case qeWrongVersion: damage.What = "its version is not the one this engine reads"; break;
    case qeHeaderCorrupt: damage.What = "its header is corrupt"; break;
    case qeRecordBuffersCorrupt: damage.What = "a record is corrupt"; break;
    case qeBlobBuffersCorrupt: damage.What = "its header or a blob block is corrupt"; break;
    case qeIndexBuffersCorrupt: damage.What = "an index page is corrupt, or an index does not fit the data file's fields"; break;
    case qeReadError: damage.What = "it is cut short, or cannot be read"; break;
    case qeInvalidBlobOffset: damage.What = "a record leads to a blob that is not there"; break;
    // Codes that are not damage return before File is set, so the whole answer is empty even when
    // a file was given.
    default: return damage;
  }
  damage.File = file;
  // Damage from an unknown file still counts as damaged: What is set, while File and Kind stay
  // empty.
  if (damage.File.empty()) return damage;
  const std::string extension = ExtractFileExt(damage.File);
  // Any extension other than these two counts as data, so T.BLB gives "blob" and T.DAT gives
  // "data".
  damage.Kind = SameText(extension, ".IDX") ? "index" : SameText(extension, ".BLB") ? "blob" : "data";
  return damage;
}

// Does not pass through Raise: the session's context is neither cleared nor updated, no system
// words are added, and FileName and DiskFull keep their defaults. The names must already be in the
// session.
void RaiseEngineError(uint16_t code) { throw EQdbEngineError(code); }

int CheckEngineResult(int code) {
  if (code != 0) RaiseEngineError(static_cast<uint16_t>(code));
  return 0;
}
