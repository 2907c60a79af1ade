// The mail set's binding to the socket library, its exception family and
// the numbered texts its clients show.
//
// The library is loaded by name at run time, so that a system without it
// gets a clear message instead of a start-up failure. Every wrapper looks
// its function up by name at every call: a missing function is reported
// (57010) at the first call that needs it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/os/sockets.h"

// The mail set's exceptions.
QN_DECLARE_EXCEPTION(ESocketError, Exception);
QN_DECLARE_EXCEPTION(EServerError, Exception);
QN_DECLARE_EXCEPTION(EMessageParserError, Exception);
QN_DECLARE_EXCEPTION(ECanceledError, Exception);
QN_DECLARE_EXCEPTION(ETimedOutError, Exception);
QN_DECLARE_EXCEPTION(EMessageError, Exception);
QN_DECLARE_EXCEPTION(EWinsockDLLError, Exception);

// A failure of the dial-up library; carries its error number.
class ERASError : public Exception {
 public:
  ERASError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

// Numbered texts.
enum : int {
  SOperationTimedOut = 57000,
  SOperationCanceled = 57001,
  SServerRequired = 57002,
  SInvalidWinsockVersion = 57003,
  SErrorResolvingHost = 57004,
  SServiceRequired = 57005,
  SProxyPortRequired = 57006,
  SInvalidURL = 57007,
  SNotConnected = 57008,
  SFunctionNotFound = 57010,
  SWinsockNotLoaded = 57011,
  SWinsockNotFound = 57012,
  SSenderRequired = 57100,
  SRecipientRequired = 57101,
  SMailMessageRequired = 57102,
  SUserNameRequired = 57103,
  SPasswordRequired = 57104,
  SMultipartPreamble = 57106,
  SUnableToRetrieveHeaders = 57107,
  SMissingContentType = 57108,
  SNoClosingBoundary = 57109,
  SNoBoundary = 57110,
  SAttachmentDecodeError = 57111,
  SNewsgroupRequired = 57115,
  SSubjectRequired = 57116,
};

// The text of a number: a numbered text (57000-57116), a socket error
// code as "[10061] Connection refused", else "Error #" and the number.
std::string MailErrorText(int code);

// The process-wide binding. One instance; Unload unloads for every client.
class TqsWinsock {
 public:
  TqsWinsock() = default;
  ~TqsWinsock() { Unload(); }
  TqsWinsock(const TqsWinsock&) = delete;
  TqsWinsock& operator=(const TqsWinsock&) = delete;

  // Raises EWinsockDLLError "Winsock not found" when there is no library.
  void Load();
  void Unload();
  bool IsLoaded() const { return handle_ != 0; }
  // True when loaded or loadable; a probe leaves the library unloaded.
  bool IsAvailable();
  // Raises EWinsockDLLError "Winsock is not loaded" or "Function %s not found".
  TSocketProc GetProc(const std::string& name);

  int closesocket(TSocketHandle s);
  int abortsocket(TSocketHandle s);
  int sendqueue(TSocketHandle s);
  int sendunsent(TSocketHandle s);
  int sendnow(TSocketHandle s);
  int connect(TSocketHandle s, uint32_t address, uint16_t port);
  uint16_t htons(uint16_t value);
  int recv(TSocketHandle s, char* buffer, int length);
  int send(TSocketHandle s, const char* buffer, int length);
  TSocketHandle socket();
  uint32_t gethostbyname(const char* name);
  int gethostname(char* buffer, int length);
  uint16_t getservbyname(const char* name, const char* protocol);
  uint32_t inet_addr(const char* text);
  int WSAStartup(uint16_t version);
  int WSACleanup();
  int WSAGetLastError();
  int WSAIsBlocking();
  int WSACancelBlockingCall();
  TLookupHandle WSAAsyncGetServByName(TNotifyQueue queue, uint32_t message, const char* name,
                                      const char* protocol, char* answer, int length);
  TLookupHandle WSAAsyncGetHostByName(TNotifyQueue queue, uint32_t message, const char* name, char* answer,
                                      int length);
  int WSACancelAsyncRequest(TLookupHandle request);
  int WSAAsyncSelect(TSocketHandle s, TNotifyQueue queue, uint32_t message, uint32_t events);

 private:
  template <typename F>
  F Proc(const char* name) {
    return reinterpret_cast<F>(GetProc(name));
  }
  intptr_t handle_ = 0;
};

// The one binding of the process.
TqsWinsock& Winsock();

// The two halves of a notification's long parameter.
inline int WSAGetSelectError(uint32_t lParam) { return static_cast<int>(lParam >> 16); }
inline uint32_t WSAGetSelectEvent(uint32_t lParam) { return lParam; }
