// The engine's component layer: the exception through which engine errors
// reach the program, the sessions that own engine sessions and serialise the
// use of the engine, the databases that name where a dataset's table files
// lie, and the datasets over engine cursors: the table, the query with its
// parameters, and the blob stream every dataset hands out.
//
// A process always has one session, "Default", made the first time the
// session list is reached; datasets that name no database get a temporary
// database with an empty name (and so an empty directory) in their session,
// and their table names are full paths.
//
// Threads: every operation that touches an engine session (activation,
// private directory, passwords, database opening, the choice of the current
// engine session) runs inside the one session lock shared by all sessions.
#ifndef QN_ENGINE_QDBTB_H
#define QN_ENGINE_QDBTB_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_file_format.h"
#include "engine/engine_error.h"  // EQdbEngineError, TQdbError, RaiseEngineError, CheckEngineResult
#include "engine/filter_expr.h"
#include "engine/table_password.h"
#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/streams.h"
#include "platform/core/sync.h"
#include "platform/data/db.h"

class TFileSession;
class TQdbSession;
class TQdbDatabase;
class TQdbDBDataSet;

// Messages of the component layer (raised as EDatabaseError).
inline constexpr const char* SInvalidSessionName = "Session name %s is not valid.";
inline constexpr const char* SDuplicateSessionName = "Session name %s already exists.";
inline constexpr const char* SSessionNameMissing = "Session name is missing.";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* SAutoSessionActive = "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr const char* SAutoSessionExclusive =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr const char* SAutoSessionExists =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* SInvalidDatabaseName = "Database name %s is not valid.";
inline constexpr const char* SDuplicateDatabaseName = "Database name %s already exists.";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char* SMissingTableName = "Missing table name.";
inline constexpr const char* SHandleError = "Error creating table handle.";

// The version every component reports; writing it is ignored.
inline constexpr const char* kQdbEngineVersion = "1.21";

// Asked for a table password: Continue starts false; true has the engine
// look at the session's passwords again.
using TQdbPasswordEvent = std::function<void(TObject* Sender, bool& Continue)>;

// The user interface's password dialog, shown for a session without an
// OnPassword handler: it edits the engine session's passwords and answers
// whether it was closed with OK. Without a hook the open fails with the
// engine's password error (10498).
using TQdbPasswordDialogHook = std::function<bool(TFileSession& session)>;
void SetPasswordDialogHook(TQdbPasswordDialogHook hook);

// True when the name looks like a path (holds ":", "\" or "/"): such a name
// cannot name a database, but a temporary database uses it as its directory.
bool IsDirectoryName(std::string_view name);

// Every session of the process. Owns its sessions and frees them when it
// goes, at the end of the program.
class TQdbSessionList : public TObject {
 public:
  TQdbSessionList() = default;
  ~TQdbSessionList() override;
  std::string ClassName() const override { return "TQdbSessionList"; }

  int Count() const { return static_cast<int>(FSessions.size()); }
  TQdbSession* Sessions(int index) const;
  // The session of that SessionName without regard to case; the empty name
  // gives the default session; nullptr when none.
  TQdbSession* FindSession(std::string_view name) const;
  TQdbSession* SessionByName(std::string_view name) const { return FindSession(name); }
  // As FindSession; a missing session raises "Session name %s is not valid.".
  TQdbSession* RequireSession(std::string_view name) const;
  // The first session ever added, "Default"; nullptr once it is freed.
  TQdbSession* DefaultSession() const { return FDefault; }
  // The session lock. Reentrant: a thread may enter it again.
  TCriticalSection& Lock() { return FLock; }

 private:
  friend class TQdbSession;
  // Adds the session; answers whether it is the first one ever added.
  bool Add(TQdbSession* session);
  void Remove(TQdbSession* session);
  // The lowest number not in use for an automatic session name, now in use.
  int TakeNumber();
  void ReturnNumber(int number);

  std::vector<TQdbSession*> FSessions;
  std::vector<bool> FNumbers;  // numbers handed out to automatic names
  TQdbSession* FDefault = nullptr;
  bool FEverAdded = false;
  TCriticalSection FLock;
};

// The session list, made (with the default session) on first use.
TQdbSessionList& Sessions();
// The default session "Default".
TQdbSession& Session();

class TQdbSession : public TComponent {
 public:
  // Raises SAutoSessionExists when another session of the owner has
  // AutoSessionName set.
  explicit TQdbSession(TComponent* owner);
  ~TQdbSession() override;
  std::string ClassName() const override { return "TQdbSession"; }

  // While loading only records the value; otherwise starts or stops the
  // session. The default session's start starts the engine and its stop
  // stops it; any other session owns an engine session of its own.
  bool Active() const { return FEngineSession != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  // Reads back upper-cased: the stored text while inactive, the engine
  // session's directory while active.
  std::string PrivateDir();
  void SetPrivateDir(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  std::string EngineVersion() const { return kQdbEngineVersion; }
  void SetEngineVersion(const std::string&) {}
  bool IsDefault() const { return FDefault; }
  void SetName(const std::string& name) override;

  // Nestable lock on the session: the outermost EnterSession enters the
  // session lock and activates the session when needed; each EnterSession
  // makes this session's engine session current. Every EnterSession needs
  // its LeaveSession (TQdbSessionLock pairs them).
  void EnterSession();
  void LeaveSession();

  // The engine session, present exactly while the session is active.
  TFileSession* FileSession() const { return FEngineSession; }

  // Table passwords of the engine session (the session is activated first).
  // A password already known is not added twice.
  void AddTablePassword(const std::string& password);
  void RemoveTablePassword(const std::string& password);
  void ClearTablePasswords();

  // The callback given to every data file a dataset of this session opens:
  // asks OnPassword when assigned, else the password dialog hook; false
  // (give up) when there is neither.
  TPasswordCallback PasswordCallback();
  bool AskPassword();

  // The database of that name for a dataset of owner, made (temporary) when
  // missing; opened, with one more reference.
  TQdbDatabase* AcquireDatabase(const std::string& name, TComponent* owner);
  // One reference less; an unreferenced database without KeepConnection is
  // closed, or freed when temporary.
  void ReleaseDatabase(TQdbDatabase* database);
  // The first database of that name without regard to case, counting only
  // databases with a name or temporary ones.
  TQdbDatabase* DatabaseByName(std::string_view name) const { return FindDatabase(name, nullptr); }
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TQdbDatabase* Databases(int index) const;

  TNotifyEvent OnStartup;
  TQdbPasswordEvent OnPassword;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TQdbDatabase;
  friend class TQdbDBDataSet;
  void StartSession();
  void StopSession();
  void CheckInactive() const;
  // Sets SessionName to Name_n and passes it on to the owner's datasets
  // and databases.
  void UpdateSessionName();
  void PassNameTo(TComponent* component);
  // Another session of the same owner, if any.
  TQdbSession* OtherSessionOfOwner() const;
  TQdbDatabase* FindDatabase(std::string_view name, const TQdbDatabase* exclude) const;
  void AddDatabase(TQdbDatabase* database);
  void RemoveDatabase(TQdbDatabase* database);

  TFileSession* FEngineSession = nullptr;  // owned by the engine or by this session
  std::vector<TQdbDatabase*> FDatabases;   // bound here, not owned (owned ones are components)
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FRenaming = false;
  std::string FSessionName;
  int32_t FAutoNumber = -1;
  std::string FPrivateDir;
  int32_t FLockDepth = 0;
};

// Holds a session's lock for its lifetime.
class TQdbSessionLock {
 public:
  explicit TQdbSessionLock(TQdbSession& session) : session_(session) { session_.EnterSession(); }
  ~TQdbSessionLock() { session_.LeaveSession(); }
  TQdbSessionLock(const TQdbSessionLock&) = delete;
  TQdbSessionLock& operator=(const TQdbSessionLock&) = delete;

 private:
  TQdbSession& session_;
};

class TQdbDatabase : public TComponent {
 public:
  // Binds to the owner when it is a session, else to the default session
  // (or to the owner's session with AutoSessionName).
  explicit TQdbDatabase(TComponent* owner);
  ~TQdbDatabase() override;
  std::string ClassName() const override { return "TQdbDatabase"; }

  bool Connected() const { return FHandle != 0; }
  // While loading only records the value.
  void SetConnected(bool value);
  void Open();
  // Disconnects every dataset of the database first.
  void Close();

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  // A temporary database named by a path, or with no name, uses its name;
  // any other the stored Directory.
  std::string Directory() const;
  void SetDirectory(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value) { FHandleShared = value; }
  std::string EngineVersion() const { return kQdbEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  bool Temporary() const { return FTemporary; }
  int32_t RefCount() const { return FRefCount; }
  uint32_t Handle() const { return FHandle; }
  // The session it is bound to; nullptr after a bound session went away.
  TQdbSession* Session() const { return FSession; }
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TQdbDBDataSet* DataSets(int index) const;

  TNotifyEvent BeforeConnect;

 protected:
  void Loaded() override;

 private:
  friend class TQdbSession;
  friend class TQdbDBDataSet;
  void CheckInactive() const;
  // Binds to the session SessionName names (SInvalidSessionName when
  // none), checking the name there; activates it when asked.
  void BindSession(bool activate);
  // Refuses a path as name of a non-temporary database, and a name another
  // database of the session has (freeing that one when it is temporary and
  // unreferenced).
  void ValidateName(const std::string& name);
  void AddDataSet(TQdbDBDataSet* dataSet);
  void RemoveDataSet(TQdbDBDataSet* dataSet);

  std::vector<TQdbDBDataSet*> FDataSets;  // the open datasets using it; not owned
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FStreamedConnected = false;
  bool FHandleShared = false;
  int32_t FRefCount = 0;
  bool FClosing = false;  // its datasets are being disconnected
  uint32_t FHandle = 0;  // 0 closed; 1 own connection, or the shared one's
  TQdbSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDirectory;
};


// ------------------------------------------------------- dataset over a cursor

// An index as the dataset layer sees it.
struct TQdbIndexInfo {
  std::string Name;
  int Number = 255;            // 0 primary, 1.. secondary, 255 none
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  int FieldCount = 0;          // 0 to 16
  std::array<uint16_t, 16> Fields{};  // field numbers in key order
  int KeySize = 0;             // bytes of one key
};

// Called by the engine for each record a filter tests (the record image);
// true keeps the record.
using TQdbRecordFilter = std::function<bool(const uint8_t* record)>;

// What a dataset asks of its engine cursor: a data file opened on a table or
// on a query result, with its active index, position, range and filters.
// Operations named "answer" return an engine code instead of raising it:
// 0, 8705 before the first record, 8706 after the last, 8710 not found.
// Every other failure raises EQdbEngineError. Freeing the cursor closes it
// (a query result's file stays with its owner).
class TQdbCursor {
 public:
  virtual ~TQdbCursor() = default;

  // ---- shape
  // Bytes of the record image the cursor reads and writes.
  virtual int RecordSize() const = 0;
  virtual int FieldCount() const = 0;
  // By number from 1 (the working descriptors).
  virtual const TFieldDescriptor& Field(int number) const = 0;
  virtual bool ReadOnly() const = 0;
  // The cursor belongs to a query result: it has no index.
  virtual bool BelongsToQuery() const = 0;
  // The data file's name as opened (error messages).
  virtual std::string DataFileName() const = 0;

  // ---- indexes
  // Indexes are numbered 0 (primary or natural order) to
  // SecondaryIndexCount.
  virtual int SecondaryIndexCount() const = 0;
  virtual TQdbIndexInfo IndexDescription(int number) const = 0;
  virtual TQdbIndexInfo ActiveIndex() const = 0;
  // Selects an index by name without regard to case; "" the natural order.
  // The current record stays current. 10022 for an unknown name.
  virtual void SetIndexName(std::string_view name) = 0;
  // Size of a position key (a bookmark): 4 in the natural order, else the
  // active index's key length.
  virtual int KeyLength() const = 0;

  // ---- position
  virtual void GoFirst() = 0;  // before the first record
  virtual void GoLast() = 0;   // after the last record
  // Answer: the current record into buffer (with lock: locked first).
  virtual uint16_t GetCurrent(uint8_t* buffer, bool lock) = 0;
  // Answer: the next or prior record into buffer.
  virtual uint16_t GoNext(uint8_t* buffer) = 0;
  virtual uint16_t GoPrior(uint8_t* buffer) = 0;
  // Whether the cursor still stands on the record a buffer was read from:
  // false once another program deleted the record or moved it elsewhere in
  // the active order.
  virtual bool StandsOn(const uint8_t*) { return true; }
  // The position's sequence number in the active order (from 1), the
  // number of records in it (range and active filters applied), and a move
  // to a sequence number.
  virtual uint32_t SequenceNumber() = 0;
  virtual uint32_t CountRecords() = 0;
  virtual void GoToSequence(uint32_t number) = 0;
  virtual void GetPositionKey(uint8_t* key) = 0;
  virtual void GoToPositionKey(const uint8_t* key, bool keepEnds) = 0;
  // -1, 0 or 1 in the active order.
  virtual int ComparePositionKeys(const uint8_t* a, const uint8_t* b) = 0;
  // Answer: to the record another cursor on the same table stands on (8710).
  virtual uint16_t GoToCurrentOf(TQdbCursor& other) = 0;

  // ---- records
  // A new record's image (defaults).
  virtual void InitRecordBuffer(uint8_t* buffer) = 0;
  // The field's stored value (its data size bytes) into value; answers
  // whether it is null.
  virtual bool GetField(int number, const uint8_t* buffer, void* value) = 0;
  // value == nullptr stores null.
  virtual void SetField(int number, uint8_t* buffer, const void* value) = 0;
  // The record becomes current; buffer takes its row id.
  virtual void InsertRecord(uint8_t* buffer) = 0;
  // Replaces the current record; unlock releases its lock afterwards.
  virtual void UpdateRecord(uint8_t* buffer, bool unlock) = 0;
  virtual void DeleteRecord() = 0;
  virtual void UnlockRecord() = 0;
  // Reads headers and caches again and returns to the current position.
  virtual void Refresh() = 0;
  // Writes what an exclusive table holds in memory, then has the system
  // flush the files.
  virtual void FlushBuffers() = 0;
  // Lock attempts and the milliseconds between them, from the next lock on.
  virtual void SetLockRetry(uint8_t count, uint16_t waitMilliseconds) = 0;

  // ---- keys and ranges, in the active index
  // REQUIRES: key holds KeyLength (at most 1036) bytes.
  virtual void BuildKey(const uint8_t* buffer, uint8_t* key) = 0;
  // raw: keyOrRecord is a key, else a record image whose key fields hold
  // the values. Puts the cursor on the key found (or the nearest) and
  // copies the record into output when given; answers whether it matched.
  virtual bool SearchKey(bool raw, const uint8_t* keyOrRecord, uint8_t* output, int partialLength,
                         bool nearest, int fieldCount) = 0;
  // Keys as raw bytes when raw, else record images; nullptr for an open end.
  virtual void SetRange(bool raw, const uint8_t* start, int startFieldCount, const uint8_t* end,
                        int endFieldCount) = 0;
  virtual void CancelRange() = 0;

  // ---- filters, by handle
  // A filter from a canonical filter expression; raises when refused.
  virtual int AddFilter(const std::vector<uint8_t>& expression) = 0;
  virtual int AddFilter(TQdbRecordFilter callback) = 0;
  virtual uint16_t ActivateFilter(int handle) = 0;
  virtual uint16_t DeactivateFilter(int handle) = 0;
  virtual uint16_t RemoveFilter(int handle) = 0;

  // ---- a second cursor on the table, on the same record
  virtual std::unique_ptr<TQdbCursor> CloneCursor() = 0;

  // ---- blobs of field `field` of a record buffer
  // Each answers 0 or an engine code; a cursor without blobs answers 10753.
  // An open blob lives in the record buffer (its field holds the open
  // handle) until FreeBlob, or until the record is posted and the buffer's
  // blobs are freed. readWrite on a read-only cursor answers 11013.
  virtual uint16_t OpenBlob(uint8_t* buffer, int field, bool readWrite);
  // Opens the blob of a browsed record for reading as one read with the
  // record: when another program changed the record since the buffer was
  // filled, the buffer first takes the record as it is now, so that its
  // fields and the blob are one version of the row.
  virtual uint16_t OpenRowBlob(uint8_t* buffer, int field) { return OpenBlob(buffer, field, false); }
  // Gives the blob up without saving; the field holds its stored reference
  // again.
  virtual uint16_t FreeBlob(uint8_t* buffer, int field);
  // Up to count bytes at offset: 8711 with the bytes there are when the
  // blob ends first, 9998 for a negative offset.
  virtual uint16_t ReadBlob(const uint8_t* buffer, int field, int32_t offset, uint32_t count, void* destination,
                            uint32_t& bytesRead);
  // Grows the blob as needed; 9998 for a negative offset.
  virtual uint16_t WriteBlob(const uint8_t* buffer, int field, int32_t offset, uint32_t count, const void* source);
  virtual uint16_t TruncateBlob(const uint8_t* buffer, int field, int32_t length);
  virtual uint16_t BlobSize(const uint8_t* buffer, int field, uint32_t& size);
};

// The cursor of a data file (a table's, or a query result's).
class TDataFile;
class TIndexFilter;
class TDataFileCursor : public TQdbCursor {
 public:
  // Owns the open file: freeing the cursor closes and frees it.
  explicit TDataFileCursor(std::unique_ptr<TDataFile> file);
  // A query result's file, left to its owner. REQUIRES: file outlives the cursor.
  explicit TDataFileCursor(TDataFile* file);
  ~TDataFileCursor() override;
  TDataFileCursor(const TDataFileCursor&) = delete;
  TDataFileCursor& operator=(const TDataFileCursor&) = delete;

  TDataFile& File() const { return *FFile; }

  int RecordSize() const override;
  int FieldCount() const override;
  const TFieldDescriptor& Field(int number) const override;
  bool ReadOnly() const override;
  bool BelongsToQuery() const override { return FOwned == nullptr; }
  std::string DataFileName() const override;
  int SecondaryIndexCount() const override;
  TQdbIndexInfo IndexDescription(int number) const override;
  TQdbIndexInfo ActiveIndex() const override;
  void SetIndexName(std::string_view name) override;
  int KeyLength() const override;
  void GoFirst() override;
  void GoLast() override;
  uint16_t GetCurrent(uint8_t* buffer, bool lock) override;
  uint16_t GoNext(uint8_t* buffer) override;
  uint16_t GoPrior(uint8_t* buffer) override;
  bool StandsOn(const uint8_t* buffer) override;
  uint32_t SequenceNumber() override;
  uint32_t CountRecords() override;
  void GoToSequence(uint32_t number) override;
  void GetPositionKey(uint8_t* key) override;
  void GoToPositionKey(const uint8_t* key, bool keepEnds) override;
  int ComparePositionKeys(const uint8_t* a, const uint8_t* b) override;
  uint16_t GoToCurrentOf(TQdbCursor& other) override;
  void InitRecordBuffer(uint8_t* buffer) override;
  bool GetField(int number, const uint8_t* buffer, void* value) override;
  void SetField(int number, uint8_t* buffer, const void* value) override;
  void InsertRecord(uint8_t* buffer) override;
  void UpdateRecord(uint8_t* buffer, bool unlock) override;
  void DeleteRecord() override;
  void UnlockRecord() override;
  void Refresh() override;
  void FlushBuffers() override;
  void SetLockRetry(uint8_t count, uint16_t waitMilliseconds) override;
  void BuildKey(const uint8_t* buffer, uint8_t* key) override;
  bool SearchKey(bool raw, const uint8_t* keyOrRecord, uint8_t* output, int partialLength, bool nearest,
                 int fieldCount) override;
  void SetRange(bool raw, const uint8_t* start, int startFieldCount, const uint8_t* end, int endFieldCount) override;
  void CancelRange() override;
  int AddFilter(const std::vector<uint8_t>& expression) override;
  int AddFilter(TQdbRecordFilter callback) override;
  uint16_t ActivateFilter(int handle) override;
  uint16_t DeactivateFilter(int handle) override;
  uint16_t RemoveFilter(int handle) override;
  std::unique_ptr<TQdbCursor> CloneCursor() override;
  uint16_t OpenBlob(uint8_t* buffer, int field, bool readWrite) override;
  uint16_t OpenRowBlob(uint8_t* buffer, int field) override;
  uint16_t FreeBlob(uint8_t* buffer, int field) override;
  uint16_t ReadBlob(const uint8_t* buffer, int field, int32_t offset, uint32_t count, void* destination,
                    uint32_t& bytesRead) override;
  uint16_t WriteBlob(const uint8_t* buffer, int field, int32_t offset, uint32_t count, const void* source) override;
  uint16_t TruncateBlob(const uint8_t* buffer, int field, int32_t length) override;
  uint16_t BlobSize(const uint8_t* buffer, int field, uint32_t& size) override;

 private:
  TIndexFilter* FilterOf(int handle) const;
  int Track(TIndexFilter* filter);

  std::unique_ptr<TDataFile> FOwned;
  TDataFile* FFile;
  std::vector<std::pair<int, TIndexFilter*>> FFilters;  // handle, the data file's filter
  int FNextFilter = 1;
};

// Numbers of the six key buffers of a dataset.
enum TQdbKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

// A key being set: whether it was set, how many leading key fields hold
// values, and a record image whose key fields hold them.
struct TQdbKeyBuffer {
  bool Modified = false;
  bool Exclusive = false;  // always false
  int32_t FieldCount = 0;
  std::vector<uint8_t> Record;
  bool operator==(const TQdbKeyBuffer&) const = default;
};

// A dataset over one engine cursor. Record buffer, one per row of the
// record window (plus the calculated-fields, old-value and filter buffers):
//   [record image: RecordSize][calculated fields: CalcFieldsSize]
//   [record number: i32, -1 for a new record][bookmark flag: u8]
//   [bookmark: the cursor's KeyLength]
// A calculated field takes a flag byte (1 = has a value) and its data at
// its offset in the calculated part.
class TQdbDataSet : public TDataSet, private TFilterFieldSource {
 public:
  explicit TQdbDataSet(TComponent* owner);
  ~TQdbDataSet() override;
  std::string ClassName() const override { return "TQdbDataSet"; }

  // The open cursor, or nullptr.
  TQdbCursor* Cursor() const { return FCursor.get(); }
  // Writes what an exclusive table holds and flushes its files.
  void FlushBuffers();

  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  // The engine's BCD form: a 64-bit count of digits ending in the scale.
  bool BCDToCurr(const void* bcd, Currency& value) override;
  bool CurrToBCD(Currency value, void* bcd, int precision, int decimals) override;
  int Translate(const char* src, char* dest, bool toOem) override;
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;
  // Always honours Filter and OnFilterRecord, filtered or not.
  bool FindRecord(bool restart, bool goForward) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetFilterText(const std::string& text) override;
  void SetOnFilterRecord(const TFilterRecordEvent& handler) override;
  int CompareBookmarks(const void* bookmark1, const void* bookmark2) override;
  using TDataSet::CompareBookmarks;
  bool BookmarkValid(const void* bookmark) override;
  bool IsSequenced() override;
  // In the set-key state they end the key edit.
  void Post() override;
  void Cancel() override;
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override;
  // A TQdbBlobStream on the blob field of the current record.
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  // Frees the field's open blob in the active buffer (after post or cancel).
  void CloseBlob(TField* field) override;

  // The active index: its key field count and the i-th key field.
  int IndexFieldCount() const { return FIndexFieldCount; }
  bool IsIndexField(const TField* field) const;
  // "Field index out of range"; "Cannot access index field '%s'".
  TField* KeyField(int index);

 protected:
  // ---- the cursor contract of TDataSet
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return FRecordSize; }
  void InternalAddRecord(const void* buffer, bool append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  bool IsCursorOpen() override { return FCursor != nullptr; }
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  bool GetCanModify() override { return FCanModify; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoValue(int value) override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  TRecordBuffer ActiveRecordBuffer() override;
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

  // ---- what the table and the query supply
  virtual std::unique_ptr<TQdbCursor> CreateCursor() { return nullptr; }
  // Frees the cursor (which closes it).
  virtual void DestroyCursor();
  virtual void FreeSearchCursor() {}
  // A second cursor ordered by an index over the key fields, or nullptr.
  virtual TQdbCursor* GetSearchCursor(const std::string& keyFields, bool caseInsensitive);
  virtual void AfterCursorOpen() {}

  // ---- services for the table and the query
  // Field definitions from the cursor's descriptors.
  void BuildFieldDefs(TQdbCursor& cursor);
  void ReadIndexInfo();
  void ClearIndexInfo();
  // Switches the cursor to the index of that name ("" natural order).
  void ChangeIndex(const std::string& indexName);
  TQdbKeyBuffer& KeyBuffer(TQdbKeyIndex index) { return FKeyBuffers[index]; }
  void InitKeyBuffer(TQdbKeyBuffer& buffer);
  // Enters the set-key state on key buffer `index` (emptied when clear);
  // Post keeps the key, Cancel restores it.
  void BeginKeyEdit(TQdbKeyIndex index, bool clear);
  // Fills key buffer `index` with values for the first key fields.
  void SetKeyValues(TQdbKeyIndex index, const std::vector<Variant>& values);
  // Range start and end from the master fields' values.
  void SetMasterRange(const std::vector<TField*>& masterFields);
  // Sets the cursor range from the range buffers; false when unchanged.
  bool ApplyCursorRange();
  // Removes the cursor range; false when there was none.
  bool ClearCursorRange();
  // Puts the cursor on the first record whose key is not below the lookup
  // key buffer's values, and shows it.
  void GotoNearestKey();
  bool CaseInsensitiveIndex() const { return FCaseInsensitiveIndex; }
  int KeySize() const { return FKeySize; }

 private:
  uint8_t* Image(TRecordBuffer buffer) const { return reinterpret_cast<uint8_t*>(buffer); }
  int32_t RecordNumberOf(TRecordBuffer buffer) const;
  void SetRecordNumberOf(TRecordBuffer buffer, int32_t number) const;
  void ComputeLayout();
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  int FieldDataSize(int fieldNo) const;
  // Filters.
  int MakeTextFilter(const std::string& text, TFilterOptions options);
  int MakeEventFilter();
  bool RecordFilter(const uint8_t* record);
  void EnableCursorFilters();
  void DisableCursorFilters();
  void ReplaceFilter(int& handle, int newHandle);
  void DropFilter(int& handle);
  // Locate and Lookup.
  bool FindByFields(std::string_view keyFields, const Variant& keyValues, TLocateOptions options, bool synchronise);
  void EndKeyEdit(bool post);
  // TFilterFieldSource
  TFilterField FilterFieldByName(const std::string& name) const override;
  friend class TQdbBlobStream;  // works on ActiveRecordBuffer through the cursor
  // Blobs read with their rows. A browsed record's fields are taken when
  // the record is read and its blob when the program asks for it; another
  // program changing the row in between would pair the fields with a blob
  // of a later version. So once the program has read a blob field of a
  // browsed record, every record read into a buffer from then on has that
  // field's blob opened at once, under one lock with the record (the
  // record is read again if it changed since), and the blob stays open in
  // the buffer until the buffer is read again, edited or freed.
  void NoteRowBlobRead(TRecordBuffer buffer, int fieldNo);
  // False when the record proved deleted by another program meanwhile.
  bool OpenRowBlobs(TRecordBuffer buffer);
  void ReleaseRowBlobs(TRecordBuffer buffer);
  bool HoldsRowBlob(TRecordBuffer buffer, int fieldNo) const;

  std::unique_ptr<TQdbCursor> FCursor;
  std::vector<int> FRowBlobFields;                           // fields read with their rows
  std::map<TRecordBuffer, std::vector<int>> FOpenRowBlobs;   // buffer -> fields whose blob it holds open
  TFilterRecordEvent FFilterHandler;  // what the function filter calls
  int FExprFilter = 0;      // 0 = none
  int FFuncFilter = 0;
  std::array<uint16_t, 16> FIndexFields{};
  bool FCaseInsensitiveIndex = false;
  bool FCanModify = false;
  int FKeySize = 0;
  std::vector<char> FOldValueBuffer;
  std::array<TQdbKeyBuffer, 6> FKeyBuffers;
  TQdbKeyBuffer* FCurrentKey = nullptr;  // edited in the set-key state
  int FIndexFieldCount = 0;
  int FRecordSize = 0;
  int FRecordInfoOffset = 0;
  int FBookmarkOffset = 0;
  int FBufferSize = 0;
};

// Why a dataset holds its database (bits of the use reasons).
enum TQdbUseReason { urCursorOpen = 0, urStatementPrepared = 1, urFieldDefs = 4, urIndexDefs = 5 };

// A dataset bound to a database of a session.
class TQdbDBDataSet : public TQdbDataSet {
 public:
  // Takes the name of a session with AutoSessionName on the same owner.
  explicit TQdbDBDataSet(TComponent* owner);
  ~TQdbDBDataSet() override;
  std::string ClassName() const override { return "TQdbDBDataSet"; }

  // Both need the dataset closed; the database name also no database bound.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  // The database in use, present while any use reason is set.
  TQdbDatabase* Database() const { return FDatabase; }
  // The session the dataset works in (SessionName's, or the default).
  TQdbSession& DBSession() const;

  // Closes the dataset; the database calls it when it closes.
  virtual void DisconnectDataSet() { Close(); }

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  // Setting the first reason binds the database; clearing the last one
  // releases it.
  virtual void SetUseReason(TQdbUseReason reason, bool value);
  bool HasUseReason(TQdbUseReason reason) const { return (FUseReasons & (1u << reason)) != 0; }
  uint16_t UseReasons() const { return FUseReasons; }

 private:
  friend class TQdbDatabase;
  // Drops the binding without releasing: the database is closing.
  void ForgetDatabase();

  uint16_t FUseReasons = 0;
  TQdbDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  std::string FSessionName;
};

// ------------------------------------------------------------------- table

class TQdbTable;

// The table's link to its master dataset: the master's fields named by
// FieldNames ("A;B"), and the handlers the table runs when the master
// moves or goes away.
class TQdbMasterDataLink : public TDataLink {
 public:
  explicit TQdbMasterDataLink(TQdbTable* table) : FTable(table) {}
  std::string ClassName() const override { return "TQdbMasterDataLink"; }

  const std::string& FieldNames() const { return FFieldNames; }
  // A different text rebinds the master fields.
  void SetFieldNames(const std::string& value);
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TQdbTable* FTable;  // the detail; owns this link
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

using TProgressEvent = std::function<void(TObject* Sender, int CurrentRecord, uint16_t PercentDone)>;
using TLogEvent = std::function<void(TObject* Sender, const std::string& LogMessage)>;

// The dataset on one table: its files opened as a cursor in the directory of
// its database, ordered by an index chosen by name or by field list, with
// key search, ranges, and a master that limits it to the records whose key
// equals the master's current values.
class TQdbTable : public TQdbDBDataSet {
 public:
  explicit TQdbTable(TComponent* owner);
  ~TQdbTable() override;
  std::string ClassName() const override { return "TQdbTable"; }

  // Writing these needs the table closed.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  // After opening, whether the cursor is read-only.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  // Passed at once to an open cursor as well.
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t value);
  std::string EngineVersion() const { return kQdbEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  // The index by name, or by field list ("A;B"); "" natural order.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexText; }
  void SetIndexName(const std::string& value) { SetIndex(value, false); }
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexText : std::string(); }
  // An empty list selects the natural order, as the empty name does.
  void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }
  // The table's indexes, read when first asked for.
  TIndexDefs& IndexDefs() { return FIndexDefs; }

  // The master: "Circular datalinks are not allowed" when the source's
  // dataset follows this table.
  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(const std::string& value) { FMasterLink.SetFieldNames(value); }
  TQdbMasterDataLink& MasterLink() { return FMasterLink; }

  // Moves to the first record whose key is not below the values of the
  // first key fields of the active index.
  void FindNearest(const std::vector<Variant>& values);
  // Moves to the record whose first key fields equal the values; false
  // (and the record nearest to it under the cursor) when there is none.
  bool FindKey(const std::vector<Variant>& values);
  // Limits the table to the records whose first key fields lie between the
  // two sets of values (both ends included); CancelRange lifts it.
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
  void CancelRange();

  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DataEvent(TDataEvent event, intptr_t info) override;
  TDataSource* GetDataSource() override { return FMasterLink.DataSource(); }

  // Declared for stored forms; nothing in the system calls them.
  TProgressEvent OnRepairProgress, OnIndexProgress, OnRestructureProgress;
  TLogEvent OnRepairLog;

 protected:
  void DoOnNewRecord() override;
  bool GetCanModify() override;
  std::unique_ptr<TQdbCursor> CreateCursor() override;
  void DestroyCursor() override;
  void FreeSearchCursor() override;
  TQdbCursor* GetSearchCursor(const std::string& keyFields, bool caseInsensitive) override;
  void AfterCursorOpen() override;

  // Opens the table's files as a cursor: fileName is the database's
  // directory joined with TableName; the session's password callback is
  // attached for the open. forInfo: to read definitions only (never
  // exclusive).
  virtual std::unique_ptr<TQdbCursor> OpenTableFile(const std::string& fileName, bool forInfo);
  // The database's directory joined with TableName.
  std::string TableFileName() const;

 private:
  void SetIndex(const std::string& text, bool fieldList);
  std::string ResolveIndexName(const std::string& text, bool fieldList);
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  // Runs fn on the open cursor, or on one opened for definitions only.
  void WithInfoCursor(const std::function<void(TQdbCursor&)>& fn);

  TIndexDefs FIndexDefs;
  TQdbMasterDataLink FMasterLink;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FInMemory = false;
  bool FStrictChangeDetection = false;
  bool FFieldsIndex = false;
  std::string FTableName;
  std::string FIndexText;
  std::unique_ptr<TQdbCursor> FLookupCursor;
  std::string FLookupKeyFields;
  bool FLookupCaseInsensitive = false;
  bool FLookupKnown = false;  // the key fields above were asked for
  bool FForceBufferFlush = false;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
};

// ------------------------------------------------------------- blob stream

// The stream over one blob field of the dataset's current record. It works
// on the record buffer that field access used when it was made; the blob
// is opened in that buffer and, unless this edit changed it, given up
// again when the stream goes. Reads and writes use the blob as the cursor
// holds it in memory; the changes reach the file when the record is
// posted.
class TQdbBlobStream : public TStream {
 public:
  // mode: bmRead, bmWrite (empties the blob), bmReadWrite. The writing
  // modes need the dataset in edit or insert state ("Dataset not in edit or
  // insert mode") and a field that may be written ("Field '%s' cannot be
  // modified"), unless this edit already changed the field. Without a
  // record buffer (an empty dataset in browse state) the stream stays
  // closed: reads and writes move nothing.
  TQdbBlobStream(TBlobField* field, TBlobStreamMode mode);
  // The same for a field of dataSet, which the caller knows (the field's
  // dataset asked through its class costs more than the rest of the open).
  // REQUIRES: field->DataSet() == dataSet.
  TQdbBlobStream(TQdbDataSet* dataSet, TBlobField* field, TBlobStreamMode mode);
  // A changed blob marks the field modified and sends its field-change
  // event (an error there goes to the application's handler).
  ~TQdbBlobStream() override;
  std::string ClassName() const override { return "TQdbBlobStream"; }

  // Bytes read at the position; a read that starts past the end moves
  // nothing. Other failures raise EQdbEngineError.
  int32_t Read(void* buffer, int32_t count) override;
  // Writes count bytes at the position and answers count; a failure of the
  // cursor raises EQdbEngineError (nothing is reported as written that was
  // not). A closed stream answers 0.
  int32_t Write(const void* buffer, int32_t count) override;
  // No bounds check: a position past the end reads nothing.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return BlobSize(); }
  // Cuts the blob at the position.
  void Truncate();
  // 0 while closed.
  int32_t BlobSize();

 private:
  // The dataset's cursor while the stream is open, else nullptr.
  TQdbCursor* OpenCursor() const;

  TBlobField* FField;
  TQdbDataSet* FDataSet;
  uint8_t* FBuffer = nullptr;  // the record buffer the blob lives in
  int FFieldNo;
  bool FOpened = false;
  bool FModified = false;
  int32_t FPosition = 0;
};

// ---------------------------------------------------------------- parameters

// Messages of the query component and its parameters.
inline constexpr const char* SNoSQLStatement = "No SQL statement available";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SParamTooBig = "Parameter '%s', cannot save data larger than %d bytes";
inline constexpr const char* SBadParamData = "Unable to load bind parameters";
inline constexpr const char* SParamUnknownType = "Field '%s' is of unknown type";
inline constexpr const char* SParamUnsupportedType = "Field '%s' is of an unsupported type";

// Largest data form a stored parameter list holds.
inline constexpr int kMaxParamDataSize = 2048;

enum TParamType : uint8_t { ptUnknown = 0, ptInput = 1, ptOutput = 2, ptInputOutput = 3, ptResult = 4 };

class TQdbParams;

// One named parameter of a query: a value with its data type, a null flag
// and a bound flag (set by the typed setters, cleared again when the value
// came from the query's DataSource so that the next open fetches it anew).
class TQdbParam : public TPersistent {
 public:
  // owner: the list it belongs to, or nullptr.
  TQdbParam(TQdbParams* owner, TParamType paramType);
  std::string ClassName() const override { return "TQdbParam"; }

  TQdbParams* ParamList() const { return FParamList; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TFieldType DataType() const { return FDataType; }
  // Resets the value to the integer 0.
  void SetDataType(TFieldType value);
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType value) { FParamType = value; }
  bool IsNull() const { return FNull; }
  bool Bound() const { return FBound; }
  void SetBound(bool value) { FBound = value; }
  const Variant& Value() const { return FData; }

  // Each sets the data type, stores the value, sets Bound and clears the
  // null flag.
  void SetAsString(const std::string& value);
  void SetAsSmallInt(int16_t value);
  void SetAsInteger(int32_t value);
  void SetAsWord(uint16_t value);
  void SetAsBoolean(bool value);
  void SetAsFloat(double value);
  void SetAsCurrency(Currency value);
  void SetAsBCD(Currency value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);
  std::string AsString() const { return VarToStr(FData); }
  int32_t AsInteger() const { return FData.AsInteger(); }
  double AsFloat() const { return FData.AsFloat(); }
  Currency AsCurrency() const { return FData.AsCurrency(); }
  bool AsBoolean() const { return FData.AsBoolean(); }
  TDateTime AsDateTime() const { return FData.AsDateTime(); }
  // Null, value the integer 0.
  void Clear();

  // From another parameter (data type, null flag, value, bound flag, name,
  // and the parameter type when this one's is unknown) or from a field.
  void Assign(TPersistent* source) override;
  // A field's type, value (or null) and name; Bound becomes true.
  void AssignField(TField* field);
  // Bytes of the data form (the text and its NUL for a string). Raises
  // "Field '%s' is of unknown type" without a data type and "Field '%s' is
  // of an unsupported type" for a type that has no data form.
  int GetDataSize() const;
  // The data form: string, 16-bit integers and Boolean, 32-bit integers,
  // day number (date), milliseconds of the day (time), doubles (float,
  // currency), the 8-byte engine BCD with 4 decimals, and days * 86400000 +
  // milliseconds (timestamp). A null date, time or timestamp is day 693594
  // (30 December 1899) at midnight.
  std::vector<uint8_t> GetData() const;
  // Sets the value from a data form of the data type (Bound true, not
  // null). Raises "Unable to load bind parameters" when the bytes are
  // fewer than the form needs.
  void SetData(TFieldType dataType, const uint8_t* data, size_t size);

 protected:
  // Into a field: the field takes the value (null clears it).
  void AssignTo(TPersistent* dest) override;

 private:
  friend class TQdbParams;
  void SetTyped(TFieldType type, Variant value);

  TQdbParams* FParamList;
  Variant FData{int32_t{0}};
  std::string FName;
  TFieldType FDataType = ftUnknown;
  bool FNull = false;
  bool FBound = false;
  TParamType FParamType;
};

// A binary property of a stored form: its name, how it is read and written,
// and whether the form stores it. Components list theirs in
// DefineProperties.
struct TQdbBinaryProperty {
  std::string Name;
  std::function<void(TStream&)> ReadData;
  std::function<void(TStream&)> WriteData;
  bool Store = false;
};

// The ordered, owned list of a query's parameters. Several parameters may
// share a name (a name used twice in the SQL text); Items and ParamByName
// resolve a name to the first of them, without regard to case.
//
// Stored form of the list (the binary property "Data", little-endian):
//   u16 version            written 1; 0 to 2 are read, above 2 refused
//   count                  u16 (version 2: u32)
//   per parameter:
//     name length          u8 (version 2: u32), then the name's bytes
//     parameter type       u8
//     data type            u8 (field type code; 0 unknown)
//     value size           u16 (version 2: u32)   only when the type is not 0
//     value                the data form          only when the type is not 0
//     null flag, bound flag  u8 each
// Version 2 is written only when a name is longer than 255 bytes or the
// list holds more than 65535 parameters, which version 1 cannot carry.
class TQdbParams : public TPersistent {
 public:
  // owner: the component storing the list (for DefineProperties), or nullptr.
  explicit TQdbParams(TPersistent* owner = nullptr) : FOwner(owner) {}
  ~TQdbParams() override;
  std::string ClassName() const override { return "TQdbParams"; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // The first parameter named like the one at index (EListError "List index
  // out of bounds (%d)" outside the list).
  TQdbParam* Items(int index) const;
  TQdbParam* operator[](int index) const { return Items(index); }
  // The parameter at index itself.
  TQdbParam* Param(int index) const;
  // "Parameter '%s' not found" when there is none.
  TQdbParam* ParamByName(std::string_view name) const;
  TQdbParam* FindParam(std::string_view name) const;
  TQdbParam* CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
  // Each parameter takes the value of the other list's first parameter of
  // exactly the same name, when there is one.
  void AssignValues(const TQdbParams& other);
  // Clears the list and copies every parameter of the other list.
  void Assign(TPersistent* source) override;
  void Clear();
  bool IsEqual(const TQdbParams& other) const;

  // The stored form above. ReadData replaces the list only when the whole
  // stream was read ("Unable to load bind parameters" otherwise, the list
  // unchanged). WriteData raises "Parameter '%s', cannot save data larger
  // than %d bytes" for a data form above 2048 bytes.
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;
  // "Data": stored when the list differs from the ancestor's, or without
  // an ancestor when it is not empty.
  std::vector<TQdbBinaryProperty> DefineProperties(const TQdbParams* ancestor);

 protected:
  void AssignTo(TPersistent* dest) override;

 private:
  TPersistent* FOwner;
  std::vector<std::unique_ptr<TQdbParam>> FItems;
};

// What a statement is given for its "?" markers: one descriptor per
// parameter (number from 1, name, engine type, data size, scale 4 for BCD,
// and the offset of its value) and the value buffer, in which each
// parameter takes one byte (1 when not null) followed by its data form.
struct TQdbParamBinding {
  std::vector<TFieldDescriptor> Descriptors;
  std::vector<uint8_t> Buffer;
};
// Built from Items (i) for every position i; raises the parameters' type
// errors.
TQdbParamBinding BuildParamBinding(const TQdbParams& params);

// The engine field type a dataset field or parameter type is stored as;
// fldUnknown for a type the engine cannot store.
TFieldTypeCode EngineTypeOf(TFieldType type);

// ------------------------------------------------------------------- query

class TQdbQuery;

// The query's link to the dataset its unbound parameters come from: the
// query opens again whenever that dataset opens or moves to another record.
class TQdbQueryDataLink : public TDataLink {
 public:
  explicit TQdbQueryDataLink(TQdbQuery* query) : FQuery(query) {}
  std::string ClassName() const override { return "TQdbQueryDataLink"; }

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* field) override;

 private:
  TQdbQuery* FQuery;  // owns this link
};

using TQueryProgressEvent =
    std::function<void(TObject* Sender, int CurrentRecord, uint16_t PercentDone, bool& AbortQuery)>;

class TDataQuery;

// The dataset over the result of one SQL statement. The SQL text names its
// parameters as ":name"; they become "?" markers of the statement text and
// entries of Params. Opening prepares the statement in the database's
// directory, binds the parameters (after filling unbound ones from
// DataSource) and runs it; the result table becomes the cursor, which
// belongs to the statement. The statement lives until the SQL changes, the
// query is unprepared or disconnected, or it goes.
class TQdbQuery : public TQdbDBDataSet {
 public:
  explicit TQdbQuery(TComponent* owner);
  ~TQdbQuery() override;
  std::string ClassName() const override { return "TQdbQuery"; }

  // The SQL lines; every change drops the statement and (with ParamCheck,
  // or while designing) rebuilds Params, keeping the values of the names
  // that remain.
  TStringList& SQL() { return FSQL; }
  // A text that differs closes and unprepares the query first.
  void SetSQL(const TStrings& lines);
  // The statement text: the SQL with its markers replaced by "?".
  const std::string& Text() const { return FText; }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }
  TQdbParams& Params() { return *FParams; }
  // The current parameters take the values of the given ones by name.
  void SetParams(const TQdbParams& value) { FParams->AssignValues(value); }
  int ParamCount() const { return FParams->Count(); }
  TQdbParam* ParamByName(std::string_view name) { return FParams->ParamByName(name); }

  // "Circular datalinks are not allowed" when the source's dataset follows
  // this query.
  TDataSource* DataSource() const { return FDataLink.DataSource(); }
  void SetDataSource(TDataSource* source);
  TDataSource* GetDataSource() override { return FDataLink.DataSource(); }

  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  // Passed at once to a prepared statement.
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  std::string EngineVersion() const { return kQdbEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  // Prepare binds the database and prepares the statement, which then
  // stays prepared across Close and Open until UnPrepare.
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FStatement != nullptr; }
  // "Cannot perform this operation on an open dataset" while open; "No SQL
  // statement available" for a statement text shorter than 2 characters.
  void SetPrepared(bool value);
  // The prepared statement, or nullptr.
  TDataQuery* Statement() const { return FStatement.get(); }

  // Closes, unprepares and releases the statement's hold on the database.
  void DisconnectDataSet() override;

  // Stored forms: "Data" (the statement block read from a form, kept and
  // written back unchanged; dropped when SQL changes) and "Params.Data"
  // (the parameter list). REQUIRES: ancestor, when given, is a query of the
  // same class the form inherits from.
  std::vector<TQdbBinaryProperty> DefineProperties(const TQdbQuery* ancestor);

  TQueryProgressEvent OnQueryProgress;

 protected:
  std::unique_ptr<TQdbCursor> CreateCursor() override;
  // Clearing the last use reason unprepares first.
  void SetUseReason(TQdbUseReason reason, bool value) override;

 private:
  friend class TQdbQueryDataLink;
  void QueryChanged();
  // Every unbound parameter takes the value of the source's field of its
  // name and stays unbound.
  void SetParamsFromCursor();
  // Closes and opens an open query when the source is open (not in the
  // set-key state), with controls disabled.
  void RefreshParams();
  static void ProgressCallback(void* argument, int32_t rows, int32_t percent, bool& abort);

  std::unique_ptr<TDataQuery> FStatement;
  TStringList FSQL;
  std::unique_ptr<TQdbParams> FParams;
  std::string FText;
  TQdbQueryDataLink FDataLink;
  bool FRequestLive = false;
  std::optional<std::vector<uint8_t>> FStoredData;
  bool FParamCheck = true;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  bool FStrictChangeDetection = false;
};

#endif  // QN_ENGINE_QDBTB_H
