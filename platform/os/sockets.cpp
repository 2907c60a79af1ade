/*
 * Serves socket and name lookup calls on non-blocking Linux sockets through a table of functions
 * found by name, and turns readiness and lookup results into messages for a handler. DoAsyncSelect
 * and the lookup calls record their interest in the registry; OsPumpNotifications polls for it,
 * queues messages with Post and runs the queue's handler. A queue must exist before a socket or
 * lookup names it, and DoAsyncSelect must come before DoConnect for the end of the connect to be
 * reported. The registry has no lock, so threads sharing it must not overlap.
 */
#include "platform/os/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// Kept per thread, and not reset by a call that succeeds: it has meaning just after a failure.
thread_local int lastError = 0;

// Returns -1 so that a caller can record the code and leave in one statement; calls that answer a
// handle write "Fail(code), 0" instead.
int Fail(int code) {
  lastError = code;
  return -1;
}

// What one socket reports, and how far it has got between pumps. DoAsyncSelect creates the entry,
// DoConnect and DoSend set flags in it, and the pump clears or sets them as it reports.
struct TSelection {
  TNotifyQueue Queue = 0;
  uint32_t Message = 0;
  uint32_t Events = 0;
  bool Connecting = false;  // a connect is under way: its end is reported once
  bool WantWrite = false;   // a send would have blocked: report when it can go on
  bool CloseSent = false;
  bool Dead = false;        // an error was reported: nothing more to poll
};

struct TPosted {
  uint32_t Message;
  uint32_t LParam;
  // 0 for socket messages. For lookups it lets DoCancelAsyncRequest find an answer already queued;
  // the handler does not receive it.
  TLookupHandle Request;
};

struct TQueue {
  TNotifyHandler Handler;
  std::deque<TPosted> Posted;
};

// A host lookup runs on the resolver's own thread; its control block must
// stay put until the resolver is done with it, even after a cancel.
struct THostLookup {
  TNotifyQueue Queue = 0;
  uint32_t Message = 0;
  char* Answer = nullptr;
  int Length = 0;
  bool Canceled = false;
  // Block points at this text and at Hints, so both live as long as the request does.
  std::string Name;
  addrinfo Hints{};
  gaicb Block{};
};

// Never destroyed: a resolver thread may still finish after exit begins.
struct TRegistry {
  std::map<TNotifyQueue, TQueue> Queues;
  std::map<TSocketHandle, TSelection> Selections;
  std::map<TLookupHandle, std::unique_ptr<THostLookup>> Lookups;
  // Queues and lookups draw from the same counter. It starts at 1, which leaves 0 free to mean a
  // failed lookup request.
  intptr_t NextId = 1;
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry;
  return *registry;
}

// A message for a queue that no longer exists is dropped silently, so late answers need no check
// by the caller.
void Post(TNotifyQueue queue, uint32_t message, uint32_t lParam, TLookupHandle request = 0) {
  auto it = Registry().Queues.find(queue);
  if (it != Registry().Queues.end()) it->second.Posted.push_back({message, lParam, request});
}

int SocketErrorOf(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it on the socket, so an error can be fetched once and has to be
  // reported from that one reading.
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

// --- the library's functions ---------------------------------------------

int DoStartup(uint16_t version) {
  // Version 1.1 and later are served.
  return (version & 0xFF) >= 1 ? 0 : 10092;
}
int DoCleanup() { return 0; }
int DoLastError() { return lastError; }

TSocketHandle DoSocket() {
  // SOCK_NONBLOCK is what makes connect, recv and send return at once with a would-block error
  // instead of stalling the caller.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(SocketErrorOfErrno(errno));
    return kInvalidSocket;
  }
  return fd;
}

int DoCloseSocket(TSocketHandle s) {
  // The selection goes before the descriptor: the system may hand the same number to the next
  // socket, which would otherwise inherit the old entry.
  Registry().Selections.erase(s);
  if (::close(static_cast<int>(s)) != 0) return Fail(SocketErrorOfErrno(errno));
  return 0;
}

int DoAbortSocket(TSocketHandle s) {
  Registry().Selections.erase(s);
  // Lingering switched on with a time of zero makes close discard unsent data and reset the
  // connection instead of ending it in order.
  linger hard{1, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  if (::close(static_cast<int>(s)) != 0) return Fail(SocketErrorOfErrno(errno));
  return 0;
}

// Bytes the peer has not acknowledged yet, sent or not. With 1000 bytes written, 600 sent and 200
// acknowledged this gives 800, and DoSendUnsent gives 400.
int DoSendQueue(TSocketHandle s) {
  int queued = 0;
  if (::ioctl(static_cast<int>(s), SIOCOUTQ, &queued) != 0) return Fail(SocketErrorOfErrno(errno));
  return queued;
}

int DoSendUnsent(TSocketHandle s) {
  int unsent = 0;
  if (::ioctl(static_cast<int>(s), SIOCOUTQNSD, &unsent) != 0) return Fail(SocketErrorOfErrno(errno));
  return unsent;
}

// Switches off the gathering of small writes (Nagle's algorithm). The option stays on for the life
// of the socket.
int DoSendNow(TSocketHandle s) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    return Fail(SocketErrorOfErrno(errno));
  return 0;
}

// The address comes in network order, as DoInetAddr and DoGetHostByName give it, but the port in
// host order, since it is converted here.
int DoConnect(TSocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  auto sel = Registry().Selections.find(s);
  if (::connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    if (sel != Registry().Selections.end()) sel->second.Connecting = true;  // reported by the next pump
    return 0;
  }
  int err = errno;
  // A connect under way is answered as would-block; passed through SocketErrorOfErrno, EINPROGRESS
  // would come out as 10036. The outcome follows as a message if the socket has a selection.
  if (err == EINPROGRESS || err == EAGAIN) {
    if (sel != Registry().Selections.end()) sel->second.Connecting = true;
    return Fail(kSocketWouldBlock);
  }
  return Fail(SocketErrorOfErrno(err));
}

// A negative length is taken as 0, because the cast to size_t would turn it into a huge count. An
// answer of 0 for a positive length means the peer has closed its side.
int DoRecv(TSocketHandle s, char* buffer, int length) {
  ssize_t n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(std::max(length, 0)), 0);
  if (n < 0) return Fail(SocketErrorOfErrno(errno));
  return static_cast<int>(n);
}

int DoSend(TSocketHandle s, const char* buffer, int length) {
  // MSG_NOSIGNAL turns a send to a closed connection into the error EPIPE; without it SIGPIPE
  // would end the process by default.
  ssize_t n = ::send(static_cast<int>(s), buffer, static_cast<size_t>(std::max(length, 0)), MSG_NOSIGNAL);
  if (n < 0) {
    int err = SocketErrorOfErrno(errno);
    if (err == kSocketWouldBlock) {
      auto sel = Registry().Selections.find(s);
      // Arms the write report. The pump asks for POLLOUT just after a refused send, since an idle
      // socket is nearly always writable and would wake every poll.
      if (sel != Registry().Selections.end()) sel->second.WantWrite = true;
    }
    return Fail(err);
  }
  return static_cast<int>(n);
}

uint16_t DoHtons(uint16_t value) { return htons(value); }

uint32_t DoInetAddr(const char* text) {
  in_addr a{};
  if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return 0xFFFFFFFFu;
  return a.s_addr;
}

int DoGetHostName(char* buffer, int length) {
  if (length <= 0 || ::gethostname(buffer, static_cast<size_t>(length)) != 0) return Fail(SocketErrorOfErrno(errno));
  // A name cut to fit the buffer may arrive without its terminator.
  buffer[length - 1] = '\0';
  return 0;
}

// Takes the first IPv4 entry, in network order; 0 stands for none.
uint32_t FirstIPv4(const addrinfo* list) {
  for (const addrinfo* p = list; p; p = p->ai_next)
    if (p->ai_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
  return 0;
}

uint32_t DoGetHostByName(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) {
    Fail(SocketErrorOfLookup(rc));
    return 0;
  }
  uint32_t a = FirstIPv4(list);
  freeaddrinfo(list);
  return a;
}

// Answers the port in network order, as servent holds it: port 80 is the bytes 0x00 0x50 in
// memory. 0 means not found. The local buffer backs the strings of the entry, and the port is
// copied out before it goes.
uint16_t ServicePort(const char* name, const char* protocol) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(name, protocol, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return 0;
  return static_cast<uint16_t>(found->s_port);
}

uint16_t DoGetServByName(const char* name, const char* protocol) {
  uint16_t port = ServicePort(name, protocol);
  if (port == 0) Fail(11004);
  return port;
}

int DoAsyncSelect(TSocketHandle s, TNotifyQueue queue, uint32_t message, uint32_t events) {
  if (Registry().Queues.count(queue) == 0) return Fail(10022);
  // Selecting again replaces queue, message and events but keeps the progress flags, so a connect
  // under way or a close already reported is not forgotten.
  TSelection& sel = Registry().Selections[s];
  sel.Queue = queue;
  sel.Message = message;
  sel.Events = events;
  return 0;
}

TLookupHandle DoAsyncGetHostByName(TNotifyQueue queue, uint32_t message, const char* name, char* answer,
                                   int length) {
  // The answer is a bare four-byte IPv4 address. The caller's buffer must stay valid until the
  // message arrives or the request is canceled, because CollectLookups writes to it later.
  if (Registry().Queues.count(queue) == 0 || answer == nullptr || length < 4) return Fail(10022), 0;
  auto lookup = std::make_unique<THostLookup>();
  lookup->Queue = queue;
  lookup->Message = message;
  lookup->Answer = answer;
  lookup->Length = length;
  lookup->Name = name ? name : "";
  lookup->Hints.ai_family = AF_INET;
  lookup->Hints.ai_socktype = SOCK_STREAM;
  lookup->Block.ar_name = lookup->Name.c_str();
  lookup->Block.ar_request = &lookup->Hints;
  gaicb* list[1] = {&lookup->Block};
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) return Fail(SocketErrorOfLookup(rc)), 0;
  TLookupHandle id = Registry().NextId++;
  // Moving the unique_ptr leaves the THostLookup itself in place, so the resolver's pointer to
  // Block remains good.
  Registry().Lookups[id] = std::move(lookup);
  return id;
}

TLookupHandle DoAsyncGetServByName(TNotifyQueue queue, uint32_t message, const char* name, const char* protocol,
                                   char* answer, int length) {
  if (Registry().Queues.count(queue) == 0 || answer == nullptr || length < 2) return Fail(10022), 0;
  // The services file is local and small: the answer is ready at once and
  // arrives, like every answer, through the next pump.
  uint16_t port = ServicePort(name ? name : "", protocol ? protocol : "tcp");
  // The two bytes, in network order, are in the caller's buffer before this call returns; just the
  // message waits for the pump.
  if (port != 0) std::memcpy(answer, &port, 2);
  TLookupHandle id = Registry().NextId++;
  Post(queue, message, MakeSelectReply(0, port != 0 ? 0 : 11004), id);
  return id;
}

int DoCancelAsyncRequest(TLookupHandle request) {
  TRegistry& r = Registry();
  auto it = r.Lookups.find(request);
  if (it != r.Lookups.end()) {
    // The resolver may still hold the block: it is freed once it finishes.
    it->second->Canceled = true;
    gai_cancel(&it->second->Block);
    return 0;
  }
  // Not among the lookups: the answer may already be queued, as a service lookup's is from the
  // start. Removing it keeps the handler from seeing it; a request found in neither place gives
  // 10022.
  for (auto& [queue, q] : r.Queues) {
    auto before = q.Posted.size();
    std::erase_if(q.Posted, [&](const TPosted& p) { return p.Request == request; });
    if (q.Posted.size() != before) return 0;
  }
  return Fail(10022);
}

int DoIsBlocking() { return 0; }
int DoCancelBlockingCall() { return 0; }

// Stores functions of different signatures under one pointer type. Whoever fetches one must cast
// it back to its exact signature before calling, so changing a function's parameters means
// changing its callers' cast too.
template <typename F>
TSocketProc P(F f) {
  return reinterpret_cast<TSocketProc>(f);
}

const TSocketProcTable* overrideTable = nullptr;
// Separate from the pointer because a null override is meaningful: it makes OsLoadSocketLibrary
// answer as if there were no library.
bool overrideSet = false;

// Collects the answers of finished host lookups (and frees canceled ones).
void CollectLookups() {
  // Goes through the lookups of all queues, whichever one is being pumped; Post puts each answer
  // in the queue that asked.
  TRegistry& r = Registry();
  for (auto it = r.Lookups.begin(); it != r.Lookups.end();) {
    THostLookup& l = *it->second;
    int rc = gai_error(&l.Block);
    if (rc == EAI_INPROGRESS) {
      ++it;
      continue;
    }
    // After a cancel the caller may have given up the answer buffer, so nothing is written or
    // posted; the result is still freed below.
    if (!l.Canceled) {
      int error = 0;
      uint32_t address = 0;
      if (rc == 0) {
        address = FirstIPv4(l.Block.ar_result);
        // The resolver succeeded but listed no IPv4 address, which is reported like a name without
        // data.
        if (address == 0) error = 11004;
      } else {
        error = SocketErrorOfLookup(rc);
      }
      if (error == 0) std::memcpy(l.Answer, &address, 4);
      Post(l.Queue, l.Message, MakeSelectReply(0, error), it->first);
    }
    if (l.Block.ar_result) freeaddrinfo(l.Block.ar_result);
    it = r.Lookups.erase(it);
  }
}

}  // namespace

// Built once and kept until exit, so a handle pointing at it stays usable.
const TSocketProcTable& OsDefaultSocketLibrary() {
  static const TSocketProcTable table = {
      {"WSAStartup", P(&DoStartup)},
      {"WSACleanup", P(&DoCleanup)},
      {"WSAGetLastError", P(&DoLastError)},
      {"socket", P(&DoSocket)},
      {"closesocket", P(&DoCloseSocket)},
      {"abortsocket", P(&DoAbortSocket)},
      {"sendqueue", P(&DoSendQueue)},
      {"sendunsent", P(&DoSendUnsent)},
      {"sendnow", P(&DoSendNow)},
      {"connect", P(&DoConnect)},
      {"recv", P(&DoRecv)},
      {"send", P(&DoSend)},
      {"htons", P(&DoHtons)},
      {"inet_addr", P(&DoInetAddr)},
      {"gethostname", P(&DoGetHostName)},
      {"gethostbyname", P(&DoGetHostByName)},
      {"getservbyname", P(&DoGetServByName)},
      {"WSAAsyncSelect", P(&DoAsyncSelect)},
      {"WSAAsyncGetHostByName", P(&DoAsyncGetHostByName)},
      {"WSAAsyncGetServByName", P(&DoAsyncGetServByName)},
      {"WSACancelAsyncRequest", P(&DoCancelAsyncRequest)},
      {"WSAIsBlocking", P(&DoIsBlocking)},
      {"WSACancelBlockingCall", P(&DoCancelBlockingCall)},
  };
  return table;
}

intptr_t OsLoadSocketLibrary(const std::string& fileName) {
  // The override is looked at here, at loading. A handle obtained earlier keeps the table it was
  // given.
  const TSocketProcTable* table = overrideSet ? overrideTable : &OsDefaultSocketLibrary();
  if (table == nullptr) return 0;
  std::string lower;
  // Lowers ASCII letters alone, independent of the locale: 'W' (87) becomes 'w' (119).
  for (char c : fileName) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower != kSocketLibraryName) return 0;
  return reinterpret_cast<intptr_t>(table);
}

// The handle is merely the address of a table, so there is nothing to release.
void OsFreeSocketLibrary(intptr_t) {}

TSocketProc OsSocketLibraryProc(intptr_t handle, const std::string& name) {
  if (handle == 0) return nullptr;
  const auto* table = reinterpret_cast<const TSocketProcTable*>(handle);
  auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

// Remembers the state it replaces, so overrides can be nested if they end in reverse order. The
// table is not owned and must outlive the handles loaded from it.
TSocketLibraryOverride::TSocketLibraryOverride(const TSocketProcTable* table)
    : previous_(overrideTable), previousSet_(overrideSet) {
  overrideTable = table;
  overrideSet = true;
}

TSocketLibraryOverride::~TSocketLibraryOverride() {
  overrideTable = previous_;
  overrideSet = previousSet_;
}

TNotifyQueue OsCreateNotifyQueue(TNotifyHandler handler) {
  TNotifyQueue id = Registry().NextId++;
  Registry().Queues[id].Handler = std::move(handler);
  return id;
}

// Drops the queued messages and the selections but leaves the sockets open. Lookups are marked
// canceled rather than erased, since the resolver may still use their blocks; a later
// CollectLookups frees them.
void OsDestroyNotifyQueue(TNotifyQueue queue) {
  TRegistry& r = Registry();
  r.Queues.erase(queue);
  std::erase_if(r.Selections, [&](const auto& s) { return s.second.Queue == queue; });
  for (auto& [id, l] : r.Lookups)
    if (l->Queue == queue && !l->Canceled) {
      l->Canceled = true;
      gai_cancel(&l->Block);
    }
}

void OsPostNotification(TNotifyQueue queue, uint32_t message, uint32_t lParam) { Post(queue, message, lParam); }

// Runs one round: poll, queue, deliver. False means the queue is unknown or has nothing to wait
// for; true does not promise that a message was delivered, as the time may have run out.
bool OsPumpNotifications(TNotifyQueue queue, int timeoutMs) {
  TRegistry& r = Registry();
  auto qit = r.Queues.find(queue);
  if (qit == r.Queues.end()) return false;

  std::vector<pollfd> fds;
  std::vector<TSocketHandle> handles;
  for (auto& [s, sel] : r.Selections) {
    if (sel.Queue != queue || sel.Dead) continue;
    short want = 0;
    if (sel.Connecting) {
      // Writability signals the end of a connect, good or bad; reads and closes have to wait until
      // it is settled.
      want = POLLOUT;
    } else {
      if ((sel.Events & kSocketRead) && !sel.CloseSent) want |= POLLIN;
      if (sel.CloseSent && (sel.Events & kSocketRead)) {
        // After the peer's close only data still unread is worth a report.
        int pending = 0;
        if (ioctl(static_cast<int>(s), FIONREAD, &pending) == 0 && pending > 0) want |= POLLIN;
      }
      if ((sel.Events & kSocketWrite) && sel.WantWrite) want |= POLLOUT;
      if ((sel.Events & kSocketClose) && !sel.CloseSent) want |= POLLRDHUP;
    }
    // Left out altogether, because poll reports errors and hang-ups even for an empty event mask
    // and a closed socket would wake it each time.
    if (want == 0) continue;
    fds.push_back({static_cast<int>(s), want, 0});
    handles.push_back(s);
  }
  bool lookups = false;
  for (auto& [id, l] : r.Lookups)
    if (l->Queue == queue && !l->Canceled) lookups = true;
  bool posted = !qit->second.Posted.empty();
  if (fds.empty() && !lookups && !posted) return false;

  // Queued messages must not wait. A finished lookup does not wake poll, so while one is pending
  // the wait is cut short: a time-out of 200 becomes 5 ms, and the caller pumps again.
  int wait = posted ? 0 : lookups ? std::min(timeoutMs, 5) : timeoutMs;
  // With no sockets to watch, poll serves as a plain sleep.
  int n = fds.empty() ? (wait > 0 ? poll(nullptr, 0, wait) : 0) : poll(fds.data(), fds.size(), wait);
  if (n > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
      short ev = fds[i].revents;
      if (ev == 0) continue;
      auto sit = r.Selections.find(handles[i]);
      if (sit == r.Selections.end()) continue;
      TSelection& sel = sit->second;
      if (sel.Connecting) {
        sel.Connecting = false;
        // POLLOUT does not tell success from failure; SO_ERROR does.
        int err = SocketErrorOf(handles[i]);
        if (err != 0) {
          // A failed connect is reported whatever events were selected, and the socket is not
          // polled again.
          sel.Dead = true;
          Post(queue, sel.Message, MakeSelectReply(kSocketConnect, SocketErrorOfErrno(err)));
        } else {
          if (sel.Events & kSocketConnect) Post(queue, sel.Message, MakeSelectReply(kSocketConnect, 0));
          // A fresh connection is reported writable without a refused send before it, so a sender
          // that waits for this message can begin.
          if (sel.Events & kSocketWrite) Post(queue, sel.Message, MakeSelectReply(kSocketWrite, 0));
        }
        continue;
      }
      // An error ends the reports for this socket with a close message carrying the code, even if
      // close was not selected.
      if (ev & POLLERR) {
        sel.Dead = true;
        Post(queue, sel.Message, MakeSelectReply(kSocketClose, SocketErrorOfErrno(SocketErrorOf(handles[i]))));
        continue;
      }
      // Read is queued ahead of close, so the handler hears of the remaining data first. Poll
      // looks at the present state, so unread data is reported again by the next pump.
      if ((ev & POLLIN) && (sel.Events & kSocketRead)) Post(queue, sel.Message, MakeSelectReply(kSocketRead, 0));
      if ((ev & POLLOUT) && sel.WantWrite) {
        // One report per refused send; the next refusal arms it again.
        sel.WantWrite = false;
        Post(queue, sel.Message, MakeSelectReply(kSocketWrite, 0));
      }
      if ((ev & (POLLRDHUP | POLLHUP)) && !sel.CloseSent && (sel.Events & kSocketClose)) {
        // The hang-up state persists, so without this flag each pump would repeat the close.
        sel.CloseSent = true;
        Post(queue, sel.Message, MakeSelectReply(kSocketClose, 0));
      }
    }
  }
  // Done before the queue is emptied, so that answers found now are delivered in this same round.
  if (lookups) CollectLookups();

  // The handler may post, select or destroy: take the messages out first.
  qit = r.Queues.find(queue);
  if (qit == r.Queues.end()) return true;
  std::deque<TPosted> due;
  // What the handler posts lands in the emptied queue and waits for the next pump, so a handler
  // that posts to itself cannot keep this loop running.
  due.swap(qit->second.Posted);
  // A copy, because the handler may destroy its own queue while running. The messages already
  // taken out are still delivered to it then.
  TNotifyHandler handler = qit->second.Handler;
  for (const TPosted& p : due) handler(p.Message, p.LParam);
  return true;
}

// Maps errno values to Winsock numbers. One without a counterpart passes through unchanged, so a
// result below 10000 is a plain errno: ENOMEM stays 12.
int SocketErrorOfErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // EWOULDBLOCK is the same number on Linux and needs no case of its own.
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case EPIPE: return 10054;  // sending after the peer went away
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return err;
  }
}

int SocketErrorOfLookup(int eaiCode) {
  switch (eaiCode) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return 11004;
    case EAI_MEMORY: return 10055;
    // The real cause is in errno here, so call this straight after the failed lookup, before
    // anything else can change it.
    case EAI_SYSTEM: return SocketErrorOfErrno(errno);
    // Unlike the errno mapping, unlisted codes are not passed on: they count as a lasting failure,
    // the same as EAI_FAIL.
    default: return 11003;
  }
}
