// Error codes, their texts and exception classes, and the string-table reader.
#include "fax/qc_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/core/classes.h"

namespace {

// Checks the path from an error code to its string id, its text and its exception class, then the
// way back from an exception to a code. Negative codes are errors; zero and positive values pass
// through RaiseOnError as results, and so do errors of a component that is still loading. The last
// test reads string tables directly, including one it builds and registers itself, to pin down the
// record layout, the end of a table and the trimming of the cache.
TEST(QcErrors, StringIdsAndTexts) {
  // The id is the code without its sign plus an offset that depends on the range: -2 gives 11020 +
  // 2 = 11022, -162 gives 11820 + 162 = 11982, and -13801 gives 13801 with no offset.
  struct {
    int32_t code;
    uint16_t id;
  } ids[] = {{-2011, 11231}, {-8080, 11900}, {-101, 11921}, {-13801, 13801}, {-13928, 13928},
             {0, 11020},     {-2, 11022},    {-162, 11982}, {-6001, 11621},  {-13934, 13934}};
  for (const auto& c : ids) EXPECT_EQ(ErrorStringId(c.code), c.id) << c.code;
  EXPECT_EQ(ErrorCodeText(0), "OK");
  EXPECT_EQ(ErrorCodeText(-2011), "The ComNumber property of the TQcComPort has not been set");
  EXPECT_EQ(ErrorCodeText(-8074), "Called fax number was busy");
  EXPECT_EQ(ErrorCodeText(-3), "Path not found");
  EXPECT_EQ(ErrorCodeText(-9999), "");
  // The text rule has no telephony case.
  EXPECT_EQ(ErrorCodeText(-13934), "");
  EXPECT_EQ(LoadResString(13934), "Unexpected TAPI error");
  // Codes in this range without a text give an empty string and pass; the limit is for those that
  // have one.
  for (int32_t code = -8082; code <= 0; ++code) EXPECT_LE(ErrorCodeText(code).size(), 79u);
}

// Catches E or a class derived from it; another standard exception, or none, is recorded as a
// failure and the test goes on.
template <typename E>
void ExpectRaises(int32_t code, const std::string& message, int32_t errorCode) {
  try {
    RaiseOnError(nullptr, code);
    ADD_FAILURE() << code << " raised nothing";
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message) << code;
    // EOutOfMemory is used here without an ErrorCode check, so its errorCode argument is ignored.
    // The constexpr test keeps the member access from being compiled for such classes.
    if constexpr (std::is_base_of_v<EQcException, E> || std::is_same_v<EInOutError, E>) {
      EXPECT_EQ(e.ErrorCode, errorCode) << code;
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << code << " raised " << e.what();
  }
}

TEST(QcErrors, RaiseOnErrorPicksTheClassOfTheCode) {
  EXPECT_EQ(RaiseOnError(nullptr, 0), 0);
  EXPECT_EQ(RaiseOnError(nullptr, 7), 7);
  // A general EQcException carries ErrorCode 0, not the code it was raised for, while EInOutError
  // below holds the positive number: -3 becomes 3.
  ExpectRaises<EQcException>(-6001, "Comms exception", 0);
  ExpectRaises<EOutOfMemory>(-8, "Insufficient memory", 0);
  ExpectRaises<EInOutError>(-3, "Path not found", 3);
  ExpectRaises<EFaxBusy>(-8074, "Called fax number was busy", -8074);
  ExpectRaises<EFax>(-8001, "File is not a QFX file", -8001);
  ExpectRaises<EInternal>(-7003, "Internal INI database error", -7003);
  ExpectRaises<EProtocol>(-6006, "Fatal time out", -6006);
  ExpectRaises<ENoPortSelected>(-2011, "The ComNumber property of the TQcComPort has not been set", -2011);
  ExpectRaises<ETapiInvalParam>(-13850, "TAPI: Invalid Param", -13850);
  ExpectRaises<ETapi16Disabled>(-13933, "TAPI: 16-bit telephony disabled", -13933);
  // A code listed with a text but without a class.
  ExpectRaises<EQcException>(-8050, "Comms exception", 0);

  TComponent loading(nullptr);
  // While its owner component is loading, an error comes back as a return value instead of an
  // exception; after EndLoading the same code throws.
  loading.BeginLoading();
  EXPECT_EQ(RaiseOnError(&loading, -2001), -2001);
  loading.EndLoading();
  EXPECT_THROW(RaiseOnError(&loading, -2001), EBadId);
}

TEST(QcErrors, ExceptionsBackToCodes) {
  EXPECT_EQ(ExceptionToCode(EFaxBusy()), -8074);
  // The way back is not a full inverse: an exception made from a plain text has no code and gives
  // 0, and a foreign exception gives -9999.
  EXPECT_EQ(ExceptionToCode(EQcException(std::string("x"))), 0);
  EXPECT_EQ(ExceptionToCode(EInOutError("Path not found", 3)), -3);
  EXPECT_EQ(ExceptionToCode(EOutOfMemory("x")), -8);
  EXPECT_EQ(ExceptionToCode(std::runtime_error("x")), -9999);
}

TEST(QcStringResource, ReadsRecordsAndTrimsItsCache) {
  TQcStringResource own("QCSTRES_STRINGS");
  EXPECT_EQ(own.GetString(3), "String resource not found: %s");
  EXPECT_EQ(own.GetString(99), "");
  own.RaiseWhenMissing = true;
  try {
    own.GetString(99);
    ADD_FAILURE();
  } catch (const EApStringResourceError& e) {
    EXPECT_EQ(e.Message(), "String not found: 99");
  }
  try {
    // An unknown table name throws from the constructor, before RaiseWhenMissing could be set;
    // that flag governs missing ids.
    TQcStringResource none("NO_SUCH_TABLE");
    ADD_FAILURE();
  } catch (const EApStringResourceError& e) {
    EXPECT_EQ(e.Message(), "String resource not found: NO_SUCH_TABLE");
  }
  EXPECT_NO_THROW(TQcStringResource("QCSOCK_ERROR_STRINGS_ENGLISH"));

  std::string table;
  // A record is the 16-bit id, low byte first, then the text and a zero byte.
  for (uint16_t id = 1; id <= 60; ++id) {
    table += static_cast<char>(id & 0xFF);
    table += static_cast<char>(id >> 8);
    table += "text " + std::to_string(id);
    table += '\0';
  }
  // An empty text ends the table.
  table += std::string("\x3D\x00\x00text 61\x00", 11);
  RegisterRcDataResource("TEST_STRINGS", table);
  TQcStringResource r("TEST_STRINGS");
  // Record 61 (0x3D) has an empty text, so the scan stops there and the bytes "text 61" behind it
  // are not found.
  EXPECT_EQ(r.GetString(61), "");
  for (uint16_t id = 1; id <= 50; ++id) ASSERT_EQ(r.GetString(id), "text " + std::to_string(id));
  EXPECT_EQ(r.CacheCount(), 50);
  EXPECT_EQ(r.GetString(51), "text 51");
  // The 51st text makes the cache drop older ones, so the count falls from 50 to 45 instead of
  // rising to 51. Text 7 must read correctly whether or not it was dropped.
  EXPECT_EQ(r.CacheCount(), 45);
  EXPECT_EQ(r.GetString(7), "text 7");
}

}  // namespace
