/*
 * Lets callers use a notifying socket as if it blocked, while the program's events go on being
 * handled. Connect finds address and port and creates the socket, OpenConnection connects it, and
 * the sending and reading methods then work on it. Notifications arrive in WndProc, which only
 * records them in flags; the waits pump the queue until a flag, a cancel, an error or the time-out
 * ends them, and the Raise methods turn the last three into exceptions. A cancel or time-out left
 * from an earlier session ends later waits at once, so ResetState has to run before a new one.
 */
#include "mail/qs_socket.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/event_pump.h"
#include "platform/core/strings.h"

namespace {

// One clock shared by all counters; while it is empty, NowMs falls back to the steady clock, which
// changes of the system time do not move.
TTimeCounter::TClock& Clock() {
  static TTimeCounter::TClock clock;
  return clock;
}

int64_t NowMs() {
  if (Clock()) return Clock()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Components that hold a socket or a pending lookup: the binding stays
// loaded while there is one.
int activeUsers = 0;

// In the default rounding mode a half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
int RoundHalfEven(double value) { return static_cast<int>(std::lrint(value)); }

// The bytes of a line that ReadLine keeps; the rest is read and dropped, so a line of 1500 bytes
// yields its first 1024 and the next read still begins at a new line.
constexpr int kLineLimit = 1024;

}  // namespace

void TTimeCounter::SetClock(TClock clock) { Clock() = std::move(clock); }

// Leaves TimedOut as it is. When started during a hold, the hold is counted from now: held at 0
// ms, started at 5000 and released at 8000, lastTick_ becomes 8000; with the old heldAt_ it would
// be 13000, in the future.
void TTimeCounter::Start() {
  remaining_ = TimeOut;
  lastTick_ = NowMs();
  if (holds_ > 0) heldAt_ = lastTick_;
  running_ = true;
}

// Holds nest: only the outermost one notes the time, and only its Release lets the counting go on.
void TTimeCounter::Hold() {
  if (holds_++ == 0) heldAt_ = NowMs();
}

// A Release without a Hold is ignored, so the count of holds cannot fall below zero.
void TTimeCounter::Release() {
  if (holds_ == 0 || --holds_ > 0) return;
  // The held time is taken out: counting goes on from where it stood.
  lastTick_ += NowMs() - heldAt_;
}

// Takes off whole seconds and leaves the remainder for later: 2600 ms after the last tick,
// remaining_ drops by 2 and lastTick_ moves by 2000, so the 600 ms count next time. Advancing to
// now instead would lose them at each call.
void TTimeCounter::Tick() {
  if (!running_ || holds_ > 0) return;
  int64_t now = NowMs();
  int64_t seconds = (now - lastTick_) / 1000;
  if (seconds <= 0) return;
  lastTick_ += seconds * 1000;
  // The cap keeps the narrowing to int in range after a very long gap.
  remaining_ -= static_cast<int>(std::min<int64_t>(seconds, 1 << 30));
  if (remaining_ <= 0) TimedOut = true;
}

TqsSocket::TqsSocket(TComponent* owner) : TComponent(owner) {
  queue_ = OsCreateNotifyQueue([this](uint32_t message, uint32_t lParam) { WndProc(message, lParam); });
}

// Closes the socket directly instead of through Disconnect, so no OnClosing or OnClosed handler
// runs on a half-destroyed object. The pending lookup is withdrawn before the queue it would
// answer to is destroyed, and each counted WSAStartup gets its WSACleanup.
TqsSocket::~TqsSocket() {
  try {
    if (IsOpen()) {
      Winsock().closesocket(socket_);
      socket_ = kInvalidSocket;
      --activeUsers;
    }
    ForgetRequest();
    for (; startups_ > 0; --startups_) Winsock().WSACleanup();
  } catch (const Exception&) {
    // The library went away under the component: nothing is left to free.
  }
  OsDestroyNotifyQueue(queue_);
}

// A request to unload while a socket or lookup is active in some component is dropped, not
// postponed; it has to be made again later.
void TqsSocket::SetWinsockLoaded(bool loaded) {
  if (loaded) {
    Winsock().Load();
  } else if (activeUsers == 0) {
    Winsock().Unload();
  }
}

// Only records what happened; the waiting methods decide what follows. hasError_ and lastError_
// describe the latest message, so a good one clears the error of the one before.
void TqsSocket::WndProc(uint32_t message, uint32_t lParam) {
  int error = WSAGetSelectError(lParam);
  switch (message) {
    case WM_HOSTLOOKUP:
    case WM_SERVICELOOKUP:
      (message == WM_HOSTLOOKUP ? hostLooked_ : serviceLooked_) = true;
      lastError_ = error;
      hasError_ = error != 0;
      break;
    case WM_SOCKETEVENT:
      lastError_ = error;
      hasError_ = error != 0;
      // A failed event raises no event flag: a refused connect leaves connected_ false, and
      // OpenConnection sees only the error.
      if (error == 0) {
        uint32_t event = WSAGetSelectEvent(lParam) & 0xFFFF;
        if (event == kSocketRead) readable_ = true;
        if (event == kSocketWrite) writable_ = true;
        if (event == kSocketConnect) connected_ = true;
        if (event == kSocketClose) closed_ = true;
      }
      break;
    default:
      break;
  }
}

// Clears the marks that would end the next wait before it began. An open socket is left alone.
void TqsSocket::ResetState() {
  canceled_ = false;
  counter_.TimedOut = false;
  ForgetRequest();
  hasError_ = false;
  hostLooked_ = serviceLooked_ = false;
  connected_ = readable_ = writable_ = closed_ = false;
}

// request_ is zeroed and the user count lowered before the library is called, so a second call, or
// an exception from the first, cannot count the same lookup down twice.
void TqsSocket::ForgetRequest() {
  if (request_ == 0) return;
  TLookupHandle request = request_;
  request_ = 0;
  --activeUsers;
  Winsock().WSACancelAsyncRequest(request);
}

// The three leading digits as a number, "250-ready" giving 250; -1 for a shorter line or one with
// another character among them. A protocol with other replies overrides it.
int TqsSocket::ReplyCode(const std::string& line) {
  if (line.size() < 3) return -1;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    char c = line[static_cast<size_t>(i)];
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

namespace {
// Reads the steady clock and not the replaceable one, so a clock set for the time-outs does not
// change how often events are pumped.
int64_t PumpClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// For loops in which data keeps flowing: pumping after each block would slow the transfer, while
// never pumping would keep a cancel and the time-out from being noticed. Calls less than 20 ms
// after the last pump do nothing.
void TqsSocket::PumpIfDue() {
  int64_t now = PumpClockMs();
  if (now - lastPumpMs_ < 20) return;
  lastPumpMs_ = now;
  OsPumpNotifications(queue_, 0);
  EventPump().ProcessMessages();
  counter_.Tick();
  if (RAS) RAS->Check();
}

// One round of a wait. Event handlers run in here and may call Cancel or Disconnect, so after it a
// caller has to look again at canceled_ and at whether the socket is still open.
void TqsSocket::Pump() {
  lastPumpMs_ = PumpClockMs();
  if (OsPumpNotifications(queue_, 20)) {
    EventPump().ProcessMessages();
  } else {
    EventPump().HandleMessage(20);
  }
  counter_.Tick();
  if (RAS) RAS->Check();
}

// Returns without telling why it ended; the caller must test canceled_, TimedOut and hasError_
// itself. Lookups pass onError as false because their answer sets its flag even when it carries an
// error.
template <typename F>
void TqsSocket::WaitFor(F done, bool onError) {
  while (!done() && !canceled_ && !counter_.TimedOut && !(onError && hasError_)) Pump();
  counter_.Stop();
}

// Returns normally for code 0, so a caller that must not go on has to pass another code. A reset
// connection is also closed here; other errors leave the socket to the caller.
void TqsSocket::RaiseSocketError(int code) {
  if (code == 0) return;
  counter_.Stop();
  std::string text = MailErrorText(code);
  if (OnError) OnError(this, text);
  if (code == kSocketConnReset) Disconnect();
  throw ESocketError(text);
}

// Gives up the lookup and the connection before raising, since a late answer could otherwise be
// taken for the reply to a later command. TimedOut stays set.
void TqsSocket::RaiseTimeOut() {
  counter_.Stop();
  std::string text = MailErrorText(SOperationTimedOut);
  if (OnError) OnError(this, text);
  ForgetRequest();
  if (Winsock().IsLoaded() && Winsock().WSAIsBlocking()) Winsock().WSACancelBlockingCall();
  Abandon();
  throw ETimedOutError(MailErrorText(SOperationTimedOut));
}

// Does not touch the connection: Cancel has dropped it already, and CancelKeepingConnection wants
// it kept.
void TqsSocket::RaiseCancel() {
  counter_.Stop();
  std::string text = MailErrorText(SOperationCanceled);
  if (OnError) OnError(this, text);
  throw ECanceledError(MailErrorText(SOperationCanceled));
}

// Returning means try again after a pump: the socket had no data or no room. After a cancel the
// failure is expected, since the socket may be closed, and the caller's loop ends on canceled_.
void TqsSocket::CheckCallFailure() {
  int code = Winsock().WSAGetLastError();
  if (code == kSocketWouldBlock || canceled_) return;
  RaiseSocketError(code);
}

// A perc of -1 says that the total is not known.
void TqsSocket::FireProgress(int perc, int64_t transferred) {
  if (OnProgress) OnProgress(this, perc, static_cast<int>(transferred));
}

// Prepares everything up to an unconnected socket: address_, port_ and socket_ are set here, and
// OpenConnection does the connecting.
void TqsSocket::Connect() {
  if (RAS) RAS->Connect();
  if (OnOpen) OnOpen(this);
  if (server_.empty()) RaiseSocketError(SServerRequired);
  if (Winsock().WSAStartup(0x0101) != 0) RaiseSocketError(SInvalidWinsockVersion);
  // Counted per successful startup, because the destructor has to undo each one.
  ++startups_;

  size_t colon = server_.find(':');
  // Without a colon, find gives npos and the minimum takes up to 127 characters; "mail:2525" gives
  // "mail".
  std::string host = server_.substr(0, std::min<size_t>(colon, 127));
  {
    std::vector<char> name(512, '\0');
    if (Winsock().gethostname(name.data(), static_cast<int>(name.size())) == 0) {
      localName_ = name.data();
    } else {
      localName_ = host;
    }
  }

  address_ = Winsock().inet_addr(host.c_str());
  // A dotted address is converted at once and needs no lookup; this value is inet_addr's answer
  // for text that is not one.
  if (address_ == 0xFFFFFFFFu) {
    std::memset(answer_, 0, sizeof answer_);
    hostLooked_ = false;
    request_ = Winsock().WSAAsyncGetHostByName(queue_, WM_HOSTLOOKUP, host.c_str(), answer_, sizeof answer_);
    if (request_ == 0) RaiseSocketError(Winsock().WSAGetLastError());
    ++activeUsers;
    counter_.Start();
    WaitFor([&] { return hostLooked_; }, false);
    // A cancel during the wait has already passed through ForgetRequest, which zeroed request_ and
    // lowered activeUsers; the test keeps the lookup from being counted down twice.
    if (hostLooked_ && request_ != 0) {
      request_ = 0;  // answered: nothing left to cancel
      --activeUsers;
    }
    if (hasError_) RaiseSocketError(lastError_);
    if (counter_.TimedOut) RaiseTimeOut();
    if (canceled_) RaiseCancel();
    uint32_t found = 0;
    std::memcpy(&found, answer_, 4);
    const auto* b = reinterpret_cast<const unsigned char*>(&found);
    std::string dotted = IntToStr(b[0]) + "." + IntToStr(b[1]) + "." + IntToStr(b[2]) + "." + IntToStr(b[3]);
    address_ = Winsock().inet_addr(dotted.c_str());
    if (address_ == 0xFFFFFFFFu) RaiseSocketError(SErrorResolvingHost);
  }
  {
    const auto* b = reinterpret_cast<const unsigned char*>(&address_);
    dotted_ = IntToStr(b[0]) + "." + IntToStr(b[1]) + "." + IntToStr(b[2]) + "." + IntToStr(b[3]);
  }

  int32_t given = 0;
  // A port in the server text wins over the service lookup, but only from 1 to 65535; "mail:0" or
  // "mail:x" goes on to the lookup.
  if (colon != std::string::npos && TryStrToInt(server_.substr(colon + 1), given) && given > 0 && given < 65536) {
    port_ = static_cast<uint16_t>(given);
  } else {
    if (ServiceName.empty()) RaiseSocketError(SServiceRequired);
    if (canceled_) RaiseCancel();
    std::memset(answer_, 0, sizeof answer_);
    serviceLooked_ = false;
    request_ = Winsock().WSAAsyncGetServByName(queue_, WM_SERVICELOOKUP, ServiceName.c_str(), "tcp", answer_,
                                               sizeof answer_);
    if (request_ == 0) {
      port_ = defaultPort_;
    } else {
      ++activeUsers;
      counter_.Start();
      WaitFor([&] { return serviceLooked_; }, false);
      if (serviceLooked_) {
        request_ = 0;
        --activeUsers;
      }
      // Tested before the fallback, or a cancelled lookup would go on with the default port.
      if (canceled_) RaiseCancel();
      if (hasError_ || counter_.TimedOut) {
        // A failed or slow lookup is no failure of the connection: the
        // default port serves, and the next wait starts with a clean slate.
        ForgetRequest();
        port_ = defaultPort_;
        counter_.TimedOut = false;
        hasError_ = false;
      } else {
        uint16_t net = 0;
        std::memcpy(&net, answer_, 2);
        // The answer holds the port in network order, and swapping is its own inverse: bytes 0 and
        // 110 read as 28160 on a little-endian machine and become 110.
        port_ = Winsock().htons(net);
      }
    }
  }

  socket_ = Winsock().socket();
  if (socket_ == kInvalidSocket) RaiseSocketError(Winsock().WSAGetLastError());
  ++activeUsers;
}

void TqsSocket::OpenConnection() {
  if (canceled_) RaiseCancel();
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  // Asked for before connect, so the connect notification cannot be missed; it also makes the
  // socket non-blocking, which is why connect normally answers that it would block.
  if (Winsock().WSAAsyncSelect(socket_, queue_, WM_SOCKETEVENT,
                               kSocketRead | kSocketWrite | kSocketConnect | kSocketClose) != 0)
    RaiseSocketError(Winsock().WSAGetLastError());
  counter_.Start();
  if (Winsock().connect(socket_, address_, port_) != 0) {
    int code = Winsock().WSAGetLastError();
    if (code != kSocketWouldBlock) RaiseSocketError(code);
  }
  // A refused or unreachable peer ends the wait at once with its error.
  WaitFor([&] { return connected_; }, true);
  if (canceled_) RaiseCancel();
  if (counter_.TimedOut) RaiseTimeOut();
  if (hasError_ && !connected_) {
    // Copied first, because Disconnect runs handlers and lastError_ may change under them.
    int code = lastError_;
    Disconnect();
    RaiseSocketError(code);
  }
  if (OnConnected) OnConnected(this);
}

void TqsSocket::Disconnect() {
  if (IsOpen()) {
    if (OnClosing) OnClosing(this);
    if (abandoning_)
      Winsock().abortsocket(socket_);
    else
      Winsock().closesocket(socket_);
    // Cleared before OnClosed, so a Disconnect called from that handler does not close the same
    // handle again.
    socket_ = kInvalidSocket;
    --activeUsers;
    if (OnClosed) OnClosed(this);
  }
  if (RAS) RAS->Cancel();
}

// Usually called from a handler while a wait pumps: the flag ends the wait, which then raises the
// cancel in its own caller.
void TqsSocket::Cancel() {
  CancelKeepingConnection();
  Abandon();
}

void TqsSocket::CancelKeepingConnection() {
  // Set before OnCancel runs, so the handler already finds the session cancelled. The socket stays
  // open for a caller that still has to end its dialogue.
  canceled_ = true;
  if (OnCancel) OnCancel(this);
  ForgetRequest();
}

void TqsSocket::Abandon() {
  abandoning_ = true;
  // Takes the flag back even when a handler called by Disconnect throws; left set, it would make
  // the next ordinary close an abort.
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{abandoning_};
  Disconnect();
}

void TqsSocket::WaitSent() { WaitQueue(false); }

void TqsSocket::WaitLeft() { WaitQueue(true); }

void TqsSocket::SendNow() {
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  if (Winsock().sendnow(socket_) != 0) RaiseSocketError(Winsock().WSAGetLastError());
}

// The time-out measures silence, not the whole wait: a queue falling from 3000 to 1000 bytes
// restarts the counter, one staying at 1000 does not.
void TqsSocket::WaitQueue(bool unsentOnly) {
  if (canceled_) RaiseCancel();
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  counter_.Start();
  int left = -1;
  WaitFor(
      [&] {
        // A handler may have closed the socket during the pump; left then keeps its last value
        // above zero, and the wait ends as a failure below.
        if (!IsOpen()) return true;
        const int now = unsentOnly ? Winsock().sendunsent(socket_) : Winsock().sendqueue(socket_);
        // Bytes the peer takes are no silence.
        if (left >= 0 && now >= 0 && now < left) counter_.Start();
        left = now;
        return left <= 0;
      },
      true);
  // An empty queue: everything left (for WaitSent: reached the peer),
  // whatever came after.
  if (left == 0) return;
  if (canceled_) RaiseCancel();
  if (counter_.TimedOut) RaiseTimeOut();
  if (hasError_ && lastError_ != 0) RaiseSocketError(lastError_);
  // RaiseSocketError ignores 0, so without a code of its own the failure is told as a reset
  // connection and never passes for an emptied queue.
  const int code = left < 0 ? Winsock().WSAGetLastError() : 0;
  RaiseSocketError(code != 0 ? code : static_cast<int>(kSocketConnReset));
}

int TqsSocket::QueuedBytes() {
  if (!IsOpen()) return -1;
  return Winsock().sendqueue(socket_);
}

// Does not lower readable_: the reading method does so before its first recv, so that a
// notification arriving later is not wiped out.
void TqsSocket::WaitReadable() {
  counter_.Start();
  // The peer's close ends the wait too: what it left unread is read next,
  // and a close with nothing left is seen by the reading loop.
  WaitFor([&] { return readable_ || closed_; }, true);
  if (canceled_) RaiseCancel();
  if (counter_.TimedOut) RaiseTimeOut();
  if (hasError_) RaiseSocketError(lastError_);
}

// Returns the code of the line, or -1 with an empty line when the peer closed before a line feed;
// what came of that line is kept in partialLine_.
int TqsSocket::ReadLine(std::string& line) {
  std::string got;
  // Reports on leaving, also when an exception is raised. It is declared after got so that it is
  // destroyed first, while the text still exists.
  struct TReport {
    TqsSocket* self;
    std::string* text;
    ~TReport() {
      if (self->OnLineReceived) self->OnLineReceived(self, *text);
    }
  } report{this, &got};

  line.clear();
  lineComplete_ = false;
  partialLine_.clear();
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  WaitReadable();
  counter_.Start();
  readable_ = false;
  Pump();

  bool lineFeed = false;
  int last = -1;
  while (true) {
    char c = 0;
    // Read byte by byte so that nothing after the line feed is taken: those bytes may be the start
    // of a message that ReceiveUntilDot reads next.
    last = Winsock().recv(socket_, &c, 1);
    if (last < 0) {
      CheckCallFailure();
    } else if (last == 1) {
      if (c == '\n') {
        lineFeed = true;
      } else if (got.size() < static_cast<size_t>(kLineLimit)) {
        got += c;
      }
    }
    if (lineFeed || canceled_ || counter_.TimedOut || (last == 0)) break;
    if (last != 1) Pump();
  }
  counter_.Stop();
  int code = -1;
  // Set before the raises below, so a caller that catches a cancel can tell a line read whole from
  // one cut short.
  lineComplete_ = lineFeed;
  if (lineFeed) {
    while (!got.empty() && (got.back() == '\r' || got.back() == '\n')) got.pop_back();
    line = got;
    code = ReplyCode(line);
  } else {
    partialLine_ = got;
    got.clear();
  }
  if (counter_.TimedOut) RaiseTimeOut();
  if (canceled_) RaiseCancel();
  return code;
}

int TqsSocket::ReadReply(std::vector<std::string>* lines) {
  int code = ReadLine(LastReply);
  if (lines) lines->assign(1, LastReply);
  // "250-A" followed by "250 B" is one reply: a dash after the code announces more lines. The code
  // returned is the first line's, while LastReply ends up holding the last line.
  if (code > 0 && LastReply.find('-') == 3) {
    // Lines the peer sent before it closed are still read; the reply ends
    // at its last line (the code and a space, or the code alone) or when
    // no line is left.
    while (true) {
      std::string line;
      int next = ReadLine(line);
      if (next < 0 && line.empty() && closed_) break;
      LastReply = line;
      if (lines) lines->push_back(line);
      if (next == code && (line.size() == 3 || line.find(' ') == 3)) break;
    }
  }
  return code;
}

// OnLineSent gets shown in place of line, which keeps a password out of what handlers display. The
// counter starts once, so the time-out covers the whole line, however many sends it takes.
void TqsSocket::SendLineShown(const std::string& line, const std::string& shown) {
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  std::string data = line + "\r\n";
  size_t sent = 0;
  counter_.Start();
  while (sent < data.size() && !counter_.TimedOut && !canceled_) {
    int n = Winsock().send(socket_, data.data() + sent, static_cast<int>(data.size() - sent));
    if (n < 0) {
      CheckCallFailure();
      Pump();
    } else {
      sent += static_cast<size_t>(n);
      if (sent < data.size()) Pump();
    }
  }
  counter_.Stop();
  if (counter_.TimedOut) RaiseTimeOut();
  if (canceled_) RaiseCancel();
  if (OnLineSent) OnLineSent(this, shown);
}

void TqsSocket::ReceiveUntilDot(TMemoryStream& stream, int64_t expected) {
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  WaitReadable();
  readable_ = false;
  // Bytes already in the stream do not count towards ReceiveLimit but do take part in the search
  // for the end: with "\r\n.\r" there from a cut read, a single "\n" completes the terminating
  // line.
  int64_t start = stream.Size();
  std::vector<char> buffer(16384);
  bool done = false;
  counter_.Start();
  while (!done && !canceled_ && !counter_.TimedOut) {
    int n = Winsock().recv(socket_, buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) {
      CheckCallFailure();
    } else if (n == 0) {
      // The peer left before the terminating line: the message is cut.
      if (!canceled_) RaiseSocketError(kSocketConnReset);
    } else {
      int64_t position = stream.Position();
      // Told before the block is stored: in an empty stream with 10000 bytes expected and blocks
      // of 4000, it shows 0, 40 and 80.
      FireProgress(expected < 1 ? -1 : RoundHalfEven(static_cast<double>(position) * 100 / static_cast<double>(expected)),
                   position);
      stream.Seek(0, soFromEnd);
      stream.WriteBuffer(buffer.data(), n);
      int64_t size = stream.Size();
      const char* mem = stream.Memory();
      // Looking at the end of the data is enough, because the peer sends nothing after the
      // terminating line until the next command.
      if (size >= 5 && std::memcmp(mem + size - 5, "\r\n.\r\n", 5) == 0) done = true;
      // An empty message is the terminating line alone.
      if (size - start == 3 && std::memcmp(mem + start, ".\r\n", 3) == 0) done = true;
      // 0 means no bound, and a reply that is complete passes even above it. The connection has to
      // go, since the unread rest would be taken for the next reply.
      if (!done && ReceiveLimit > 0 && size - start > ReceiveLimit) {
        counter_.Stop();
        Disconnect();
        throw EServerError("Reply longer than " + IntToStr(ReceiveLimit) + " bytes");
      }
      counter_.Start();
      PumpIfDue();
      continue;  // more may be waiting already
    }
    Pump();
  }
  counter_.Stop();
  // A message that arrived whole is returned even when a cancel came during its last block.
  if (!done) {
    if (counter_.TimedOut) RaiseTimeOut();
    if (canceled_) RaiseCancel();
  }
}

// A count of 0 reads nothing, and a negative one reads until the peer closes, which is then the
// normal end.
void TqsSocket::ReceiveCounted(TStream& stream, int64_t count) {
  FireProgress(0, 0);
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  int64_t total = 0;
  bool done = count == 0;
  if (!done) {
    WaitReadable();
    readable_ = false;
  }
  std::vector<char> buffer(8192);
  counter_.Start();
  while (!done && !canceled_ && !counter_.TimedOut) {
    int want = 8192;
    // Asks for no more than is missing, so bytes after the counted data stay in the socket: 10000
    // is read as at most 8192, then 1808.
    if (count >= 0) want = static_cast<int>(std::min<int64_t>(8192, count - total));
    int n = Winsock().recv(socket_, buffer.data(), want);
    if (n < 0) {
      CheckCallFailure();
      Pump();
    } else if (n == 0) {
      // A close before the announced count cuts the data: no success.
      if (count >= 0 && !canceled_) RaiseSocketError(kSocketConnReset);
      done = true;
    } else {
      stream.WriteBuffer(buffer.data(), n);
      total += n;
      if (count <= 0) {
        FireProgress(-1, total);
      } else {
        FireProgress(RoundHalfEven(static_cast<double>(stream.Position()) * 100 / static_cast<double>(count)), total);
      }
      if (count >= 0 && total >= count) done = true;
      counter_.Start();
      PumpIfDue();
    }
  }
  counter_.Stop();
  if (done) {
    if (OnClosed) OnClosed(this);
    return;
  }
  if (canceled_) RaiseCancel();
  if (counter_.TimedOut) RaiseTimeOut();
}

// Sends the stream from its beginning but holds back the last keep bytes and hands them over in
// kept, which is filled only on success. With 5000 bytes and keep 5, the blocks of 2047, 2047 and
// 906 lead to sends of 2042, 2047 and 906, and 5 bytes remain. Without kept, everything is sent.
void TqsSocket::SendStream(TStream& stream, size_t keep, std::string* kept) {
  if (!IsOpen()) RaiseSocketError(SNotConnected);
  if (!kept) keep = 0;
  stream.SetPosition(0);
  int64_t size = stream.Size();
  std::vector<char> block(2047);
  // Read and not yet sent: at most a block and the keep bytes that wait
  // for the stream's end.
  std::string carry;
  bool last = false;
  while (!last && !canceled_ && !counter_.TimedOut) {
    int length = stream.Read(block.data(), static_cast<int32_t>(block.size()));
    // A short read marks the end, so a stream of exactly 4094 bytes takes a third read that brings
    // nothing.
    last = length < static_cast<int>(block.size());
    if (length > 0) carry.append(block.data(), static_cast<size_t>(length));
    const int ready = static_cast<int>(carry.size() > keep ? carry.size() - keep : 0);
    int sent = 0;
    counter_.Start();
    while (sent < ready && !canceled_ && !counter_.TimedOut) {
      int n = Winsock().send(socket_, carry.data() + sent, ready - sent);
      if (n < 0) {
        CheckCallFailure();
        Pump();  // no room now: wait for the socket
      } else {
        sent += n;
        counter_.Start();
        // A block taken whole needs no wait; only a full socket does.
        if (sent < ready) Pump();
        else PumpIfDue();
      }
    }
    // Removes only what the socket took; the held-back bytes move to the front and go out once
    // later blocks push them past keep.
    carry.erase(0, static_cast<size_t>(sent));
    counter_.Stop();
    int64_t position = stream.Position();
    FireProgress(size > 0 ? RoundHalfEven(static_cast<double>(position) * 100 / static_cast<double>(size)) : 100,
                 position);
  }
  if (counter_.TimedOut) RaiseTimeOut();
  if (canceled_) RaiseCancel();
  if (kept) *kept = std::move(carry);
  FireProgress(0, 0);
}
