// The engine's component layer: the exception through which engine errors
// reach the program, the sessions that own engine sessions and serialise the
// use of the engine, and the databases that name where a dataset's table
// files lie.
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

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_error.h"  // EQdbEngineError, TQdbError, RaiseEngineError, CheckEngineResult
#include "engine/table_password.h"
#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/sync.h"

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
  uint32_t FHandle = 0;  // 0 closed; 1 own connection, or the shared one's
  TQdbSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDirectory;
};

#endif  // QN_ENGINE_QDBTB_H
