// Sessions and databases of the component layer (QdbTb.h).
#include "engine/QdbTb.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "platform/core/strings.h"
#include "platform/data/dbconsts.h"

namespace {

// Keeps the process-wide list of sessions and ties databases to them. The first session added
// becomes the default one, and its start and stop run the engine, while the others get file
// sessions of their own. Datasets obtain a database through AcquireDatabase and give it back
// through ReleaseDatabase, with a reference count deciding when it closes. Work on a session's
// engine state runs between EnterSession and LeaveSession, which hold the list's one lock and make
// that session's file session current. Properties set during loading are stored and applied in
// Loaded.
TQdbPasswordDialogHook& PasswordDialogHook() {
  static TQdbPasswordDialogHook hook;
  return hook;
}

// The session list with the default session in it. The memory-file lock is
// reached first so that it is made before the list and outlives it: freeing
// the default session at the end stops the engine, which frees memory files.
struct TQdbUnit {
  TQdbSessionList* list = nullptr;
  TQdbUnit();
  ~TQdbUnit() { delete list; }
};

TQdbSessionList* gSessionList = nullptr;  // set while the unit is alive

TQdbUnit::TQdbUnit() {
  MemoryFileLock();
  list = new TQdbSessionList();
  // Set before the default session is made: its constructor calls List(), which would otherwise
  // enter Sessions() again while its static unit is still being constructed.
  gSessionList = list;
  TQdbSession* session = new TQdbSession(nullptr);
  session->SetSessionName("Default");
}

// Falls back to Sessions() when nothing has built the unit yet, so a session created first of all
// still finds a list with the default session in it.
TQdbSessionList& List() { return gSessionList != nullptr ? *gSessionList : Sessions(); }

// An error inside a destructor cannot pass on: the application's handler
// sees it when one is installed.
void HandleInDestructor() {
  try {
    ApplicationHandleException();
  } catch (...) {
  }
}

// An error while applying a stored form: shown while designing, else passed on.
void HandleLoadError(TComponent* component) {
  // The bare throw passes on the exception being handled, so this may be called only from inside a
  // catch block.
  if (!component->IsDesigning()) throw;
  ApplicationHandleException();
}

}  // namespace

void SetPasswordDialogHook(TQdbPasswordDialogHook hook) { PasswordDialogHook() = std::move(hook); }

// A drive or path separator anywhere makes the name a directory: "C:\data" and "sub/dir" count as
// one, "Sales" and an empty name do not.
bool IsDirectoryName(std::string_view name) { return name.find_first_of(":\\/") != std::string_view::npos; }

TQdbSessionList& Sessions() {
  static TQdbUnit unit;
  return *unit.list;
}

// Raises an error once the default session has been freed, because no later session takes over its
// role.
TQdbSession& Session() {
  TQdbSession* session = Sessions().DefaultSession();
  if (session == nullptr) DatabaseErrorFmt(SInvalidSessionName, {"Default"});
  return *session;
}

// ------------------------------------------------------------ session list

TQdbSessionList::~TQdbSessionList() {
  // The other sessions go before the default one, whose end stops the engine.
  while (!FSessions.empty()) delete FSessions.back();
  // Cleared only after the loop: each session destructor removes itself from the list through this
  // pointer, and without that removal the loop would not end.
  gSessionList = nullptr;
}

TQdbSession* TQdbSessionList::Sessions(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FSessions[static_cast<size_t>(index)];
}

// An empty name means the default session, which may be null. Other names are compared without
// regard to case.
TQdbSession* TQdbSessionList::FindSession(std::string_view name) const {
  if (name.empty()) return FDefault;
  for (TQdbSession* s : FSessions)
    if (AnsiSameText(s->SessionName(), name)) return s;
  return nullptr;
}

TQdbSession* TQdbSessionList::RequireSession(std::string_view name) const {
  TQdbSession* s = FindSession(name);
  if (s == nullptr) DatabaseErrorFmt(SInvalidSessionName, {name});
  return s;
}

bool TQdbSessionList::Add(TQdbSession* session) {
  TCriticalSectionGuard guard(FLock);
  FSessions.push_back(session);
  // FEverAdded stays set when sessions leave, so only the very first session can become the
  // default, even if the list is empty again later.
  bool first = !FEverAdded;
  FEverAdded = true;
  if (first) FDefault = session;
  return first;
}

void TQdbSessionList::Remove(TQdbSession* session) {
  TCriticalSectionGuard guard(FLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
  if (FDefault == session) FDefault = nullptr;
}

// Hands out the lowest free number, counted from 0. With numbers 0 and 2 taken it returns 1; with
// 0, 1 and 2 taken it appends an entry and returns 3.
int TQdbSessionList::TakeNumber() {
  TCriticalSectionGuard guard(FLock);
  auto free = std::find(FNumbers.begin(), FNumbers.end(), false);
  // Worked out before push_back, which may invalidate the iterator.
  int number = static_cast<int>(free - FNumbers.begin());
  if (free == FNumbers.end()) FNumbers.push_back(true);
  else *free = true;
  return number;
}

void TQdbSessionList::ReturnNumber(int number) {
  TCriticalSectionGuard guard(FLock);
  if (number >= 0 && number < static_cast<int>(FNumbers.size())) FNumbers[static_cast<size_t>(number)] = false;
}

// ----------------------------------------------------------------- session

TQdbSession::TQdbSession(TComponent* owner) : TComponent(owner) {
  // Checked before the session is added to the list: a constructor that throws gets no destructor
  // call, so nothing would take the session out again.
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TQdbSession*>(owner->Components(i));
      if (other != nullptr && other != this && other->FAutoSessionName)
        DatabaseErrorFmt(SAutoSessionExists, {other->Name()});
    }
  }
  FDefault = List().Add(this);
}

TQdbSession::~TQdbSession() {
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    HandleInDestructor();
  }
  // Owned databases go while this session can still take them out of its
  // list; the others forget it.
  DestroyComponents();
  // Databases with another owner outlive the session. Their null FSession tells their destructor
  // that there is no list left to leave.
  for (TQdbDatabase* database : FDatabases) database->FSession = nullptr;
  FDatabases.clear();
  // Tests the pointer rather than calling List(), which would fall back to Sessions() after the
  // list has been torn down.
  if (gSessionList != nullptr) {
    if (FAutoNumber >= 0) gSessionList->ReturnNumber(FAutoNumber);
    gSessionList->Remove(this);
  }
}

// While loading, the value is only remembered; Loaded activates the session once the name and the
// other properties are in place.
void TQdbSession::SetActive(bool value) {
  if (IsLoading()) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  if (value) StartSession();
  else StopSession();
}

// EnterSession calls this with the list's lock already held, so the lock must allow the same
// thread to enter again.
void TQdbSession::StartSession() {
  TCriticalSectionGuard guard(List().Lock());
  // Runs before the name check, so a handler can still supply a missing name.
  if (OnStartup) OnStartup(this);
  if (FSessionName.empty()) DatabaseError(SSessionNameMissing);
  if (FDefault) {
    StartEngine();
    FEngineSession = CurrentFileSession();
  } else {
    // The engine is started by the default session alone, so that one must be active before
    // another session can get a file session.
    if (TQdbSession* first = List().DefaultSession()) first->SetActive(true);
    FEngineSession = NewFileSession();
  }
  if (!FPrivateDir.empty()) {
    try {
      SetPrivateDir(FPrivateDir);
    } catch (...) {
      // The session already counts as started here; stopping it undoes that, so a directory the
      // engine refuses does not leave it half open.
      StopSession();
      throw;
    }
  }
}

void TQdbSession::StopSession() {
  TCriticalSectionGuard guard(List().Lock());
  // The databases below must close in this session's file session, whichever one was current
  // before.
  SetCurrentFileSession(FEngineSession);
  // Goes backwards because deleting a temporary database takes it out of FDatabases through
  // RemoveDatabase.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;  // a close may free others
    TQdbDatabase* database = FDatabases[i];
    if (database->FTemporary) delete database;
    else database->Close();
  }
  if (FDefault) {
    StopEngine();
  } else {
    FreeFileSession(FEngineSession);
    TQdbSession* first = List().DefaultSession();
    // The freed file session must not stay current, so the default session's takes its place, or
    // none when there is no default.
    SetCurrentFileSession(first != nullptr ? first->FEngineSession : nullptr);
  }
  FEngineSession = nullptr;
}

void TQdbSession::CheckInactive() const {
  if (Active()) DatabaseError(SSessionActive);
}

// Starts the session if needed and returns with the list's lock held, so each successful call
// needs one LeaveSession. When the start fails the lock is left here and the depth is not raised,
// so the caller has nothing to undo.
void TQdbSession::EnterSession() {
  TCriticalSection& lock = List().Lock();
  lock.Enter();
  try {
    if (!Active()) StartSession();
    SetCurrentFileSession(FEngineSession);
  } catch (...) {
    lock.Leave();
    throw;
  }
  ++FLockDepth;
}

void TQdbSession::LeaveSession() {
  // A call without a matching EnterSession does nothing, rather than leaving a lock that was not
  // entered.
  if (FLockDepth == 0) return;
  --FLockDepth;
  List().Lock().Leave();
}

// An inactive session, or one being written to a stream, reports the stored setting; an active one
// reports the directory the engine really uses. Both come back in upper case.
std::string TQdbSession::PrivateDir() {
  if (!Active() || ComponentState().Contains(csWriting)) return AnsiUpperCase(FPrivateDir);
  TQdbSessionLock lock(*this);
  return AnsiUpperCase(GetEnginePrivateDir());
}

// On an inactive session the value is only stored, and StartSession hands it to the engine later.
void TQdbSession::SetPrivateDir(const std::string& value) {
  FPrivateDir = value;
  if (Active()) {
    TQdbSessionLock lock(*this);
    SetEnginePrivateDir(value);
  }
}

void TQdbSession::SetSessionName(const std::string& value) {
  // An automatic name may be changed only by UpdateSessionName, which sets FRenaming around its
  // call.
  if (FAutoSessionName && !FRenaming) DatabaseError(SAutoSessionActive);
  CheckInactive();
  if (!value.empty()) {
    TQdbSession* other = List().FindSession(value);
    // Finding this session itself is fine, so a change of case alone, "main" to "Main", is
    // accepted.
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateSessionName, {value});
  }
  FSessionName = value;
}

TQdbSession* TQdbSession::OtherSessionOfOwner() const {
  if (Owner() == nullptr) return nullptr;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TQdbSession*>(Owner()->Components(i));
    if (other != nullptr && other != this) return other;
  }
  return nullptr;
}

void TQdbSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    if (OtherSessionOfOwner() != nullptr) DatabaseError(SAutoSessionExclusive);
    FAutoNumber = List().TakeNumber();
    FAutoSessionName = true;
    // If the generated name is refused, the number goes back to the list and the property stays
    // off, as before the call.
    try {
      UpdateSessionName();
    } catch (...) {
      FAutoSessionName = false;
      List().ReturnNumber(FAutoNumber);
      FAutoNumber = -1;
      throw;
    }
  } else {
    List().ReturnNumber(FAutoNumber);
    FAutoNumber = -1;
    FAutoSessionName = false;
  }
}

// Builds the name from the component name and the number plus one: "Orders" with number 0 becomes
// "Orders_1". The name must be set before it is passed to the owner's components, since their
// databases look the session up by it.
void TQdbSession::UpdateSessionName() {
  FRenaming = true;
  try {
    SetSessionName(Name() + "_" + std::to_string(FAutoNumber + 1));
  } catch (...) {
    FRenaming = false;
    throw;
  }
  FRenaming = false;
  if (Owner() != nullptr)
    for (int i = 0; i < Owner()->ComponentCount(); ++i) PassNameTo(Owner()->Components(i));
}

void TQdbSession::PassNameTo(TComponent* component) {
  if (auto* database = dynamic_cast<TQdbDatabase*>(component)) {
    // The comparison is more than a shortcut: SetSessionName refuses a connected database even
    // when the name is unchanged.
    if (!AnsiSameText(database->SessionName(), FSessionName)) database->SetSessionName(FSessionName);
  } else if (auto* dataSet = dynamic_cast<TQdbDBDataSet*>(component)) {
    if (!AnsiSameText(dataSet->SessionName(), FSessionName)) dataSet->SetSessionName(FSessionName);
  }
}

void TQdbSession::SetName(const std::string& name) {
  // Checked before the inherited call, so a refused rename leaves the component name and the
  // session name in step.
  if (FAutoSessionName && name != Name()) CheckInactive();
  TComponent::SetName(name);
  if (FAutoSessionName) UpdateSessionName();
}

void TQdbSession::Loaded() {
  TComponent::Loaded();
  try {
    // The name comes first, because SetSessionName refuses to work on an active session.
    if (FAutoSessionName) UpdateSessionName();
    if (FStreamedActive) SetActive(true);
  } catch (...) {
    HandleLoadError(this);
  }
}

void TQdbSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Passes the automatic name to a component added to the same owner after the name was set.
  if (operation == opInsert && FAutoSessionName && component != this && component->Owner() == Owner())
    PassNameTo(component);
}

void TQdbSession::AddTablePassword(const std::string& password) {
  // The lock starts an inactive session, so FEngineSession is set by the time it is used.
  TQdbSessionLock lock(*this);
  FEngineSession->AddPassword(password);
}

void TQdbSession::RemoveTablePassword(const std::string& password) {
  TQdbSessionLock lock(*this);
  FEngineSession->RemovePassword(password);
}

void TQdbSession::ClearTablePasswords() {
  TQdbSessionLock lock(*this);
  FEngineSession->RemoveAllPasswords();
}

// The callback captures this session by pointer and must not be kept beyond its life.
TPasswordCallback TQdbSession::PasswordCallback() {
  return [this] { return AskPassword(); };
}

// An OnPassword handler decides alone; the installed dialog is asked only without one. The answer
// is false unless one of them says to go on.
bool TQdbSession::AskPassword() {
  if (OnPassword) {
    bool go = false;
    OnPassword(this, go);
    return go;
  }
  const TQdbPasswordDialogHook& dialog = PasswordDialogHook();
  if (!dialog || FEngineSession == nullptr) return false;
  return dialog(*FEngineSession);
}

TQdbDatabase* TQdbSession::Databases(int index) const {
  if (index < 0 || index >= DatabaseCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FDatabases[static_cast<size_t>(index)];
}

// A database with an empty name is considered only when it is temporary, so an empty name can
// match nothing else.
TQdbDatabase* TQdbSession::FindDatabase(std::string_view name, const TQdbDatabase* exclude) const {
  for (TQdbDatabase* d : FDatabases)
    if (d != exclude && (!d->FDatabaseName.empty() || d->FTemporary) && AnsiSameText(d->FDatabaseName, name))
      return d;
  return nullptr;
}

void TQdbSession::AddDatabase(TQdbDatabase* database) { FDatabases.push_back(database); }

void TQdbSession::RemoveDatabase(TQdbDatabase* database) {
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
}

// Prefers a handle-sharing database of the same owner, since several of those may carry one name
// in a session. Next comes a lookup by name, and last a new temporary database owned by this
// session. The caller owes one ReleaseDatabase for each successful call.
TQdbDatabase* TQdbSession::AcquireDatabase(const std::string& name, TComponent* owner) {
  TQdbSessionLock lock(*this);
  TQdbDatabase* database = nullptr;
  for (TQdbDatabase* d : FDatabases)
    if (d->Owner() == owner && d->FHandleShared && AnsiSameText(d->FDatabaseName, name)) {
      database = d;
      break;
    }
  if (database == nullptr) database = DatabaseByName(name);
  bool created = false;
  try {
    if (database == nullptr) {
      database = new TQdbDatabase(this);
      created = true;
      // Set before the name: ValidateName accepts a directory such as "C:\data" only for a
      // temporary database.
      database->FTemporary = true;
      database->SetDatabaseName(name);
      database->SetKeepConnection(FKeepConnections);
    }
    database->Open();
    // Counted only after Open succeeded, so a failed open leaves the count of an existing database
    // as it was.
    ++database->FRefCount;
  } catch (...) {
    if (created) delete database;
    throw;
  }
  return database;
}

// With two users the first release lowers the count from 2 to 1 and nothing else happens; the
// second reaches 0 and closes a named database or deletes a temporary one, unless its connection
// is to be kept.
void TQdbSession::ReleaseDatabase(TQdbDatabase* database) {
  if (database == nullptr) return;
  if (database->FRefCount > 0) --database->FRefCount;
  // A closing database is disconnecting its datasets itself.
  if (database->FRefCount != 0 || database->FKeepConnection || database->FClosing) return;
  if (!database->FTemporary) database->Close();
  else if (!database->IsDestroying()) delete database;
}

// ---------------------------------------------------------------- database

TQdbDatabase::TQdbDatabase(TComponent* owner) : TComponent(owner) {
  // The session is the owner itself if it is one, else a session with an automatic name under the
  // same owner, else the default session.
  FSession = dynamic_cast<TQdbSession*>(owner);
  if (FSession == nullptr && owner != nullptr) {
    // A session with an automatic name binds the databases of its owner.
    for (int i = 0; i < owner->ComponentCount() && FSession == nullptr; ++i) {
      auto* s = dynamic_cast<TQdbSession*>(owner->Components(i));
      if (s != nullptr && s->FAutoSessionName) FSession = s;
    }
  }
  if (FSession == nullptr) FSession = &::Session();
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(this);
}

TQdbDatabase::~TQdbDatabase() {
  Destroying();
  try {
    // Closed before the database leaves the session's list, while FSession is still there for its
    // datasets to release through.
    Close();
  } catch (...) {
    HandleInDestructor();
  }
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

TQdbDBDataSet* TQdbDatabase::DataSets(int index) const {
  if (index < 0 || index >= DataSetCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FDataSets[static_cast<size_t>(index)];
}

void TQdbDatabase::AddDataSet(TQdbDBDataSet* dataSet) { FDataSets.push_back(dataSet); }

void TQdbDatabase::RemoveDataSet(TQdbDBDataSet* dataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TQdbDatabase::CheckInactive() const {
  if (Connected()) DatabaseError(SDatabaseOpen);
}

void TQdbDatabase::SetConnected(bool value) {
  if (IsLoading()) {
    FStreamedConnected = value;
    return;
  }
  if (value) Open();
  else Close();
}

void TQdbDatabase::BindSession(bool activate) {
  // Looked up by name on each call, so a changed FSessionName takes effect here.
  TQdbSession* session = Sessions().RequireSession(FSessionName);
  if (session != FSession) {
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    // The move comes before the check, because ValidateName compares the name with the databases
    // of FSession. On a clash the database stays in the new session without a name.
    FSession = session;
    session->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (activate) session->SetActive(true);
}

void TQdbDatabase::Open() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(this);
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(SDatabaseNameMissing);
  // May replace FSession, so it has to come before the search for a shared handle.
  BindSession(true);
  if (FHandleShared) {
    for (TQdbDatabase* other : FSession->FDatabases)
      if (other != this && other->FHandleShared && other->Connected() &&
          AnsiSameText(other->FDatabaseName, FDatabaseName)) {
        // Uses the handle of a connected namesake in the same session when both share handles.
        FHandle = other->FHandle;
        return;
      }
  }
  TQdbSessionLock lock(*FSession);
  FHandle = 1;
}

void TQdbDatabase::Close() {
  if (!Connected() || FClosing) return;
  // Makes ReleaseDatabase and nested Close calls return early while the datasets let go, so the
  // database is not closed or deleted in the middle of the loop. A failure resets it, so Close can
  // be tried again.
  FClosing = true;
  try {
    while (!FDataSets.empty()) {
      TQdbDBDataSet* dataSet = FDataSets.back();
      dataSet->DisconnectDataSet();
      // A dataset that holds the database without being open (reading its
      // definitions) lets go here.
      if (!FDataSets.empty() && FDataSets.back() == dataSet) dataSet->ForgetDatabase();
    }
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
  FHandle = 0;
  FRefCount = 0;
}

// Two databases of a session may have the same name only if both share handles. An unused
// temporary one is deleted to make room for the name, so this check can change the session's list.
void TQdbDatabase::ValidateName(const std::string& name) {
  if (!name.empty() && !FTemporary && IsDirectoryName(name)) DatabaseErrorFmt(SInvalidDatabaseName, {name});
  if (name.empty() || FSession == nullptr) return;
  TQdbDatabase* other = FSession->FindDatabase(name, this);
  if (other == nullptr || (other->FHandleShared && FHandleShared)) return;
  if (other->FTemporary && other->FRefCount == 0) delete other;
  else DatabaseErrorFmt(SDuplicateDatabaseName, {name});
}

void TQdbDatabase::SetDatabaseName(const std::string& value) {
  if (IsLoading()) {
    FDatabaseName = value;
    return;
  }
  if (value == FDatabaseName) return;
  CheckInactive();
  ValidateName(value);
  FDatabaseName = value;
}

std::string TQdbDatabase::Directory() const {
  // A temporary database named "C:\data" has its directory in its name; one named "Sales" uses
  // FDirectory like any other.
  if (FTemporary && (FDatabaseName.empty() || IsDirectoryName(FDatabaseName))) return FDatabaseName;
  return FDirectory;
}

void TQdbDatabase::SetDirectory(const std::string& value) {
  if (!IsLoading()) CheckInactive();
  FDirectory = value;
}

void TQdbDatabase::SetSessionName(const std::string& value) {
  if (IsLoading()) {
    FSessionName = value;
    return;
  }
  CheckInactive();
  if (value == FSessionName) return;
  std::string old = FSessionName;
  // Set before the call because BindSession finds the session by this field.
  FSessionName = value;
  try {
    BindSession(false);
  } catch (...) {
    FSessionName = old;
    throw;
  }
}

void TQdbDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // Without datasets counting on it, the connection has nothing to keep it open once the property
  // is off.
  if (!value && FRefCount == 0) Close();
}

void TQdbDatabase::Loaded() {
  TComponent::Loaded();
  try {
    if (FStreamedConnected) Open();
    else BindSession(false);
  } catch (...) {
    HandleLoadError(this);
  }
}
