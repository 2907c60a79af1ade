// The TCP client under the POP3, SMTP and HTTP clients. It runs on the
// thread of the message loop: the socket is non-blocking, lookups and socket
// events arrive as notifications (messages 1172-1174) on the component's own
// queue, and every operation that has to wait pumps the application's
// events until its condition, a cancel, an error or its time-out. So the
// interface stays alive during a transfer and a Cancel button may call
// Cancel from inside a wait; the wait then ends with ECanceledError.
//
// Every failure raises ESocketError, ETimedOutError or ECanceledError after
// OnError has been told its text; OnError may change the text of an
// ESocketError. Time-outs count whole seconds of silence on a monotonic
// clock (TTimeCounter); tests replace the clock.
//
// REQUIRES: one operation at a time per component.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mail/winsock.h"
#include "platform/core/classes.h"
#include "platform/core/streams.h"

// A countdown of whole seconds. Start reloads it; Tick (called by every
// pump of a wait) takes off the seconds passed since the last whole second
// counted. Only the owner's state reset clears TimedOut, so a time-out stays
// visible to every later wait until then.
class TTimeCounter {
 public:
  // Milliseconds on a monotonic clock.
  using TClock = std::function<int64_t()>;
  // Replaces the clock of every counter (an empty one restores the steady
  // clock). For tests.
  static void SetClock(TClock clock);

  void Start();
  void Stop() { running_ = false; }
  void Tick();
  // While a hold stands (holds nest), time passes without counting: a
  // question the user reads during a wait does not use up its time-out.
  void Hold();
  void Release();
  bool Running() const { return running_; }
  int Remaining() const { return remaining_; }

  int TimeOut = 60;
  bool TimedOut = false;

 private:
  bool running_ = false;
  int remaining_ = 0;
  int64_t lastTick_ = 0;
  int holds_ = 0;
  int64_t heldAt_ = 0;
};

// The dial-up component a client may dial through before it connects.
class TqsDialUp {
 public:
  virtual ~TqsDialUp() = default;
  // Dials when no connection is up; raises on failure.
  virtual void Connect() = 0;
  // Hangs up a line it dialled and ends a pending dial.
  virtual void Cancel() = 0;
  // Called at every turn of a socket wait; raises when the line dropped.
  virtual void Check() {}
};

using TqmErrorEvent = std::function<void(TObject* Sender, std::string& Msg)>;
using TqmProgressEvent = std::function<void(TObject* Sender, int Perc, int Transferred)>;
using TqsLineEvent = std::function<void(TObject* Sender, const std::string& Line)>;

// Notification messages of the component's queue.
enum : uint32_t { WM_HOSTLOOKUP = 1172, WM_SERVICELOOKUP = 1173, WM_SOCKETEVENT = 1174 };

class TqsSocket : public TComponent {
 public:
  explicit TqsSocket(TComponent* owner);
  ~TqsSocket() override;
  std::string ClassName() const override { return "TqsSocket"; }

  // A host (name or dotted IPv4), optionally ":" and a port number.
  const std::string& Server() const { return server_; }
  void SetServer(const std::string& server) { server_ = server; }
  // The port used when the service lookup fails.
  uint16_t DefaultPort() const { return defaultPort_; }
  void SetDefaultPort(uint16_t port) { defaultPort_ = port; }
  // Seconds of silence a wait accepts; default 60.
  int TimeOut() const { return counter_.TimeOut; }
  void SetTimeOut(int seconds) { counter_.TimeOut = seconds; }
  // Between the two, the wait under way does not count its silence (see
  // TTimeCounter::Hold): for a question shown in the middle of a transfer.
  void HoldTimeOut() { counter_.Hold(); }
  void ReleaseTimeOut() { counter_.Release(); }
  // Loads or unloads the process-wide binding. Unloading waits for no one:
  // it is skipped while any component has a socket or a lookup.
  bool WinsockLoaded() const { return Winsock().IsLoaded(); }
  void SetWinsockLoaded(bool loaded);
  bool WinsockAvailable() { return Winsock().IsAvailable(); }
  // Optional dial-up: Connect dials first, Disconnect hangs up.
  TqsDialUp* RAS = nullptr;

  TNotifyEvent OnOpen;
  TNotifyEvent OnConnected;
  TNotifyEvent OnClosing;
  TNotifyEvent OnClosed;
  TNotifyEvent OnCancel;
  TqmProgressEvent OnProgress;
  TqmErrorEvent OnError;
  TqsLineEvent OnLineSent;
  TqsLineEvent OnLineReceived;

  // Clears Canceled, TimedOut, the pending lookup, HasError and the six
  // notification flags; LastError stays.
  virtual void ResetState();
  // The first three characters as a decimal number, -1 when they are not.
  virtual int ReplyCode(const std::string& line);
  // Prepares a connection (dial-up, start-up, local name, address, port,
  // socket) without contacting the server.
  virtual void Connect();
  virtual void Disconnect();
  // Ends the wait under way with ECanceledError and drops the connection
  // with a reset (Abandon).
  virtual void Cancel();
  // Connects the prepared socket and waits until the connection stands.
  void OpenConnection();
  bool IsOpen() const { return socket_ != kInvalidSocket; }

  // Reads one line ending in line feed; returns its reply code, -1 when no
  // line was completed (the peer closed first). A line keeps at most 1024
  // characters; the rest up to its line feed is dropped.
  int ReadLine(std::string& line);
  // True when the last ReadLine completed a line (false: the peer closed).
  bool LineComplete() const { return lineComplete_; }
  // What the last ReadLine read of a line it did not complete (a cancel or
  // a time-out came first): the rest follows on the connection.
  const std::string& PartialLine() const { return partialLine_; }
  // Reads a single- or multi-line reply into LastReply (its last line);
  // returns the first line's code. lines (when given) gets every line.
  int ReadReply(std::vector<std::string>* lines = nullptr);
  void SendLine(const std::string& line) { SendLineShown(line, line); }
  // Sends line but tells OnLineSent shown instead, so that a secret on the
  // line ("PASS") never reaches a log.
  void SendLineShown(const std::string& line, const std::string& shown);
  // Appends bytes until the stream ends with CR LF "." CR LF (or holds only
  // "." CR LF). expected < 1: size not known (progress -1). A reply that
  // grows past ReceiveLimit bytes (0: no limit) closes the connection and
  // raises EServerError, so an endless reply cannot hold the wait forever.
  void ReceiveUntilDot(TMemoryStream& stream, int64_t expected);
  // Appends count bytes, or (count < 0) everything until the peer closes.
  void ReceiveCounted(TStream& stream, int64_t count);
  // Sends the stream from its start. With kept given, its last keep bytes
  // (all of it when shorter) stay unsent and are handed back there, for
  // the caller to send when it chooses (a mail's end, see TqmSMTP).
  void SendStream(TStream& stream, size_t keep = 0, std::string* kept = nullptr);
  // Waits until every byte sent has left this machine and the peer's
  // system has it (the send queue is empty); bytes going out keep the
  // time-out from running.
  void WaitSent();
  // Waits until every byte sent has left this machine (none is left
  // unsent), not for the peer's acknowledgement, which a peer that has
  // nothing to answer may hold back; otherwise as WaitSent.
  void WaitLeft();
  // From now on on this connection every write leaves at once, and what the
  // system still holds back leaves now, without waiting for the peer to
  // acknowledge what went before (which a peer with nothing to answer holds
  // back).
  void SendNow();
  // Bytes written that the peer has not yet taken (the system's send
  // queue); -1 without a connection.
  int QueuedBytes();

  // Bytes ReceiveUntilDot accepts for one reply; 0 for no limit.
  int64_t ReceiveLimit = 0;

  // State the protocol clients read.
  std::string LastReply;
  const std::string& LocalName() const { return localName_; }
  const std::string& DottedAddress() const { return dotted_; }
  uint16_t Port() const { return port_; }
  bool Canceled() const { return canceled_; }
  bool Closed() const { return closed_; }
  int LastError() const { return lastError_; }
  bool TimedOut() const { return counter_.TimedOut; }

  // Handles a notification of the component's queue.
  void WndProc(uint32_t message, uint32_t lParam);

 protected:
  // The service name for the port lookup ("pop3", "smtp", "http").
  std::string ServiceName;

  // As Cancel, but the connection stays: for a client that still has to
  // end its session with the peer once the wait under way has ended.
  // ResumeAfterCancel lets the following waits run again.
  void CancelKeepingConnection();
  void ResumeAfterCancel() { canceled_ = false; }
  // The raises of the common wait rule.
  void RaiseSocketError(int code);
  [[noreturn]] void RaiseTimeOut();
  [[noreturn]] void RaiseCancel();
  // One turn of a wait: socket notifications (at most 20 ms), the
  // application's events, the time-out clock.
  void Pump();
  // A turn that does not wait, taken only when the last turn is 20 ms old:
  // a transfer that never has to wait for the socket still lets the
  // application's events and the clock run, without a wait per block.
  void PumpIfDue();
  // Pumps until done() or Canceled or TimedOut (or, with onError, HasError).
  template <typename F>
  void WaitFor(F done, bool onError);
  // WaitSent and WaitLeft: until the queue count goes to 0.
  void WaitQueue(bool unsentOnly);
  void FireProgress(int perc, int64_t transferred);

  TTimeCounter counter_;
  int64_t lastPumpMs_ = 0;

 private:
  // Every failed call: 10035 goes on; others raise unless canceled.
  void CheckCallFailure();
  void WaitReadable();
  void ForgetRequest();
  // Disconnect with a reset: what the system still holds to send is
  // dropped, so a peer never gets the end of something the user or the
  // clock gave up on (a mail's closing "." above all).
  void Abandon();
  bool abandoning_ = false;

  std::string server_;
  uint16_t defaultPort_ = 0;
  TNotifyQueue queue_ = 0;
  TSocketHandle socket_ = kInvalidSocket;
  TLookupHandle request_ = 0;
  char answer_[1024] = {};
  uint32_t address_ = 0;
  std::string dotted_;
  std::string localName_;
  uint16_t port_ = 0;
  int startups_ = 0;
  bool canceled_ = false;
  bool hostLooked_ = false, serviceLooked_ = false;
  bool connected_ = false, readable_ = false, writable_ = false, closed_ = false;
  bool hasError_ = false;
  bool lineComplete_ = false;
  std::string partialLine_;
  int lastError_ = 0;
};
