/*
 * Binds the socket functions at run time and turns error codes into messages. Load obtains a
 * library handle, the wrappers look up their function by name and pass the arguments on, and
 * Unload gives the handle back. A handle_ of 0 means not loaded, and the loading and lookup code
 * tests for it. Failures to load the library or to find a function are thrown as EWinsockDLLError,
 * with texts from MailErrorText; results of the socket calls themselves go back to the caller as
 * they are.
 */
#include "mail/winsock.h"

#include <map>

#include "platform/core/strings.h"

namespace {

// Messages that MailErrorText returns without their number. The map is built on the first call, so
// it is ready even for code that runs during static initialisation. The "%s" in 57010 is a place
// for a function name, which GetProc and inet_addr fill through Format; anyone else showing that
// text has to fill it as well.
const std::map<int, const char*>& Texts() {
  static const std::map<int, const char*> texts = {
      {57000, "Operation timed out"},
      {57001, "Operation has been canceled"},
      {57002, "Server property is required"},
      {57003, "Invalid Winsock version"},
      {57004, "Error resolving remote host"},
      {57005, "Service name is required"},
      {57006, "Proxy port is required"},
      {57007, "Invalid URL"},
      {57008, "You have to connect to the server first"},
      {57010, "Function %s not found"},
      {57011, "Winsock is not loaded"},
      {57012, "Winsock not found"},
      {57100, "The address of sender is required"},
      {57101, "At least one Recipient, CC or BCC must be entered"},
      {57102, "MailMessage property must be assigned"},
      {57103, "UserName property is required"},
      {57104, "Password property is required"},
      {57106, "This is a multipart message in MIME format"},
      {57107, "Unable to retrieve headers"},
      {57108, "Missing required field: Content-Type"},
      {57109, "Cannot find closing boundary"},
      {57110, "Cannot find boundary"},
      {57111, "Error decoding the attachment"},
      {57115, "Newsgroup header is required"},
      {57116, "Subject header is required"},
  };
  return texts;
}

// Kept apart from Texts because MailErrorText puts the number in front of these messages.
const std::map<int, const char*>& SocketTexts() {
  static const std::map<int, const char*> texts = {
      {10004, "Interrupted function call"},
      {10009, "Bad file number"},
      {10013, "Permission denied."},
      {10014, "Bad address"},
      {10022, "Invalid argument"},
      {10024, "Too many open files"},
      {10035, "Resource temporarily not available"},
      {10036, "Operation now in progress"},
      {10037, "Operation already in progress"},
      {10038, "Socket operation on non-socket"},
      {10039, "Destination address required"},
      {10040, "Message too long"},
      {10041, "Protocol wrong type for socket"},
      {10042, "Bad protocol option"},
      {10043, "Protocol not supported"},
      {10044, "Socket type not supported"},
      {10045, "Operation not supported"},
      {10046, "Protocol family not supported"},
      {10047, "Address family not supported by protocol family"},
      {10048, "Address already in use"},
      {10049, "Cannot assign requested address"},
      {10050, "Network is down"},
      {10051, "Network is unreachable"},
      {10052, "Network dropped connection or reset"},
      {10053, "Software caused connection abort"},
      {10054, "Connection reset by peer"},
      {10055, "No buffer space available"},
      {10056, "Socket is already connected"},
      {10057, "Socket is not connected"},
      {10058, "Can't send after socket shutdown"},
      {10059, "Too many references, can't splice"},
      {10060, "Connection timed out"},
      {10061, "Connection refused"},
      {10062, "Too many levels of symbolic links"},
      {10063, "File name too long"},
      {10064, "Host is down"},
      {10065, "No Route to Host"},
      {10066, "Directory not empty"},
      {10067, "Too many processes"},
      {10068, "Too many users"},
      {10069, "Disc Quota Exceeded"},
      {10070, "Stale NFS file handle"},
      {10071, "Too many levels of remote in path"},
      {10091, "Network subsystem is unavailable"},
      {10092, "WINSOCK DLL Version out of range"},
      {10093, "Successful WSAStartup() not yet performed"},
      {10094, "Graceful shutdown in progress"},
      {11001, "Host not found"},
      {11002, "Non-Authoritative Host not found"},
      {11003, "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
      {11004, "Valid name, no data record of requested type"},
  };
  return texts;
}

}  // namespace

// Texts is searched first, then SocketTexts, and an unknown code still gives a usable message. So
// 57001 gives "Operation has been canceled", 10061 gives "[10061] Connection refused", and 12345,
// found in neither map, gives "Error #12345".
std::string MailErrorText(int code) {
  if (auto it = Texts().find(code); it != Texts().end()) return it->second;
  if (auto it = SocketTexts().find(code); it != SocketTexts().end())
    return "[" + IntToStr(code) + "] " + it->second;
  return "Error #" + IntToStr(code);
}

// Loads are not counted: a second call does nothing, and a single Unload undoes any number of
// them. After a failure handle_ is still 0, so a later call tries again.
void TqsWinsock::Load() {
  if (handle_ != 0) return;
  handle_ = OsLoadSocketLibrary(kSocketLibraryName);
  if (handle_ == 0) throw EWinsockDLLError(MailErrorText(SWinsockNotFound));
}

void TqsWinsock::Unload() {
  if (handle_ == 0) return;
  OsFreeSocketLibrary(handle_);
  // Clearing the handle turns a second Unload into a no-op and makes GetProc throw instead of
  // using a library that has been freed.
  handle_ = 0;
}

// Probes by really loading the library, then unloads it so that the binding is left as it was
// found. When it is already loaded the answer comes at once, and the handle in use is not
// released.
bool TqsWinsock::IsAvailable() {
  if (IsLoaded()) return true;
  try {
    // Load reports a missing library by throwing, which the handler below turns into false; other
    // exception types pass through.
    Load();
    Unload();
    return true;
  } catch (const EWinsockDLLError&) {
    return false;
  }
}

// Tells two failures apart: no library loaded, and a library that lacks the function. For a
// missing "recv" the text "Function %s not found" becomes "Function recv not found". A returned
// pointer is never null.
TSocketProc TqsWinsock::GetProc(const std::string& name) {
  if (handle_ == 0) throw EWinsockDLLError(MailErrorText(SWinsockNotLoaded));
  TSocketProc proc = OsSocketLibraryProc(handle_, name);
  if (proc == nullptr) throw EWinsockDLLError(Format(MailErrorText(SFunctionNotFound), name));
  return proc;
}

// In this wrapper and those below, the type argument gives the signature and the string gives the
// name to look up. The two must be changed together, since the string alone decides which function
// is called.
int TqsWinsock::closesocket(TSocketHandle s) { return Proc<TOsCloseSocket>("closesocket")(s); }
int TqsWinsock::abortsocket(TSocketHandle s) { return Proc<TOsAbortSocket>("abortsocket")(s); }
int TqsWinsock::sendqueue(TSocketHandle s) { return Proc<TOsSendQueue>("sendqueue")(s); }
int TqsWinsock::sendunsent(TSocketHandle s) { return Proc<TOsSendUnsent>("sendunsent")(s); }
int TqsWinsock::sendnow(TSocketHandle s) { return Proc<TOsSendNow>("sendnow")(s); }
// Address and port are handed on unchanged, so any byte order conversion, such as htons for the
// port, is up to the caller.
int TqsWinsock::connect(TSocketHandle s, uint32_t address, uint16_t port) {
  return Proc<TOsConnect>("connect")(s, address, port);
}
uint16_t TqsWinsock::htons(uint16_t value) { return Proc<TOsHtons>("htons")(value); }
int TqsWinsock::recv(TSocketHandle s, char* buffer, int length) { return Proc<TOsRecv>("recv")(s, buffer, length); }
int TqsWinsock::send(TSocketHandle s, const char* buffer, int length) {
  return Proc<TOsSend>("send")(s, buffer, length);
}
TSocketHandle TqsWinsock::socket() { return Proc<TOsSocket>("socket")(); }
// Returns a 32-bit number, where the standard call of this name returns a pointer to a hostent
// structure; code written for the standard call cannot be moved here unchanged.
uint32_t TqsWinsock::gethostbyname(const char* name) { return Proc<TOsGetHostByName>("gethostbyname")(name); }
int TqsWinsock::gethostname(char* buffer, int length) {
  return Proc<TOsGetHostName>("gethostname")(buffer, length);
}
// Here too the result is a plain number, 16 bits wide, in place of the standard servent pointer.
uint16_t TqsWinsock::getservbyname(const char* name, const char* protocol) {
  return Proc<TOsGetServByName>("getservbyname")(name, protocol);
}
uint32_t TqsWinsock::inet_addr(const char* text) {
  // Looked up without the loaded test: an unloaded library reports the
  // function as not found.
  TSocketProc proc = OsSocketLibraryProc(handle_, "inet_addr");
  if (proc == nullptr) throw EWinsockDLLError(Format(MailErrorText(SFunctionNotFound), "inet_addr"));
  // The cast must name the function's true signature, because calling through a mismatched
  // function type is undefined behaviour.
  return reinterpret_cast<TOsInetAddr>(proc)(text);
}
int TqsWinsock::WSAStartup(uint16_t version) { return Proc<TOsStartup>("WSAStartup")(version); }
int TqsWinsock::WSACleanup() { return Proc<TOsCleanup>("WSACleanup")(); }
int TqsWinsock::WSAGetLastError() { return Proc<TOsLastError>("WSAGetLastError")(); }
int TqsWinsock::WSAIsBlocking() { return Proc<TOsIsBlocking>("WSAIsBlocking")(); }
int TqsWinsock::WSACancelBlockingCall() { return Proc<TOsCancelBlockingCall>("WSACancelBlockingCall")(); }
// The answer comes after this call has returned, so, as in Winsock itself, the caller must keep
// the answer buffer alive until the request has finished or been cancelled. The returned handle is
// what WSACancelAsyncRequest takes to identify the request.
TLookupHandle TqsWinsock::WSAAsyncGetServByName(TNotifyQueue queue, uint32_t message, const char* name,
                                                const char* protocol, char* answer, int length) {
  return Proc<TOsAsyncGetServByName>("WSAAsyncGetServByName")(queue, message, name, protocol, answer, length);
}
TLookupHandle TqsWinsock::WSAAsyncGetHostByName(TNotifyQueue queue, uint32_t message, const char* name,
                                                char* answer, int length) {
  return Proc<TOsAsyncGetHostByName>("WSAAsyncGetHostByName")(queue, message, name, answer, length);
}
int TqsWinsock::WSACancelAsyncRequest(TLookupHandle request) {
  return Proc<TOsCancelAsyncRequest>("WSACancelAsyncRequest")(request);
}
int TqsWinsock::WSAAsyncSelect(TSocketHandle s, TNotifyQueue queue, uint32_t message, uint32_t events) {
  return Proc<TOsAsyncSelect>("WSAAsyncSelect")(s, queue, message, events);
}

// Created on the first call and then shared. As handle_ lives in this one object, an Unload
// through it takes the library away from everyone who uses this binding.
TqsWinsock& Winsock() {
  static TqsWinsock binding;
  return binding;
}
