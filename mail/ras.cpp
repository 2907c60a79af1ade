/*
 * Brings up a dial-up line for a client that needs a network, watches it and hangs it up through
 * the platform's dial-up back end. Connect either adopts a link that is already up or dials and
 * polls, with Notification turning each poll into the connected and error state. A line counts as
 * this component's own only while dialed_ is set and handle_ is not -1; Check and HangUp leave an
 * adopted one alone.
 */
#include "mail/ras.h"

#include <vector>

#include "platform/core/event_pump.h"
#include "platform/core/strings.h"
#include "platform/os/dialup.h"
#include "platform/ui/prompts.h"

TqsRas::TqsRas(TComponent* owner) : TComponent(owner) {
  // Connect starts the counter once per dial and no status change reloads it, so this limits the
  // whole dial, not the silence between two states.
  counter_.TimeOut = 120;
  GetEntries();
}

const TStringList& TqsRas::GetEntries() {
  entries_.Clear();
  TDialUpBackend& backend = DialUpBackend();
  if (!backend.Present()) return entries_;
  std::vector<std::string> names;
  int error = backend.Entries(names);
  // An error is only recorded here, unlike in GetConnections, so neither the constructor nor
  // SetService raises because the entries cannot be read.
  if (error != 0) {
    lastError_ = error;
    return entries_;
  }
  for (const std::string& n : names) entries_.Add(n);
  return entries_;
}

const TStringList& TqsRas::GetConnections() {
  connections_.Clear();
  TDialUpBackend& backend = DialUpBackend();
  if (!backend.Present()) return connections_;
  std::vector<TDialUpLink> links;
  int error = backend.Links(links);
  if (error != 0) RaiseError(error);
  for (const TDialUpLink& l : links)
    if (!l.Address.empty()) connections_.Add(l.Entry);
  return connections_;
}

// An empty name is accepted even while connected. A refusal for missing RAS or a standing
// connection keeps the old name, but an unknown name clears it.
void TqsRas::SetService(const std::string& service) {
  if (service.empty()) {
    service_.clear();
    return;
  }
  if (!RasPresent()) {
    MessageDlg("TqsRas component was unable to detect\rRAS on your system.", mtError, mbOK);
    return;
  }
  if (connected_) {
    MessageDlg("This property can be set only before\restablishing the connection", mtError, mbOK);
    return;
  }
  GetEntries();
  if (entries_.IndexOf(service) < 0) {
    MessageDlg("Invalid service name", mtError, mbOK);
    service_.clear();
    return;
  }
  service_ = service;
}

void TqsRas::RaiseError(int error) {
  lastError_ = error;
  std::string text = DialUpBackend().ErrorText(error);
  if (text.empty()) text = "RAS error no " + IntToStr(error);
  throw ERASError(text, error);
}

bool TqsRas::FindConnection() {
  TDialUpBackend& backend = DialUpBackend();
  if (!backend.Present()) return false;
  std::vector<TDialUpLink> links;
  int error = backend.Links(links);
  if (error != 0) RaiseError(error);
  for (const TDialUpLink& l : links)
    if (l.Entry == service_) return true;
  // Without ForceService, a link of another entry will do once it has an address; the named entry
  // matched above even without one.
  if (!ForceService)
    for (const TDialUpLink& l : links)
      if (!l.Address.empty()) return true;
  return false;
}

std::string TqsRas::StatusText(int state) {
  switch (state) {
    case 0: return "Initializing...";
    case 2:
    case 3:
    case 4: return "Dialing...";
    case 5:
    case 19: return "Verifying user name and password";
    case 14: return "User name and password verified";
    case 21: return "Logging on to Network";
    case kDialConnected: return "Successfully connected";
    default: return "";
  }
}

void TqsRas::Notification(int state, int error) {
  // Polls repeat the same state many times; only a change reaches OnStatusChange.
  if (state != lastState_) {
    lastState_ = state;
    if (OnStatusChange) OnStatusChange(this, StatusText(state));
  }
  if (!connected_) connected_ = state == kDialConnected && error == 0;
  if (error != 0) lastError_ = error;
}

void TqsRas::Connect() {
  if (service_.empty() || FindConnection()) {
    connected_ = true;
    dialed_ = false;
    return;
  }
  TDialUpBackend& backend = DialUpBackend();
  if (!backend.Present()) return;  // no dial-up service: the network as it is
  dialed_ = true;
  handle_ = -1;
  connected_ = canceled_ = false;
  // Start does not clear this flag, so an earlier time-out would end the loop before its first
  // poll.
  counter_.TimedOut = false;
  lastState_ = -1;
  lastError_ = 0;
  Notification(kDialOpenPort, 0);
  int error = backend.Dial(service_, handle_);
  if (error != 0) {
    HangUp();
    RaiseError(error);
  }
  counter_.Start();
  int failure = 0;
  while (!connected_ && failure == 0 && !canceled_ && !counter_.TimedOut) {
    EventPump().HandleMessage(20);
    // An event handled just now may have called Cancel, which has already hung up and reset
    // handle_, so there is nothing left to poll.
    if (canceled_) break;
    int state = kDialDialing, polled = 0;
    backend.Poll(handle_, state, polled);
    Notification(state, polled);
    failure = polled;
    counter_.Tick();
  }
  counter_.Stop();
  if (failure != 0) {
    HangUp();
    RaiseError(failure);
  }
  // Cancel did the hanging up, so this path only raises.
  if (canceled_) throw ECanceledError(MailErrorText(SOperationCanceled));
  if (counter_.TimedOut) {
    // A half-made line would stay up (and cost) until the next hang-up.
    HangUp();
    throw ETimedOutError(MailErrorText(SOperationTimedOut));
  }
}

void TqsRas::HangUp() {
  if (RasPresent() && dialed_ && handle_ != -1) {
    DialUpBackend().HangUp(handle_);
    if (OnDisconnected) OnDisconnected(this);
  }
  connected_ = false;
  handle_ = -1;
}

void TqsRas::Cancel() {
  HangUp();
  canceled_ = true;
}

void TqsRas::Check() {
  if (!connected_ || !dialed_ || handle_ == -1) return;
  int state = kDialConnected, error = 0;
  DialUpBackend().Poll(handle_, state, error);
  if (error == 0) return;
  // The line dropped: the transfer that waits on it ends with the error.
  lastError_ = error;
  // handle_ and dialed_ stay set, so a later HangUp still releases the dropped line.
  connected_ = false;
  RaiseError(error);
}
