// Error codes of the serial and fax layers, their texts and the exception
// classes components raise for them.
//
// Codes are negative integers grouped by thousands (0 is success): -2..-162
// negated file-system and I/O error numbers; -1001.. general; -2001.. port
// opening; -3001.. serial I/O; -4001.. modem; -5001.. triggers; -6001..
// file transfer protocols; -7001.. INI database; -8001.. fax; -13801.. and
// -13928.. telephony. The layers below the components return codes and
// never raise; components pass every result through RaiseOnError.
#ifndef QN_FAX_QC_ERRORS_H
#define QN_FAX_QC_ERRORS_H

#include <cstdint>
#include <deque>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/core/exceptions.h"

class TComponent;

class EQcException : public Exception {
 public:
  // The message is the string-table text of the code.
  explicit EQcException(int32_t code);
  // A message of its own; ErrorCode 0.
  explicit EQcException(const std::string& message) : Exception(message), ErrorCode(0) {}
  int32_t ErrorCode;
};

#define QN_QC_GROUP(Name)                                       \
  class Name : public EQcException {                            \
   public:                                                      \
    using EQcException::EQcException;                           \
  };
QN_QC_GROUP(EGeneral)
QN_QC_GROUP(EOpenComm)
QN_QC_GROUP(ESerialIO)
QN_QC_GROUP(EModem)
QN_QC_GROUP(ETrigger)
QN_QC_GROUP(EProtocol)
QN_QC_GROUP(EINI)
QN_QC_GROUP(EFax)
QN_QC_GROUP(ETapi)
#undef QN_QC_GROUP

// Every leaf class with its group and the code it stands for. EInternal
// serves -7003, -7006 and -7012 as well.
#define QN_QC_LEAVES(X)                                        \
  X(EBadHandle, EGeneral, -1001)                               \
  X(EBadArgument, EGeneral, -1002)                             \
  X(EGotQuitMsg, EGeneral, -1003)                              \
  X(EBufferTooBig, EGeneral, -1004)                            \
  X(EPortNotAssigned, EGeneral, -1005)                         \
  X(EInternal, EGeneral, -1006)                                \
  X(EModemNotAssigned, EGeneral, -1007)                        \
  X(EPhonebookNotAssigned, EGeneral, -1008)                    \
  X(ECannotUseWithWinSock, EGeneral, -1009)                    \
  X(EBadId, EOpenComm, -2001)                                  \
  X(EBaudRate, EOpenComm, -2002)                               \
  X(EByteSize, EOpenComm, -2003)                               \
  X(EDefault, EOpenComm, -2004)                                \
  X(EHardware, EOpenComm, -2005)                               \
  X(EMemory, EOpenComm, -2006)                                 \
  X(ECommNotOpen, EOpenComm, -2007)                            \
  X(EAlreadyOpen, EOpenComm, -2008)                            \
  X(ENoHandles, EOpenComm, -2009)                              \
  X(ENoTimers, EOpenComm, -2010)                               \
  X(ENoPortSelected, EOpenComm, -2011)                         \
  X(ENullApi, ESerialIO, -3001)                                \
  X(ENotSupported, ESerialIO, -3002)                           \
  X(ERegisterHandlerFailed, ESerialIO, -3003)                  \
  X(EPutBlockFail, ESerialIO, -3004)                           \
  X(EGetBlockFail, ESerialIO, -3005)                           \
  X(EOutputBufferTooSmall, ESerialIO, -3006)                   \
  X(EBufferIsEmpty, ESerialIO, -3007)                          \
  X(ETracingNotEnabled, ESerialIO, -3008)                      \
  X(ELoggingNotEnabled, ESerialIO, -3009)                      \
  X(EModemNotStarted, EModem, -4001)                           \
  X(EModemBusy, EModem, -4002)                                 \
  X(EModemNotDialing, EModem, -4003)                           \
  X(ENotDialing, EModem, -4004)                                \
  X(EAlreadyDialing, EModem, -4005)                            \
  X(EModemNotResponding, EModem, -4006)                        \
  X(EModemRejectedCommand, EModem, -4007)                      \
  X(EModemStatusMismatch, EModem, -4008)                       \
  X(ENoMoreTriggers, ETrigger, -5001)                          \
  X(ETriggerTooLong, ETrigger, -5002)                          \
  X(EBadTriggerHandle, ETrigger, -5003)                        \
  X(EKeyTooLong, EINI, -7001)                                  \
  X(EDataTooLarge, EINI, -7002)                                \
  X(EIniWrite, EINI, -7004)                                    \
  X(EIniRead, EINI, -7005)                                     \
  X(ERecordExists, EINI, -7007)                                \
  X(ERecordNotFound, EINI, -7008)                              \
  X(EDatabaseFull, EINI, -7010)                                \
  X(EDatabaseEmpty, EINI, -7011)                               \
  X(EBadFieldList, EINI, -7013)                                \
  X(EBadFieldForIndex, EINI, -7014)                            \
  X(EFaxBadFormat, EFax, -8001)                                \
  X(EBadGraphicsFormat, EFax, -8002)                           \
  X(EConvertAbort, EFax, -8003)                                \
  X(EUnpackAbort, EFax, -8004)                                 \
  X(ECantMakeBitmap, EFax, -8005)                              \
  X(EFaxBadMachine, EFax, -8070)                               \
  X(EFaxBadModemResult, EFax, -8071)                           \
  X(EFaxTrainError, EFax, -8072)                               \
  X(EFaxInitError, EFax, -8073)                                \
  X(EFaxBusy, EFax, -8074)                                     \
  X(EFaxVoiceCall, EFax, -8075)                                \
  X(EFaxDataCall, EFax, -8076)                                 \
  X(EFaxNoDialTone, EFax, -8077)                               \
  X(EFaxNoCarrier, EFax, -8078)                                \
  X(EFaxSessionError, EFax, -8079)                             \
  X(EFaxPageError, EFax, -8080)

// The telephony leaves (group ETapi) with their codes and texts.
#define QN_QC_TAPI_LEAVES(X) \
  X(ETapiAllocated, -13801, "TAPI: Allocated") \
  X(ETapiBadDeviceID, -13802, "TAPI: Bad Device ID") \
  X(ETapiBearerModeUnavail, -13803, "TAPI: Bearer Mode unavailable") \
  X(ETapiCallUnavail, -13805, "TAPI: Call unavailable") \
  X(ETapiCompletionOverrun, -13806, "TAPI: Completion Overrun") \
  X(ETapiConferenceFull, -13807, "TAPI: Conference Full") \
  X(ETapiDialBilling, -13808, "TAPI: Dial Billing") \
  X(ETapiDialDialtone, -13809, "TAPI: Dial Dialtone") \
  X(ETapiDialPrompt, -13810, "TAPI: Dial Prompt") \
  X(ETapiDialQuiet, -13811, "TAPI: Dial Quiet") \
  X(ETapiIncompatibleApiVersion, -13812, "TAPI: Incompatible Api Version") \
  X(ETapiIncompatibleExtVersion, -13813, "TAPI: Incompatible Ext Version") \
  X(ETapiIniFileCorrupt, -13814, "TAPI: Ini File Corrupt") \
  X(ETapiInUse, -13815, "TAPI: In Use") \
  X(ETapiInvalAddress, -13816, "TAPI: Invalid Address") \
  X(ETapiInvalAddressID, -13817, "TAPI: Invalid Address ID") \
  X(ETapiInvalAddressMode, -13818, "TAPI: Invalid Address Mode") \
  X(ETapiInvalAddressState, -13819, "TAPI: Invalid Address State") \
  X(ETapiInvalAppHandle, -13820, "TAPI: Invalid App Handle") \
  X(ETapiInvalAppName, -13821, "TAPI: Invalid App Name") \
  X(ETapiInvalBearerMode, -13822, "TAPI: Invalid Bearer Mode") \
  X(ETapiInvalCallComplMode, -13823, "TAPI: Invalid Call Compl Mode") \
  X(ETapiInvalCallHandle, -13824, "TAPI: Invalid Call Handle") \
  X(ETapiInvalCallParams, -13825, "TAPI: Invalid Call Params") \
  X(ETapiInvalCallPrivilege, -13826, "TAPI: Invalid Call Privilege") \
  X(ETapiInvalCallSelect, -13827, "TAPI: Invalid Call Select") \
  X(ETapiInvalCallState, -13828, "TAPI: Invalid Call State") \
  X(ETapiInvalCallStatelist, -13829, "TAPI: Invalid Call Statelist") \
  X(ETapiInvalCard, -13830, "TAPI: Invalid Card") \
  X(ETapiInvalCompletionID, -13831, "TAPI: Invalid Completion ID") \
  X(ETapiInvalConfCallHandle, -13832, "TAPI: Invalid Conf Call Handle") \
  X(ETapiInvalConsultCallHandle, -13833, "TAPI: Invalid Consult Call Handle") \
  X(ETapiInvalCountryCode, -13834, "TAPI: Invalid Country Code") \
  X(ETapiInvalDeviceClass, -13835, "TAPI: Invalid Device Class") \
  X(ETapiInvalDeviceHandle, -13836, "TAPI: Invalid Device Handle") \
  X(ETapiInvalDialParams, -13837, "TAPI: Invalid Dial Params") \
  X(ETapiInvalDigitList, -13838, "TAPI: Invalid Digit List") \
  X(ETapiInvalDigitMode, -13839, "TAPI: Invalid Digit Mode") \
  X(ETapiInvalDigits, -13840, "TAPI: Invalid Digits") \
  X(ETapiInvalExtVersion, -13841, "TAPI: Invalid Ext Version") \
  X(ETapiInvalGroupID, -13842, "TAPI: Invalid Group ID") \
  X(ETapiInvalLineHandle, -13843, "TAPI: Invalid Line Handle") \
  X(ETapiInvalLineState, -13844, "TAPI: Invalid Line State") \
  X(ETapiInvalLocation, -13845, "TAPI: Invalid Location") \
  X(ETapiInvalMediaList, -13846, "TAPI: Invalid Media List") \
  X(ETapiInvalMediaMode, -13847, "TAPI: Invalid Media Mode") \
  X(ETapiInvalMessageID, -13848, "TAPI: Invalid Message ID") \
  X(ETapiInvalParam, -13850, "TAPI: Invalid Param") \
  X(ETapiInvalParkID, -13851, "TAPI: Invalid Park ID") \
  X(ETapiInvalParkMode, -13852, "TAPI: Invalid Park Mode") \
  X(ETapiInvalPointer, -13853, "TAPI: Invalid Pointer") \
  X(ETapiInvalPrivSelect, -13854, "TAPI: Invalid Priv Select") \
  X(ETapiInvalRate, -13855, "TAPI: Invalid Rate") \
  X(ETapiInvalRequestMode, -13856, "TAPI: Invalid Request Mode") \
  X(ETapiInvalTerminalID, -13857, "TAPI: Invalid Terminal ID") \
  X(ETapiInvalTerminalMode, -13858, "TAPI: Invalid Terminal Mode") \
  X(ETapiInvalTimeout, -13859, "TAPI: Invalid Timeout") \
  X(ETapiInvalTone, -13860, "TAPI: Invalid Tone") \
  X(ETapiInvalToneList, -13861, "TAPI: Invalid Tone List") \
  X(ETapiInvalToneMode, -13862, "TAPI: Invalid Tone Mode") \
  X(ETapiInvalTransferMode, -13863, "TAPI: Invalid Transfer Mode") \
  X(ETapiLineMapperFailed, -13864, "TAPI: Line Mapper Failed") \
  X(ETapiNoConference, -13865, "TAPI: No Conference") \
  X(ETapiNoDevice, -13866, "TAPI: No Device") \
  X(ETapiNoDriver, -13867, "TAPI: No Driver") \
  X(ETapiNoMem, -13868, "TAPI: No Mem") \
  X(ETapiNoRequest, -13869, "TAPI: No Request") \
  X(ETapiNotOwner, -13870, "TAPI: Not Owner") \
  X(ETapiNotRegistered, -13871, "TAPI: Not Registered") \
  X(ETapiOperationFailed, -13872, "TAPI: Operation Failed") \
  X(ETapiOperationUnavail, -13873, "TAPI: Operation unavailable") \
  X(ETapiRateUnavail, -13874, "TAPI: Rate unavailable") \
  X(ETapiResourceUnavail, -13875, "TAPI: Resource unavailable") \
  X(ETapiRequestOverrun, -13876, "TAPI: Request Overrun") \
  X(ETapiStructureTooSmall, -13877, "TAPI: Structure Too Small") \
  X(ETapiTargetNotFound, -13878, "TAPI: Target Not Found") \
  X(ETapiTargetSelf, -13879, "TAPI: Target Self") \
  X(ETapiUninitialized, -13880, "TAPI: Uninitialized") \
  X(ETapiUserUserInfoTooBig, -13881, "TAPI: User User Info Too Big") \
  X(ETapiReinit, -13882, "TAPI: Reinit") \
  X(ETapiAddressBlocked, -13883, "TAPI: Address Blocked") \
  X(ETapiBillingRejected, -13884, "TAPI: Billing Rejected") \
  X(ETapiInvalFeature, -13885, "TAPI: Invalid Feature") \
  X(ETapiNoMultipleInstance, -13886, "TAPI: No Multiple Instance") \
  X(ETapiBusy, -13928, "TAPI: line busy") \
  X(ETapiNotSet, -13929, "TAPI: line not set") \
  X(ETapiNoSelect, -13930, "TAPI: no line selected") \
  X(ETapiLoadFail, -13931, "TAPI: unable to load telephony library") \
  X(ETapiGetAddrFail, -13932, "TAPI: unable to get telephony entry points") \
  X(ETapi16Disabled, -13933, "TAPI: 16-bit telephony disabled")

#define QN_QC_DECLARE_LEAF(Name, Group, Code)                      \
  class Name : public Group {                                      \
   public:                                                         \
    explicit Name(int32_t code = Code) : Group(code) {}            \
  };
#define QN_QC_DECLARE_TAPI_LEAF(Name, Code, Text) QN_QC_DECLARE_LEAF(Name, ETapi, Code)
QN_QC_LEAVES(QN_QC_DECLARE_LEAF)
QN_QC_TAPI_LEAVES(QN_QC_DECLARE_TAPI_LEAF)
#undef QN_QC_DECLARE_TAPI_LEAF
#undef QN_QC_DECLARE_LEAF

// The code a session ends with when it was cancelled ("Cancel requested").
inline constexpr int32_t kFaxCancelled = -6005;

// The string id of a code by the exception rule: with n = |code|, n itself
// for 13800..13934 (telephony); n + 11820 for 100..199; otherwise
// (n mod 1000) + (n div 1000) * 100 + 11020, in 16-bit arithmetic.
uint16_t ErrorStringId(int32_t code);
// The text of a code (at most 79 characters; empty when the id has none),
// its id by the same rule without the telephony case.
std::string ErrorCodeText(int32_t code);
// The text of a string id in the program's string table; empty when none.
std::string LoadResString(uint16_t id);
// Adds texts to the program's string table (each unit that owns texts adds
// its own at start-up). A later text for an id replaces the earlier.
struct TQcStringTexts {
  TQcStringTexts(std::initializer_list<std::pair<uint16_t, const char*>> texts);
};

// Answers code when it is 0 or above, or when component (may be nullptr)
// is being loaded; otherwise raises the exception class of the code: the
// leaf or group of the tables above; EInOutError with the code's text and
// ErrorCode = -code for -162..-2, except -8, which raises EOutOfMemory;
// EQcException "Comms exception" with ErrorCode 0 for any other code.
int32_t RaiseOnError(const TComponent* component, int32_t code);
// ErrorCode of an EQcException; minus ErrorCode of an EInOutError; -8 for
// EOutOfMemory; -9999 for anything else.
int32_t ExceptionToCode(const std::exception& e);

// Raised by TQcStringResource.
QN_DECLARE_EXCEPTION(EApStringResourceError, Exception);

// A reader of one table compiled into the program: consecutive records of a
// u16 id (little-endian) and a NUL-terminated text; a record with an empty
// text, or the end of the table, ends it. Recently read texts are cached
// (at most CacheLimit; when full, the oldest are dropped until fewer than
// CacheLimit - 5 remain).
class TQcStringResource {
 public:
  // The table of that name; nullptr makes a reader without a table.
  // Raises EApStringResourceError "String resource not found: %s".
  explicit TQcStringResource(const char* resourceName);
  TQcStringResource(const TQcStringResource&) = delete;
  TQcStringResource& operator=(const TQcStringResource&) = delete;

  // The text of id; empty when not found, or EApStringResourceError
  // "String not found: %d" when RaiseWhenMissing is set.
  std::string GetString(uint16_t id);
  bool RaiseWhenMissing = false;
  int CacheLimit = 50;
  int CacheCount() const { return static_cast<int>(cache_.size()); }

 private:
  bool Lookup(uint16_t id, std::string& text) const;

  const std::string* data_ = nullptr;
  std::deque<std::pair<uint16_t, std::string>> cache_;
};

// The tables compiled into the program, by name: "QCSTRES_STRINGS" (the
// texts of TQcStringResource) and "QCSOCK_ERROR_STRINGS_ENGLISH". nullptr
// when there is none of that name.
const std::string* FindRcDataResource(const std::string& name);
// Adds a table under a name (a unit that owns one adds it at start-up); a
// later table of the same name replaces the earlier. REQUIRES: no reader
// of that name exists yet.
void RegisterRcDataResource(const std::string& name, std::string bytes);

#endif  // QN_FAX_QC_ERRORS_H
