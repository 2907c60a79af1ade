// Table creation: every check a new table's definition passes, in the order
// the engine makes them, then the three files.
//
// The checks run before any file is touched, so a refused definition leaves
// whatever lay at the table's name as it was.
//
// A table on the disk, new or made over one that is there (a replacement),
// is made whole or not at all: a table without its indexes, or of old and
// new files, would open as one that silently lacks its keys. Each old file
// is first checked to be writable and in nobody's use; the new table is
// then built in memory, each of its files is written whole, and synced,
// into its part beside its name (the suite's file-replacement routine),
// and the files' whole content then goes, in one write through the same
// routine, into the replacement record "<table>.RPL" beside the data file.
// Once that record is on the disk the table is decided: the parts take
// their names one by one, the index and blob files first and the data file
// last, the blob file of an old table whose new one has none is removed,
// and the record goes last. A full disk or a refusing folder is thus met
// before the decision, and leaves what was there as it was. A part that
// cannot take its name before any old file was touched takes the decision
// back (the record goes) and is reported as changing nothing; after that,
// the failure says that the table is finished from the record when next
// opened. A creation cut short by a kill after the record is whole is
// finished by whoever next opens or makes the table, from the record,
// which writes the same bytes again however often it is cut. The record,
// little-endian:
//
//    0 [4]  "QRP1"
//    4 u8   1 when the new table has a blob file, else 0
//    5 u32  data file length D
//    9 u32  index file length I
//   13 u32  blob file length B (0 without blob file)
//   17 [D]  the data file, then [I] the index file, then [B] the blob file
//  end u32  CRC-32 of every byte before it
//
// A result table deleted when closed (TTableDefinition::Scratch) is made in
// place, and a failure removes its files again.
//
// A record that is not whole and this format's (another program's file,
// damaged) is set aside as "<table>.RPL.bad" (".bad2"... beside those set
// aside before) and never applied.
#include "engine/data_file.h"

#include "engine/conversions.h"
#include "engine/data_file_journal.h"
#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/engine_routines.h"
#include "engine/file_session.h"
#include "engine/index_file.h"
#include "engine/memory_file.h"
#include "platform/core/locale.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/replace_file.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr int kMaxCreatedSecondaries = 32;  // the index file then refuses beyond 30
constexpr int kMaxBlobBlockSize = 65535;    // the header keeps only the low 16 bits
constexpr int kMaxScale = 4;                // the stored BCD form rounds to at most 4 places
// Offsets in an index definition (index_file.h).
constexpr int kDefName = 0;
constexpr int kDefKeyLength = 31;
constexpr int kDefUnique = 35;
constexpr int kDefCompression = 36;
constexpr int kDefFieldCount = 37;
constexpr int kDefFieldDescending = 38;
constexpr int kDefFieldNumbers = 54;
constexpr int kDefRoot = 86;
constexpr int kDefFreeHead = 90;

bool HasDeclaredSize(uint8_t type) { return type == fldString || type == fldBytes || type == fldVarBytes; }

std::string DefinitionName(const TDataFile::TIndexDefinition& d) {
  int length = std::min<int>(d[kDefName], 30);
  return std::string(reinterpret_cast<const char*>(&d[kDefName + 1]), length);
}

// Keeps the creation's password in the session's list while the new table
// is reopened, unless the session knew it before.
class TCreationPassword {
 public:
  TCreationPassword(bool encrypted, const std::string& password) {
    if (!encrypted) return;
    FPassword = password.substr(0, kMaxTablePasswordLength);
    TFileSession* session = CurrentFileSession();
    if (session->HasPassword(FPassword)) return;
    session->AddPassword(FPassword);
    FAdded = true;
  }
  ~TCreationPassword() {
    TFileSession* session = CurrentFileSessionOrNull();
    if (FAdded && session) session->RemovePassword(FPassword);
  }
  TCreationPassword(const TCreationPassword&) = delete;
  TCreationPassword& operator=(const TCreationPassword&) = delete;

 private:
  std::string FPassword;
  bool FAdded = false;
};

// A table is made only in a folder that takes its journal: in one that
// takes no new file, every change of the table would be refused, and a
// table made over one already there (its files writable) could not even be
// removed again should its creation fail half-way. The journal's name is
// made and removed again; one already there (left by a change) answers too.
// Where no table lies yet, making its data file says what the folder
// refuses.
void RequireJournalRoom(const std::string& dataFile, const std::string& journal) {
  OSFile probe;
  FileOpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.create = FileCreate::CreateNew;
  const uint32_t error = probe.Open(journal, options);
  if (error == ERROR_FILE_EXISTS) return;
  if (error != ERROR_SUCCESS) {
    const std::string reason = LastFileErrorReason();
    if (FileExists(dataFile)) RefuseWithoutJournal(journal, reason);
    return;
  }
  if (probe.CloseAndDelete() != ERROR_SUCCESS) probe.Close();
}

constexpr char kReplacementMagic[4] = {'Q', 'R', 'P', '1'};
constexpr size_t kReplacementHeaderSize = 17;
const char* const kTableExtensions[3] = {".DAT", ".IDX", ".BLB"};
// The index and blob files first, the data file last: a table is found by
// its data file, and until the record goes a rerun writes them all again.
constexpr int kPlacingOrder[3] = {1, 2, 0};
// Records set aside keep their names: beyond this many, a damaged record
// stays where it is and the open is refused.
constexpr int kMaxSetAside = 100;

std::string ReplacementRecordName(const std::string& dataFile) { return ChangeFileExt(dataFile, ".RPL"); }

// The three files' contents of a replacement record; false when the bytes
// are not a whole record of this format.
bool ParseReplacement(const std::string& bytes, bool& hasBlob, std::string_view (&files)[3]) {
  if (bytes.size() < kReplacementHeaderSize + 4 || std::memcmp(bytes.data(), kReplacementMagic, 4) != 0) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (b[4] > 1) return false;
  hasBlob = b[4] == 1;
  size_t at = kReplacementHeaderSize;
  for (int i = 0; i < 3; ++i) {
    const size_t length = le::Get32(b + 5 + 4 * i);
    if (length > bytes.size() - 4 - at) return false;
    files[i] = std::string_view(bytes).substr(at, length);
    at += length;
  }
  if (at != bytes.size() - 4 || (!hasBlob && !files[2].empty())) return false;
  // Every table has a data file and an index file.
  if (files[0].empty() || files[1].empty()) return false;
  return le::Get32(b + at) == JournalCrc32(b, at);
}

// Raises the failure `error` of a step on the file `file` of the table
// whose data file is dataFile, in the system's words for it ("the disk is
// full (No space left on device)", "Permission denied"), which `because`
// puts into what the user is told.
[[noreturn]] void FailWriting(uint32_t error, const std::string& dataFile, const std::string& file,
                              const std::function<std::string(const std::string& reason)>& because) {
  bool diskFull = false;
  const std::string reason = WriteFailureReason(error, diskFull);
  TFileHandler handler;
  const uint16_t code = diskFull ? static_cast<uint16_t>(qeWriteError) : handler.MapOSError(error);
  EngineErrorBecause(code, dataFile, because(reason), file, diskFull);
}

// The failure of a step of finishing a replacement on the table file `file`.
[[noreturn]] void FailPlacing(uint32_t error, const std::string& file) {
  FailWriting(error, file, file, [](const std::string& reason) { return reason; });
}

}  // namespace

namespace {

// Parts of the table's files and of its record that a killed creation left
// beside them: removed where each is proved a part of ours that no live
// write holds; anything else at those names stays.
void RemoveLeftoverParts(const std::string& dataFile) {
  for (const char* extension : kTableExtensions) RemoveLeftoverPart(ChangeFileExt(dataFile, extension));
  RemoveLeftoverPart(ReplacementRecordName(dataFile));
}

}  // namespace

bool FinishTableReplacement(const std::string& dataFile) {
  const std::string record = ReplacementRecordName(dataFile);
  if (!FileExists(record)) {
    RemoveLeftoverParts(dataFile);
    return false;
  }
  std::string bytes;
  if (const uint32_t error = ReadWholeFile(record, &bytes)) FailPlacing(error, record);
  bool hasBlob = false;
  std::string_view files[3];
  if (!ParseReplacement(bytes, hasBlob, files)) {
    // Not ours, or not whole: kept for whoever looks into it, never applied,
    // beside any record set aside before ("<table>.RPL.bad", ".bad2"...).
    uint32_t error = ERROR_ALREADY_EXISTS;
    for (int n = 1; n <= kMaxSetAside && error == ERROR_ALREADY_EXISTS; ++n) {
      error = MoveFileTo(record, record + ".bad" + (n == 1 ? std::string() : std::to_string(n)));
    }
    if (error != ERROR_SUCCESS) FailPlacing(error, record);
    RemoveLeftoverParts(dataFile);
    return false;
  }
  for (int i : kPlacingOrder) {
    const std::string name = ChangeFileExt(dataFile, kTableExtensions[i]);
    if (i == 2 && !hasBlob) {
      if (!FileExists(name)) continue;
      if (const uint32_t error = DeleteFileAt(name)) FailPlacing(error, name);
      continue;
    }
    if (const uint32_t error = WriteFileReplacing(name, std::string(files[i]))) FailPlacing(error, name);
  }
  if (const uint32_t error = DeleteFileAt(record)) FailPlacing(error, record);
  const std::string folder = ExtractFileDir(ResolveFileName(record));
  FlushFolder(folder.empty() ? std::string(".") : folder);
  RemoveLeftoverParts(dataFile);
  return true;
}

void TDataFile::CheckFieldDefinitions(std::vector<TFieldDescriptor>& fields, bool storedLayout, int& storedSize,
                                      int& computedSize) const {
  std::vector<std::string> upperNames;
  upperNames.reserve(fields.size());
  storedSize = kRecordHeaderSize;
  computedSize = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDescriptor& f = fields[i];
    std::string name = Trim(f.FieldName()).substr(0, kMaxFieldNameLength);
    std::string upper = AnsiUpperCase(name);
    if (name.empty() || !IsAlpha(static_cast<uint8_t>(name[0])) ||
        std::find(upperNames.begin(), upperNames.end(), upper) != upperNames.end()) {
      FailField(qeInvalidFieldName, name);
    }
    upperNames.push_back(upper);
    f.SetFieldName(name);
    // Every reader finds field n in descriptor n; a number out of place
    // (a number used twice among them) would make the table unreadable.
    if (f.FieldNumber() != static_cast<int>(i + 1)) FailField(qeInvalidFieldDefinition, name);
    const uint8_t type = f.FieldType();
    if (type == fldUnknown) FailField(qeInvalidFieldDefinition, name);
    if (HasDeclaredSize(type)) {
      // A field of size 0 holds no byte of its value (a String only its
      // terminator): every value written to it would be dropped.
      if (f.DeclaredSize() > kMaxDeclaredSize || f.DeclaredSize() == 0)
        FailField(qeInvalidFieldDefinition, name);
    } else {
      f.SetDeclaredSize(0);
    }
    if (!IsValidLiteral(f.DefaultValue(), type) || !IsValidLiteral(f.MinValue(), type) ||
        !IsValidLiteral(f.MaxValue(), type)) {
      FailField(qeInvalidValidityCheck, name);
    }
    if (type != fldBCD) f.SetScale(0);
    if (f.Scale() > kMaxScale) FailField(qeInvalidFieldDefinition, name);
    f.SetDataSize(static_cast<uint8_t>(FieldDataSize(type, f.DeclaredSize())));
    f.SetScaleCopy(f.Scale());
    f.ClearRuntimeSlot();
    // Sizes beyond a record buffer's limit are refused by the caller before
    // anything is stored, so every offset written fits its 16 bits.
    const int room = f.DataSize() + 1;
    if (f.Computed()) {
      // Behind the stored record, in descriptor order; none on disk.
      f.SetOffset(storedLayout ? 0 : static_cast<uint16_t>(FRecordSize + computedSize));
      computedSize += room;
    } else if (f.IsAutoInc()) {
      if (storedLayout) f.SetOffset(kAutoIncOffset);
      // A working set's stored fields are read where they stand: nowhere
      // but inside the stored record.
      if (!storedLayout && f.Offset() != kAutoIncOffset) FailField(qeInvalidFieldDefinition, name);
    } else {
      if (storedLayout) f.SetOffset(static_cast<uint16_t>(storedSize));
      const int offset = f.Offset();
      if (!storedLayout && (offset < kRecordHeaderSize || offset + room > FRecordSize)) {
        FailField(qeInvalidFieldDefinition, name);
      }
      storedSize += room;
    }
  }
}

void TDataFile::CheckIndexDefinition(TIndexDefinition& d, const std::vector<TFieldDescriptor>& fields, int slot,
                                     bool primaryMayBeEmpty, std::vector<std::string>& names) const {
  const bool primary = slot == 0;
  std::string name = primary ? std::string() : Trim(DefinitionName(d)).substr(0, 30);
  const std::string shownName = primary ? std::string("Primary") : name;
  int count = 0;
  int keyLength = 0;
  for (; count < kMaxKeyFields; ++count) {
    const uint16_t number = le::Get16(&d[kDefFieldNumbers + 2 * count]);
    if (number == 0) break;
    if (number > fields.size()) {
      if (primary && primaryMayBeEmpty) break;
      EngineError(qeInvalidIndexField, FileName(), std::to_string(number), shownName);
    }
    keyLength += fields[number - 1].DataSize() + 1;
  }
  // The list ends with its last field: nothing after it is kept.
  for (int i = count; i < kMaxKeyFields; ++i) {
    le::Put16(&d[kDefFieldNumbers + 2 * i], 0);
    d[kDefFieldDescending + i] = 0;
  }
  const bool empty = keyLength == 0 && (!primary || !primaryMayBeEmpty);
  if (!primary && d[kDefUnique] == 0) keyLength += 4;  // the row id ends a non-unique key
  if (empty || keyLength > kMaxKeyLength) EngineError(qeInvalidKeySize, FileName(), {}, shownName);
  if (d[kDefCompression] > kcFull) EngineError(qeIndexLimits, FileName(), {}, shownName);
  if (!primary) {
    if (name.empty() || !IsAlpha(static_cast<uint8_t>(name[0]))) {
      EngineError(qeInvalidIndexName, FileName(), {}, name);
    }
    std::string upper = AnsiUpperCase(name);
    if (std::find(names.begin(), names.end(), upper) != names.end()) {
      EngineError(qeIndexExists, FileName(), {}, name);
    }
    names.push_back(upper);
  }
  std::memset(&d[kDefName], 0, 31);
  d[kDefName] = static_cast<uint8_t>(name.size());
  std::memcpy(&d[kDefName + 1], name.data(), name.size());
  d[kDefFieldCount] = static_cast<uint8_t>(count);
  le::Put16(&d[kDefKeyLength], static_cast<uint16_t>(keyLength));
  le::Put32(&d[kDefRoot], 0);
  le::Put32(&d[kDefFreeHead], 0);
}

void TDataFile::CreateTable(const TTableDefinition& definition) {
  if (IsOpen()) Fail(qeFileInUse);
  if (!Exclusive()) Fail(qeNeedsExclusive);
  if (ReadOnly()) Fail(qeAccessDenied);
  if (definition.Encrypted) {
    std::string trimmed = Trim(definition.Password);
    if (trimmed.empty() || trimmed.size() > kMaxTablePasswordLength) Fail(qeInvalidPassword);
  }
  if (definition.Locale != 0 && !IsValidLocale(MakeLocaleId(definition.Locale, definition.SortId))) {
    Fail(qeNoLanguageDriver);
  }
  // A table needs at least one field: its records would be bare headers
  // that no open accepts.
  if (definition.Fields.empty() || definition.Fields.size() > static_cast<size_t>(kMaxFields)) Fail(qeFieldLimits);
  if (definition.SecondaryIndexes.size() > static_cast<size_t>(kMaxCreatedSecondaries)) Fail(qeIndexLimits);
  if (definition.BlobBlockSize < static_cast<uint32_t>(kMinBlobBlockSize) ||
      definition.BlobBlockSize > static_cast<uint32_t>(kMaxBlobBlockSize)) {
    Fail(qeBlobFieldLimits);
  }

  std::vector<TFieldDescriptor> fields = definition.Fields;
  int storedSize = 0;
  int computedSize = 0;
  {
    TFormatSettingsSwap swap(definition.Locale, definition.SortId);
    CheckFieldDefinitions(fields, true, storedSize, computedSize);
  }

  TIndexDefinition primary = definition.PrimaryIndex;
  std::vector<TIndexDefinition> secondaries = definition.SecondaryIndexes;
  std::vector<std::string> names;
  CheckIndexDefinition(primary, fields, 0, definition.PrimaryMayBeEmpty, names);
  for (size_t i = 0; i < secondaries.size(); ++i) {
    CheckIndexDefinition(secondaries[i], fields, static_cast<int>(i + 1), false, names);
  }

  int blobFields = 0;
  for (const TFieldDescriptor& f : fields) {
    if (f.FieldType() == fldBlob && f.IsStored()) ++blobFields;
  }
  if (blobFields > kMaxBlobFields) Fail(qeBlobFieldLimits);
  if (storedSize + computedSize > kMaxRecordBufferSize) Fail(qeMaxRecordSize);

  TDataHeader header;
  header.SetVersion(kDataFileVersion);
  header.SetLocale(definition.Locale);
  header.SetSortId(definition.SortId);
  header.SetCreateParam1(definition.CreateParam1);
  header.SetCreateParam2(definition.CreateParam2);
  header.SetEncrypted(definition.Encrypted ? 1 : 0);
  header.SetFieldCount(static_cast<uint16_t>(fields.size()));
  header.SetRawBlobBlockSize(definition.BlobBlockSize);
  header.SetBlobFieldCount(static_cast<uint16_t>(blobFields));
  header.SetDeletedHead(0);
  header.SetNextNewRecord(1);
  header.SetLastRowId(0);
  header.SetRecordSize(static_cast<uint16_t>(storedSize));
  header.SetComputedAreaSize(static_cast<uint16_t>(computedSize));
  header.SetChangeCounter(0);
  StoreTablePassword(header, definition.Encrypted ? definition.Password : std::string());
  StoreDescription(header, definition.Description);

  if (!InMemory()) {
    // A replacement cut short is finished before anything else is judged.
    FinishTableReplacement(FileName());
    RequireJournalRoom(FileName(), JournalFileName());
  }
  TCreationPassword password(definition.Encrypted, definition.Password);
  if (!InMemory() && !definition.Scratch) {
    ReplaceTableFiles(header, fields, primary, secondaries);
    return;
  }
  DefineTable(header, fields);
  try {
    CreateTableFiles(primary, secondaries);
  } catch (...) {
    try {
      CloseFile();
    } catch (...) {
      // The failure that stopped the creation is the one reported.
    }
    RemoveTableFilesQuietly();
    throw;
  }
}

void TDataFile::CreateTableFiles(const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries) {
  CreateNew();  // the data file, the index file and, with Blob fields, the blob file
  CloseFile();
  // Reopened as any table is, so that the new table has passed every check
  // of an open before its indexes are defined.
  OpenFile();
  IndexFile()->DefinePrimaryIndex(TIndexDescriptor::Decode(primary.data()));
  for (const TIndexDefinition& d : secondaries) IndexFile()->AddSecondaryIndex(TIndexDescriptor::Decode(d.data()));
  IndexFile()->WriteHeader(true);
  CloseFile();
}

void TDataFile::ReplaceTableFiles(const TDataHeader& header, const std::vector<TFieldDescriptor>& fields,
                                  const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries) {
  // Every file of an old table is one this program may write and that no
  // other program has open: a replacement that could not put one of them
  // in place would leave a table of old and new files. They are held open
  // exclusively until the replacement is decided, so that no program
  // opens the old table meanwhile.
  std::vector<std::unique_ptr<TFileHandler>> held;
  for (const char* extension : kTableExtensions) {
    const std::string name = ChangeFileExt(FileName(), extension);
    if (!FileExists(name)) continue;
    auto file = std::make_unique<TFileHandler>();
    file->SetFileName(name);
    uint32_t attributes = 0;
    if (GetFileAttributesOf(name, &attributes) == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      file->FailReadOnly();
    }
    if (WriteAccessOf(name) != ERROR_SUCCESS) file->FailReadOnly();
    file->SetExclusive(true);
    try {
      file->OpenFile();
    } catch (const EQdbEngineError& e) {
      // Open in another program: said as such, not as a want of rights.
      const TFileSession* session = CurrentFileSessionOrNull();
      if (e.ErrorCode != qeAccessDenied || session == nullptr || session->OSError != ERROR_SHARING_VIOLATION) throw;
      EngineErrorBecause(qeFileInUse, FileName(), "another program is using the table; nothing was changed", name);
    }
    held.push_back(std::move(file));
  }

  // The new table, whole, in memory.
  TDataFile built;
  built.SetInMemory(true);
  built.SetExclusive(true);
  built.SetFileName(CurrentFileSession()->TempFileName(true));
  built.DefineTable(header, fields);
  const bool hasBlob = header.BlobFieldCount() > 0;
  std::string record(kReplacementMagic, sizeof kReplacementMagic);
  record.push_back(hasBlob ? 1 : 0);
  record.resize(kReplacementHeaderSize);
  try {
    built.CreateTableFiles(primary, secondaries);
    TCriticalSectionGuard guard(MemoryFileLock());
    for (int i = 0; i < 3; ++i) {
      const TMemoryFile* file =
          CurrentFileSession()->MemoryFiles().FindMemoryFile(ChangeFileExt(built.FileName(), kTableExtensions[i]));
      const uint32_t length = file ? static_cast<uint32_t>(file->Size()) : 0;
      le::Put32(reinterpret_cast<uint8_t*>(&record[5 + 4 * i]), length);
      if (length > 0) record.append(reinterpret_cast<const char*>(file->Data()), length);
    }
  } catch (...) {
    built.RemoveTableFilesQuietly();
    throw;
  }
  built.RemoveTableFilesQuietly();
  uint8_t crc[4];
  le::Put32(crc, JournalCrc32(reinterpret_cast<const uint8_t*>(record.data()), record.size()));
  record.append(reinterpret_cast<const char*>(crc), 4);
  bool parsedBlob = false;
  std::string_view files[3];
  ParseReplacement(record, parsedBlob, files);

  // Each new file whole on the disk beside its name, then the record: a
  // full disk or a refusing folder is met before anything is decided, and
  // the old table (or no table) stays as it was.
  const std::string recordName = ReplacementRecordName(FileName());
  const std::string recordFolder = ExtractFileDir(ResolveFileName(recordName));
  const std::string folder = recordFolder.empty() ? std::string(".") : recordFolder;
  const bool replacing = !held.empty();
  const auto failUnchanged = [&](uint32_t error, const std::string& file) {
    FailWriting(error, FileName(), file, [&](const std::string& reason) {
      const std::string what =
          replacing ? "the new table could not be written beside it" : "the table could not be written";
      return what + " (" + file + ": " + reason + "); nothing was changed";
    });
  };
  TPreparedFile parts[3];
  for (int i : kPlacingOrder) {
    if (i == 2 && !hasBlob) continue;
    const std::string name = ChangeFileExt(FileName(), kTableExtensions[i]);
    if (const uint32_t error = parts[i].Prepare(name, files[i])) failUnchanged(error, name);
  }
  if (const uint32_t error = WriteFileReplacing(recordName, record)) failUnchanged(error, recordName);

  // Decided: the old files go (a file held exclusively cannot be removed).
  held.clear();
  bool placedAny = false;
  for (int i : kPlacingOrder) {
    const std::string name = ChangeFileExt(FileName(), kTableExtensions[i]);
    uint32_t error = ERROR_SUCCESS;
    if (i == 2 && !hasBlob) {
      if (FileExists(name)) error = DeleteFileAt(name);
    } else {
      error = parts[i].Place();
    }
    if (error == ERROR_SUCCESS) {
      placedAny = true;
      continue;
    }
    // Nothing of the old table touched yet: the decision is taken back (its
    // record's removal on the disk before the failure is said), so that
    // what the user is told (failed) is what stays.
    if (!placedAny && DeleteFileAt(recordName) == ERROR_SUCCESS) {
      FlushFolder(folder);
      failUnchanged(error, name);
    }
    FailWriting(error, FileName(), name, [&](const std::string& reason) {
      return "the new table could not be put in place (" + name + ": " + reason + "); it is put in place from " +
             recordName + " when the table is next opened or made";
    });
  }
  // Gone already where another program's open finished the same table.
  if (const uint32_t error = DeleteFileAt(recordName); error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
    FailWriting(error, FileName(), recordName, [&](const std::string& reason) {
      return "the new table is in place, but its record " + recordName + " could not be removed (" + reason +
             "); the next open writes the same table from it again";
    });
  }
  FlushFolder(folder);
}

void TDataFile::RemoveTableFilesQuietly() {
  for (const std::string& name : {ChangeFileExt(FileName(), ".DAT"), ChangeFileExt(FileName(), ".IDX"),
                                   ChangeFileExt(FileName(), ".BLB"), JournalFileName()}) {
    TFileHandler file;
    file.SetInMemory(InMemory());
    file.SetFileName(name);
    try {
      if (file.Exists()) file.RemoveFile();
    } catch (...) {
      // A file that cannot be removed stays; the creation's own failure is reported.
    }
  }
}

void TDataFile::SetWorkingDescriptors(std::vector<TFieldDescriptor> fields, std::vector<TExpressionTree> expressions) {
  InstallWorkingSet(std::move(fields), std::move(expressions));
}

void TDataFile::AppendWorkingDescriptors(std::vector<TFieldDescriptor> fields,
                                         std::vector<TExpressionTree> expressions) {
  if (!IsOpen()) Fail(qeInvalidFileHandle);
  std::vector<TFieldDescriptor> all = FWorkingDescriptors;
  std::vector<TExpressionTree> trees;
  for (size_t i = 0; i < all.size(); ++i) {
    trees.emplace_back(i < FComputedExpressions.size() ? CopyExpression(FComputedExpressions[i].get()) : nullptr);
  }
  const size_t first = all.size();
  all.insert(all.end(), fields.begin(), fields.end());
  trees.resize(all.size());
  for (size_t i = 0; i < expressions.size() && first + i < trees.size(); ++i) {
    trees[first + i] = std::move(expressions[i]);
  }
  InstallWorkingSet(std::move(all), std::move(trees));
}

void TDataFile::DropWorkingDescriptors(int count) {
  if (!IsOpen()) Fail(qeInvalidFileHandle);
  if (count < 0 || count >= WorkingFieldCount()) Fail(qeFieldLimits);
  const size_t keep = FWorkingDescriptors.size() - static_cast<size_t>(count);
  std::vector<TFieldDescriptor> fields(FWorkingDescriptors.begin(), FWorkingDescriptors.begin() + keep);
  std::vector<TExpressionTree> trees;
  for (size_t i = 0; i < keep; ++i) {
    trees.emplace_back(i < FComputedExpressions.size() ? CopyExpression(FComputedExpressions[i].get()) : nullptr);
  }
  InstallWorkingSet(std::move(fields), std::move(trees));
}

const TExpressionNode* TDataFile::ComputedExpression(int field) const {
  if (field < 1 || static_cast<size_t>(field) > FComputedExpressions.size()) return nullptr;
  return FComputedExpressions[field - 1].get();
}

void TDataFile::InstallWorkingSet(std::vector<TFieldDescriptor> fields, std::vector<TExpressionTree> expressions) {
  if (!IsOpen()) Fail(qeInvalidFileHandle);
  if (fields.empty() || fields.size() > static_cast<size_t>(kMaxFields)) Fail(qeFieldLimits);
  int storedSize = 0;
  int computedSize = 0;
  {
    TFormatSettingsSwap swap(FHeader.Locale(), FHeader.SortId());
    CheckFieldDefinitions(fields, false, storedSize, computedSize);
  }
  if (FRecordSize + computedSize > kMaxRecordBufferSize) Fail(qeMaxRecordSize);
  expressions.resize(fields.size());
  bool anyExpression = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].Computed()) expressions[i].reset();
    if (expressions[i]) anyExpression = true;
  }
  // Every cached record has the old buffer size: what is not yet written
  // goes to the file, then the cache starts afresh.
  ReleasePins();
  WriteChanges(false, false, false);
  FRecordCache.clear();
  FRecordIndex.Clear();
  FCurrentRecord = nullptr;
  FWorkingDescriptors = std::move(fields);
  FComputedExpressions = anyExpression ? std::move(expressions) : std::vector<TExpressionTree>();
  FComputedAreaSize = static_cast<uint16_t>(computedSize);
  ResetCursor();
  GoFirst();
}
