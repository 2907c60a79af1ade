// The socket library the mail set loads by name at run time, over POSIX
// sockets. The library is a table of named functions; a client looks each
// function up by name (OsSocketLibraryProc) and casts it to the type given
// beside its name below. Tests install a table of their own to play a
// missing library, a missing function or a failing lookup.
//
// Asynchronous mode: a client owns a notification queue (the stand-in of a
// hidden window) and asks for socket events and lookup answers to be posted
// to it as messages (message number, long parameter). OsPumpNotifications
// polls every socket and lookup registered for the queue for at most a
// given time and hands each message to the queue's handler. The long
// parameter carries the event bits in its low word and the error code in
// its high word, as the protocol clients expect.
//
// Error codes are the socket library's numbers (10035 would block, 10061
// connection refused, 11001 host not found, ...); errno and getaddrinfo
// codes are mapped to them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

using TSocketHandle = intptr_t;
constexpr TSocketHandle kInvalidSocket = -1;
// A notification queue; 0 is none.
using TNotifyQueue = intptr_t;
// A pending lookup; 0 when none could be started.
using TLookupHandle = intptr_t;

// Event bits of a socket notification.
enum : uint32_t { kSocketRead = 1, kSocketWrite = 2, kSocketConnect = 16, kSocketClose = 32 };

// Error codes the clients test for.
enum : int {
  kSocketWouldBlock = 10035,
  kSocketConnReset = 10054,
  kSocketConnRefused = 10061,
  kHostNotFound = 11001,
};

// --- The library's functions, by the name each is looked up under --------
// "WSAStartup": 0, or an error code when the version is refused.
using TOsStartup = int (*)(uint16_t version);
// "WSACleanup"
using TOsCleanup = int (*)();
// "WSAGetLastError": the last failure of a call on this thread.
using TOsLastError = int (*)();
// "socket": a non-blocking IPv4 stream socket, or kInvalidSocket.
using TOsSocket = TSocketHandle (*)();
// "closesocket": 0, or -1. Ends the socket's notifications.
using TOsCloseSocket = int (*)(TSocketHandle s);
// "abortsocket": as closesocket, but the connection ends with a reset
// (SO_LINGER 0): what the system holds unsent is dropped, so the peer never
// gets it and never sees an orderly end.
using TOsAbortSocket = int (*)(TSocketHandle s);
// "sendqueue": the bytes written to the socket that the peer has not yet
// acknowledged (SIOCOUTQ), or -1 with the last error. 0 once the last byte
// has left this machine and reached the peer's.
using TOsSendQueue = int (*)(TSocketHandle s);
// "sendunsent": the bytes written to the socket that the system has not yet
// sent (SIOCOUTQNSD), or -1 with the last error. 0 once the last byte has
// left this machine, whether or not the peer has acknowledged it.
using TOsSendUnsent = int (*)(TSocketHandle s);
// "sendnow": 0, or -1 with the last error. From now on every write leaves at
// once (TCP_NODELAY), what waits to be sent too, instead of waiting for the
// peer to acknowledge what went before.
using TOsSendNow = int (*)(TSocketHandle s);
// "connect": 0, or -1 with the last error (kSocketWouldBlock while the
// connection is under way). address in network order, port in host order.
using TOsConnect = int (*)(TSocketHandle s, uint32_t address, uint16_t port);
// "recv" and "send": bytes moved, or -1 with the last error. recv gives 0
// when the peer closed. send never raises SIGPIPE.
using TOsRecv = int (*)(TSocketHandle s, char* buffer, int length);
using TOsSend = int (*)(TSocketHandle s, const char* buffer, int length);
// "htons"
using TOsHtons = uint16_t (*)(uint16_t value);
// "inet_addr": the dotted IPv4 address in network order, or 0xFFFFFFFF.
using TOsInetAddr = uint32_t (*)(const char* text);
// "gethostname": 0, or -1.
using TOsGetHostName = int (*)(char* buffer, int length);
// "gethostbyname": the first IPv4 address of a name (network order), or 0
// with the last error. Blocks; the clients use the asynchronous form.
using TOsGetHostByName = uint32_t (*)(const char* name);
// "getservbyname": the port (network order) of a service, or 0.
using TOsGetServByName = uint16_t (*)(const char* name, const char* protocol);
// "WSAAsyncSelect": posts `message` to the queue for the events in
// `events` (kSocketRead | ...). 0, or -1 with the last error.
using TOsAsyncSelect = int (*)(TSocketHandle s, TNotifyQueue queue, uint32_t message, uint32_t events);
// "WSAAsyncGetHostByName": starts a lookup of name; when it ends, the first
// IPv4 address (4 bytes, network order) is in answer and `message` is
// posted with the error code in the high word. 0 when it cannot start.
// REQUIRES: answer (at least 4 bytes) lives until the message or a cancel.
using TOsAsyncGetHostByName = TLookupHandle (*)(TNotifyQueue queue, uint32_t message, const char* name,
                                                char* answer, int length);
// "WSAAsyncGetServByName": as above for a service; the answer is its port
// (2 bytes, network order).
using TOsAsyncGetServByName = TLookupHandle (*)(TNotifyQueue queue, uint32_t message, const char* name,
                                                const char* protocol, char* answer, int length);
// "WSACancelAsyncRequest": forgets a pending lookup; its message never comes.
using TOsCancelAsyncRequest = int (*)(TLookupHandle request);
// "WSAIsBlocking" and "WSACancelBlockingCall": no call here ever blocks;
// they answer false and 0.
using TOsIsBlocking = int (*)();
using TOsCancelBlockingCall = int (*)();

// A generic function pointer; each entry is cast back to its own type.
using TSocketProc = void (*)();
using TSocketProcTable = std::map<std::string, TSocketProc>;

// The file name the clients load.
inline constexpr const char* kSocketLibraryName = "wsock32.dll";

// The functions above under their names.
const TSocketProcTable& OsDefaultSocketLibrary();

// Loads the library of that name: an opaque handle, or 0 when there is none.
intptr_t OsLoadSocketLibrary(const std::string& fileName);
void OsFreeSocketLibrary(intptr_t handle);
// The function of that name, or nullptr when the library lacks it.
TSocketProc OsSocketLibraryProc(intptr_t handle, const std::string& name);

// Tests: while the scope lives, loading finds `table` (nullptr: no library).
class TSocketLibraryOverride {
 public:
  explicit TSocketLibraryOverride(const TSocketProcTable* table);
  ~TSocketLibraryOverride();
  TSocketLibraryOverride(const TSocketLibraryOverride&) = delete;
  TSocketLibraryOverride& operator=(const TSocketLibraryOverride&) = delete;

 private:
  const TSocketProcTable* previous_;
  bool previousSet_;
};

// --- Notification queues ---------------------------------------------------
using TNotifyHandler = std::function<void(uint32_t message, uint32_t lParam)>;

TNotifyQueue OsCreateNotifyQueue(TNotifyHandler handler);
// Drops the queue, its posted messages, its sockets' selections and its
// lookups.
void OsDestroyNotifyQueue(TNotifyQueue queue);
// Posts a message to the queue; it is handled by the next pump.
void OsPostNotification(TNotifyQueue queue, uint32_t message, uint32_t lParam);
// Waits at most timeoutMs for a socket event or lookup answer of the queue,
// then hands every message that is due to its handler. Returns false at
// once, without waiting, when the queue has nothing to wait for.
bool OsPumpNotifications(TNotifyQueue queue, int timeoutMs);

// The long parameter of a notification: low word the events, high word
// the error code.
inline uint32_t MakeSelectReply(uint32_t events, int error) {
  return (events & 0xFFFF) | (static_cast<uint32_t>(error & 0xFFFF) << 16);
}

// The socket library's code for an errno value and a getaddrinfo result.
int SocketErrorOfErrno(int err);
int SocketErrorOfLookup(int eaiCode);
