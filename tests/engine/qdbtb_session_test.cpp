// Sessions and databases of the component layer: the default session and the
// engine, sessions of their own, names, databases, table passwords and how
// engine errors reach the program.
#include "engine/QdbTb.h"

#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/memory_file.h"
#include "platform/core/strings.h"
#include "database_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class QdbSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetPasswordDialogHook(nullptr);
    Session().OnPassword = nullptr;
    Session().Close();
    Session().SetPrivateDir("");
  }
  TempFolder folder_;
};

}  // namespace

TEST_F(QdbSessionTest, DefaultSessionIsFoundByNameAndStartsAndStopsTheEngine) {
  for (const char* name : {"Default", "DEFAULT", "default", ""}) EXPECT_EQ(Sessions().FindSession(name), &Session()) << name;
  EXPECT_TRUE(Session().IsDefault());
  EXPECT_EQ(Sessions().FindSession("Other"), nullptr);
  EXPECT_EQ(DatabaseMessage([] { Sessions().RequireSession("Other"); }), "Session name Other is not valid.");

  EXPECT_FALSE(EngineStarted());
  Session().Open();
  EXPECT_TRUE(EngineStarted());
  EXPECT_EQ(Session().FileSession(), CurrentFileSession());
  Session().Close();
  EXPECT_FALSE(EngineStarted());
  EXPECT_EQ(Session().FileSession(), nullptr);

  // First use through the lock starts it too.
  Session().AddTablePassword("pw");
  EXPECT_TRUE(Session().Active());
  EXPECT_TRUE(EngineStarted());
}

TEST_F(QdbSessionTest, SecondSessionHasItsOwnEngineSession) {
  TQdbSession second(nullptr);
  second.SetSessionName("Second");
  second.SetPrivateDir(folder_.File("Priv"));
  second.Open();
  // Activating it activated the default session, which started the engine.
  ASSERT_TRUE(Session().Active());
  ASSERT_NE(second.FileSession(), Session().FileSession());
  EXPECT_EQ(second.FileSession()->PrivateDir, folder_.File("Priv"));
  EXPECT_EQ(second.PrivateDir(), AnsiUpperCase(folder_.File("Priv")));
  EXPECT_EQ(Session().PrivateDir(), "");

  second.AddTablePassword("Sesame");
  second.AddTablePassword("Sesame");
  EXPECT_EQ(second.FileSession()->Passwords().Count(), 1);
  EXPECT_FALSE(Session().FileSession()->HasPassword("Sesame"));

  {
    TQdbSessionLock lock(second);
    ASSERT_EQ(CurrentFileSession(), second.FileSession());
    ASSERT_GT(CurrentFileSession()->MemoryFiles().CreateMemoryFile("MEMTABLE.DAT"), 0);
  }
  {
    TQdbSessionLock lock(Session());
    EXPECT_FALSE(CurrentFileSession()->MemoryFiles().MemoryFileExists("MEMTABLE.DAT"));
  }

  // Without the default session the engine is stopped: the second session
  // stays active but reaches no engine until the default session is back.
  Session().Close();
  EXPECT_TRUE(second.Active());
  EXPECT_EQ(EngineCode([&] {
              TQdbSessionLock lock(second);
              CurrentFileSession();
            }),
            qeNotInitialized);
  Session().Open();
  {
    TQdbSessionLock lock(second);
    EXPECT_EQ(CurrentFileSession(), second.FileSession());
  }
  second.Close();
  EXPECT_EQ(CurrentFileSession(), Session().FileSession());
}

TEST_F(QdbSessionTest, SessionNameRules) {
  TQdbSession s(nullptr);
  EXPECT_EQ(DatabaseMessage([&] { s.Open(); }), "Session name is missing.");
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(DatabaseMessage([&] { s.SetSessionName("default"); }), "Session name default already exists.");
  s.SetSessionName("Mine");
  EXPECT_EQ(Sessions().FindSession("MINE"), &s);
  s.Open();
  EXPECT_EQ(DatabaseMessage([&] { s.SetSessionName("Yours"); }),
            "Cannot perform this operation on an active session.");
  EXPECT_EQ(DatabaseMessage([&] { s.SetAutoSessionName(true); }),
            "Cannot perform this operation on an active session.");
  s.Close();
  EXPECT_EQ(s.EngineVersion(), "1.21");
}

TEST_F(QdbSessionTest, AutomaticSessionNames) {
  TComponent form(nullptr);
  auto* s = new TQdbSession(&form);
  s->SetName("Session1");
  auto* database = new TQdbDatabase(&form);
  EXPECT_EQ(database->Session(), &Session());
  s->SetAutoSessionName(true);
  EXPECT_EQ(s->SessionName(), "Session1_1");
  EXPECT_EQ(database->SessionName(), "Session1_1");
  EXPECT_EQ(database->Session(), s);
  EXPECT_EQ(DatabaseMessage([&] { s->SetSessionName("X"); }),
            "Cannot modify SessionName while AutoSessionName is enabled");
  // Renaming the component renames the session.
  s->SetName("Work");
  EXPECT_EQ(s->SessionName(), "Work_1");
  EXPECT_EQ(database->SessionName(), "Work_1");
  // A database made later on the same owner joins it.
  auto* later = new TQdbDatabase(&form);
  EXPECT_EQ(later->Session(), s);
  // No second session beside an automatic one.
  EXPECT_EQ(DatabaseMessage([&] { new TQdbSession(&form); }),
            "Cannot add a session to the form or data-module while session 'Work' has AutoSessionName enabled");

  // Numbers are the lowest free ones and come back when given up.
  TComponent other(nullptr);
  auto* t = new TQdbSession(&other);
  t->SetName("T");
  t->SetAutoSessionName(true);
  EXPECT_EQ(t->SessionName(), "T_2");
  s->SetAutoSessionName(false);
  TComponent third(nullptr);
  auto* u = new TQdbSession(&third);
  u->SetName("U");
  u->SetAutoSessionName(true);
  EXPECT_EQ(u->SessionName(), "U_1");

  TComponent fourth(nullptr);
  auto* first = new TQdbSession(&fourth);
  new TQdbSession(&fourth);
  EXPECT_EQ(DatabaseMessage([&] { first->SetAutoSessionName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or data-module");
  EXPECT_FALSE(first->AutoSessionName());
}

TEST_F(QdbSessionTest, DatabaseNamesAndConnections) {
  TQdbDatabase db(nullptr);
  EXPECT_EQ(DatabaseMessage([&] { db.Open(); }), "Database name is missing.");
  for (const char* path : {"C:Data", "Data\\Tables", "/home/data"})
    EXPECT_EQ(DatabaseMessage([&] { db.SetDatabaseName(path); }), std::string("Database name ") + path + " is not valid.");
  db.SetDatabaseName("Tables");
  db.SetDirectory(folder_.File(""));
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(Session().Active());
  EXPECT_EQ(db.Directory(), folder_.File(""));
  EXPECT_EQ(DatabaseMessage([&] { db.SetDatabaseName("Other"); }), "Cannot perform this operation on an open database.");
  EXPECT_EQ(DatabaseMessage([&] { db.SetDirectory("x"); }), "Cannot perform this operation on an open database.");
  EXPECT_EQ(DatabaseMessage([&] { db.SetSessionName("x"); }), "Cannot perform this operation on an open database.");

  TQdbDatabase twin(nullptr);
  EXPECT_EQ(DatabaseMessage([&] { twin.SetDatabaseName("TABLES"); }), "Database name TABLES already exists.");
  // Both sharing the handle: the second takes the first one's connection.
  db.Close();
  db.SetHandleShared(true);
  twin.SetHandleShared(true);
  twin.SetDatabaseName("TABLES");
  db.Open();
  twin.Open();
  EXPECT_EQ(twin.Handle(), db.Handle());

  // An unknown session name is refused.
  TQdbDatabase lost(nullptr);
  lost.SetDatabaseName("Lost");
  EXPECT_EQ(DatabaseMessage([&] { lost.SetSessionName("Nowhere"); }), "Session name Nowhere is not valid.");
  EXPECT_EQ(lost.SessionName(), "Default");

  // Stopping the session closes its databases.
  Session().Close();
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(twin.Connected());
}

TEST_F(QdbSessionTest, TemporaryDatabasesOfDatasets) {
  TComponent form(nullptr);
  TQdbDatabase* temp = Session().AcquireDatabase("", &form);
  EXPECT_TRUE(temp->Temporary());
  EXPECT_TRUE(temp->Connected());
  EXPECT_EQ(temp->Directory(), "");
  EXPECT_EQ(temp->RefCount(), 1);
  EXPECT_EQ(Session().AcquireDatabase("", &form), temp);
  Session().ReleaseDatabase(temp);
  Session().ReleaseDatabase(temp);
  // KeepConnections: stays connected without references.
  EXPECT_EQ(Session().DatabaseByName(""), temp);
  EXPECT_TRUE(temp->Connected());

  // A temporary database may be named by a path, which is its directory.
  TQdbDatabase* byPath = Session().AcquireDatabase(folder_.File("tables"), &form);
  EXPECT_EQ(byPath->Directory(), folder_.File("tables"));
  // Without KeepConnection the last release frees a temporary database.
  byPath->SetKeepConnection(false);
  Session().ReleaseDatabase(byPath);
  EXPECT_EQ(Session().DatabaseByName(folder_.File("tables")), nullptr);

  // A non-temporary database gives way to an unreferenced temporary one.
  TQdbDatabase named(nullptr);
  TQdbDatabase* busy = Session().AcquireDatabase("Busy", &form);
  EXPECT_EQ(DatabaseMessage([&] { named.SetDatabaseName("Busy"); }), "Database name Busy already exists.");
  Session().ReleaseDatabase(busy);
  named.SetDatabaseName("Busy");
  EXPECT_EQ(Session().DatabaseByName("Busy"), &named);

  // Stopping the session frees its temporary databases.
  Session().Close();
  EXPECT_EQ(Session().DatabaseByName(""), nullptr);
  EXPECT_EQ(Session().DatabaseCount(), 1);
}

TEST_F(QdbSessionTest, DatabaseBoundToItsSessionForgetsItWhenItGoes) {
  auto* own = new TQdbSession(nullptr);
  own->SetSessionName("Own");
  TQdbDatabase db(nullptr);
  db.SetSessionName("own");
  EXPECT_EQ(db.Session(), own);
  db.SetDatabaseName("Tables");
  db.Open();
  EXPECT_TRUE(own->Active());
  delete own;
  EXPECT_EQ(db.Session(), nullptr);
  EXPECT_FALSE(db.Connected());
}

// An encrypted table opened at the lowest level with the session's password
// callback, as the table component does.
TEST_F(QdbSessionTest, PasswordCallbackIsAskedOnceThenThePasswordIsKnown) {
  const std::string path = folder_.File("secret");
  {
    TQdbSessionLock lock(Session());
    Session().AddTablePassword("Sesame");
    CreateSmallTable(path + ".DAT", 2, true, "Sesame");
  }
  TQdbSession second(nullptr);
  second.SetSessionName("Second");
  auto open = [&](TQdbSession& session) {
    TQdbSessionLock lock(session);
    TDataFile file;
    file.SetFileName(path);
    file.SetPasswordCallback(session.PasswordCallback());
    file.OpenFile();
    file.CloseFile();
  };

  // Neither handler nor dialog: the engine's password error.
  EXPECT_EQ(EngineCode([&] { open(second); }), qePasswordRequired);

  int asked = 0;
  second.OnPassword = [&](TObject* sender, bool& go) {
    ++asked;
    EXPECT_EQ(sender, &second);
    EXPECT_FALSE(go);
    static_cast<TQdbSession*>(sender)->AddTablePassword("Sesame");
    go = true;
  };
  EXPECT_EQ(EngineCode([&] { open(second); }), 0);
  EXPECT_EQ(EngineCode([&] { open(second); }), 0);
  EXPECT_EQ(asked, 1);

  // A handler that gives up, and a wrong case, fail.
  Session().ClearTablePasswords();
  Session().OnPassword = [](TObject*, bool& go) {
    Session().AddTablePassword("sesame");
    go = false;
  };
  EXPECT_EQ(EngineCode([&] { open(Session()); }), qePasswordRequired);

  // Without a handler the dialog hook answers, on the session's own list.
  Session().OnPassword = nullptr;
  int shown = 0;
  SetPasswordDialogHook([&](TFileSession& engineSession) {
    ++shown;
    EXPECT_EQ(&engineSession, Session().FileSession());
    engineSession.AddPassword(shown == 1 ? "SESAME" : "Sesame");
    return true;
  });
  EXPECT_EQ(EngineCode([&] { open(Session()); }), 0);
  EXPECT_EQ(shown, 2);  // the wrong password brought the dialog back
}

TEST_F(QdbSessionTest, EngineErrorsReachTheProgramAsEngineExceptions) {
  TQdbSessionLock lock(Session());
  try {
    TDataFile file;
    file.SetFileName(folder_.File("missing"));
    file.OpenFile();
    FAIL() << "opened a missing table";
  } catch (const EDatabaseError& e) {
    auto* engine = dynamic_cast<const EQdbEngineError*>(&e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(e.Message().rfind("QDB Engine Error # " + std::to_string(engine->ErrorCode) + " ", 0), 0u) << e.Message();
    ASSERT_FALSE(engine->Errors.empty());
    EXPECT_EQ(engine->Errors[0].ErrorCode, engine->ErrorCode);
  }
  try {
    CheckEngineResult(qeEndOfFile);
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.Message().rfind("QDB Engine Error # 8706 End of file encountered in data file ", 0), 0u) << e.Message();
  }
  EXPECT_EQ(CheckEngineResult(0), 0);
}
