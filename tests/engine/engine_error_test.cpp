/*
 * Checks how engine errors are worded, raised and remembered, and how the engine's sessions and
 * zero-filling allocator behave. A text is composed from a code plus a context of names.
 * EngineError throws an exception with that text and, when a session is current, normally leaves
 * the code and names in it, where later message lookups read them. The tests therefore share
 * global engine state: those that need a session start the engine for their own scope, and the
 * sessions test expects to find it stopped.
 */
#include "engine/engine_error.h"

#include <gtest/gtest.h>

#include "engine/engine_globals.h"
#include "engine/file_session.h"

namespace {

// Stopping in the destructor also covers a test that FAIL or a failed ASSERT leaves early, so the
// next test doesn't inherit a running engine or its session.
struct EngineRunning {
  EngineRunning() { StartEngine(); }
  ~EngineRunning() { StopEngine(); }
};

}  // namespace

TEST(EngineErrorMessage, ComposesTextsFromNames) {
  struct Case {
    uint16_t code;
    TEngineErrorContext context;
    const char* text;
  };
  const Case cases[] = {
      {12035, {0, "C:\\Data\\contacts.DAT", "", "", ""},
       "Data file C:\\Data\\contacts.DAT is not the correct version"},
      {10015, {0, "X", "", "", ""}, "Password provided for data file X is invalid"},
      {11047, {1117, "X", "", "", ""}, "An unknown operating system error #1117 occurred with data file X"},
      {10024, {0, "T.DAT", "F", "I", ""}, "Unknown error occurred with data file T.DAT"},
      {9730, {0, "T.DAT", "Age", "", ""},
       "The value for the field Age in data file T.DAT is below the minimum allowable value"},
      {10023, {0, "T.DAT", "3", "ByName", ""},
       "Invalid field number 3 specified in index ByName for data file T.DAT"},
      {10022, {0, "T.DAT", "", "Ix", ""}, "Invalid secondary index name Ix specified for data file T.DAT"},
      {8708, {0, "T.DAT", "", "Primary", ""}, "Key not found in index Primary of data file T.DAT"},
      {11949, {0, "T.DAT", "", "", "Syntax error"}, "SQL - Syntax error"},
      {10758, {0, "T.DAT", "", "", ""}, "QDB engine not initialized"},
      {11016, {0, "T.DAT", "", "", ""},
       "There is insufficient operating system memory available for the current operation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposeEngineErrorMessage(c.code, c.context), c.text) << c.code;
  }
}

TEST(EngineErrorMessage, IsCutAt127Characters) {
  TEngineErrorContext context;
  // The fixed words "Error writing to data file " take 27 characters, so 100 of the 200 n's
  // survive the cut: 27 + 100 = 127.
  context.DataFileName = std::string(200, 'n');
  std::string text = ComposeEngineErrorMessage(9218, context);
  EXPECT_EQ(text.size(), 127u);
  EXPECT_EQ(text.substr(0, 28), "Error writing to data file n");
}

TEST(EngineError, RaisesWithCodeAndReplacesEveryName) {
  EngineRunning engine;
  TFileSession* session = CurrentFileSession();
  try {
    EngineError(qeDuplicateKey, "C:\\T.DAT", "Name", "ByName", "extra");
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 9729);
    EXPECT_EQ(e.Message(), "QDB Engine Error # 9729 Duplicate key found in index ByName of data file C:\\T.DAT");
    ASSERT_EQ(e.Errors.size(), 1u);
    EXPECT_EQ(e.Errors[0].ErrorCode, 9729);
  }
  // The names outlive the caught exception. This value must be gone after the next raise, which
  // passes only a data file name.
  EXPECT_EQ(session->IndexName, "ByName");
  try {
    EngineError(qeEndOfFile, "D.DAT");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "QDB Engine Error # 8706 End of file encountered in data file D.DAT");
  }
  EXPECT_EQ(session->ErrorCode, 8706);
  EXPECT_EQ(session->DataFileName, "D.DAT");
  EXPECT_EQ(session->FieldName, "");
  EXPECT_EQ(session->IndexName, "");
  EXPECT_EQ(session->ExtraText, "");
  // The exception built from the code alone reads the session's names.
  EXPECT_EQ(EQdbEngineError(8706).Message(), "QDB Engine Error # 8706 End of file encountered in data file D.DAT");
}

TEST(EngineError, KeepsTheSystemErrorOnlyForSystemCodes) {
  EngineRunning engine;
  TFileSession* session = CurrentFileSession();
  // A stale system error must not leak into unrelated errors: the 183 survives code 11047, whose
  // text quotes it, and is reset to 0 by the read error below.
  session->OSError = 183;
  EXPECT_THROW(EngineError(qeUnknownOSError, "A.DAT"), EQdbEngineError);
  EXPECT_EQ(session->OSError, 183);
  EXPECT_EQ(EngineErrorMessage(11047), "An unknown operating system error #183 occurred with data file A.DAT");
  EXPECT_THROW(EngineError(qeReadError, "A.DAT"), EQdbEngineError);
  EXPECT_EQ(session->OSError, 0);
}

TEST(EngineError, NotInitializedLeavesTheContextAlone) {
  EngineRunning engine;
  TFileSession* session = CurrentFileSession();
  EXPECT_THROW(EngineError(qeRecordLocked, "R.DAT"), EQdbEngineError);
  try {
    EngineError(qeNotInitialized);
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.Message(), "QDB Engine Error # 10758 QDB engine not initialized");
  }
  // Code and name still come from the record lock error raised first, not from 10758.
  EXPECT_EQ(session->ErrorCode, 10258);
  EXPECT_EQ(session->DataFileName, "R.DAT");
}

TEST(EngineGlobals, SessionNeedsAStartedEngine) {
  EXPECT_FALSE(EngineStarted());
  try {
    CurrentFileSession();
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 10758);
  }
  EXPECT_THROW(SetEnginePrivateDir("/tmp"), EQdbEngineError);
  // Raising without a session still names the table.
  try {
    EngineError(qeAccessDenied, "Z.DAT");
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.Message(), "QDB Engine Error # 11013 Access denied to data file Z.DAT");
  }
  StartEngine();
  StartEngine();  // idempotent
  SetEnginePrivateDir("/tmp/private");
  EXPECT_EQ(GetEnginePrivateDir(), "/tmp/private");
  TFileSession* other = NewFileSession();
  TFileSession* main = CurrentFileSession();
  SetCurrentFileSession(other);
  // The private folder belongs to a session, so the newly created one starts without the folder
  // set on the main session.
  EXPECT_EQ(GetEnginePrivateDir(), "");
  // Freeing the current session leaves none current. The main session still exists but must be
  // made current again before use.
  FreeFileSession(other);
  EXPECT_THROW(CurrentFileSession(), EQdbEngineError);
  SetCurrentFileSession(main);
  StopEngine();
  StopEngine();
  EXPECT_THROW(GetEnginePrivateDir(), EQdbEngineError);
}

TEST(EngineGlobals, AllocatorZeroFillsAndKeepsContents) {
  EXPECT_EQ(AllocZeroed(0), nullptr);
  EXPECT_EQ(AllocZeroed(-5), nullptr);
  auto* p = static_cast<unsigned char*>(AllocZeroed(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  // Non-zero contents let the check after the resize tell kept bytes from freshly zeroed ones.
  for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i + 1);
  // The block may move, so the old pointer must be replaced by the result. The 4080 added bytes
  // must read as zero.
  p = static_cast<unsigned char*>(ReallocZeroed(p, 4096));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i + 1);
  for (int i = 16; i < 4096; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(BlockSize(p), 4096);
  try {
    // A request of this size cannot be met, and the failure arrives as an engine error, not as a
    // null pointer.
    AllocZeroed(PTRDIFF_MAX);
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11016);
  }
  FreeAndClear(p);
  EXPECT_EQ(p, nullptr);
}
